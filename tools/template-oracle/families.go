package main

import (
	"encoding/base64"
	"fmt"
	"math"
	"math/rand"
	"strconv"
	"strings"
)

// The case families of the diff mode. Each builds a template and its data
// from a seeded source; the constructs whose behaviour the engine documents
// as different from Go's (%p, call, trusted content types) are never
// generated.
var families = []family{
	{"printf", "printf verbs, flags, width, precision and argument indexes over ints, floats, strings and composites", genPrintf},
	{"attrname", "attribute names from values and in template text, with non-ASCII letters", genAttrName},
	{"ctrl", "control and other special characters in every escaping context", genCtrl},
	{"html", "HTML pages with values in text, attributes, URLs, scripts, styles and RCDATA", genHTML},
	{"jscss", "script and style heavy snippets: strings, regexps, divisions, comments, CSS values", genJSCSS},
	{"config", "configuration files: ranges over maps and lists, conditions, printf, trim markers, stray <", genConfig},
	{"lang", "random pipelines, built-in functions, comparisons, variables and control flow, errors included", genLang},
	{"loops", "markup around nested if, range, break, continue and template calls: the escaper's joins and its errors", genLoops},
}

// ---- typed JSON data ----

// J is a value in the typed JSON encoding of the case format.
type J string

func jStr(s string) J {
	b, _ := marshal(s)
	return J(b)
}

func jInt(i int64) J { return J(strconv.FormatInt(i, 10)) }

// jFloat writes a float so that it reads back as a float: 3.0, not 3.
func jFloat(f float64) J {
	s := strconv.FormatFloat(f, 'g', -1, 64)
	if !strings.ContainsAny(s, ".eEn") {
		s += ".0"
	}
	return J(s)
}

func jBool(b bool) J { return J(strconv.FormatBool(b)) }

const jNull J = "null"

func jList(items ...J) J {
	parts := make([]string, len(items))
	for i, it := range items {
		parts[i] = string(it)
	}
	return J("[" + strings.Join(parts, ",") + "]")
}

// jMap is a plain object: a map of any values. Keys must not start with $.
func jMap(kv ...interface{}) J {
	var parts []string
	for i := 0; i+1 < len(kv); i += 2 {
		parts = append(parts, string(jStr(kv[i].(string)))+":"+string(kv[i+1].(J)))
	}
	return J("{" + strings.Join(parts, ",") + "}")
}

func jRecord(kv ...interface{}) J {
	var parts []string
	for i := 0; i+1 < len(kv); i += 2 {
		parts = append(parts, "["+string(jStr(kv[i].(string)))+","+string(kv[i+1].(J))+"]")
	}
	return J(`{"$record":[` + strings.Join(parts, ",") + "]}")
}

func jStrings(items ...string) J {
	js := make([]J, len(items))
	for i, s := range items {
		js[i] = jStr(s)
	}
	return J(`{"$strings":` + string(jList(js...)) + "}")
}

func jStrMap(kv ...string) J {
	var parts []string
	for i := 0; i+1 < len(kv); i += 2 {
		parts = append(parts, string(jStr(kv[i]))+":"+string(jStr(kv[i+1])))
	}
	return J(`{"$strmap":{` + strings.Join(parts, ",") + "}}")
}

func jBytes(b []byte) J {
	return J(`{"$bytes_b64":"` + base64.StdEncoding.EncodeToString(b) + `"}`)
}

// fields builds the root value from named values: a record or a map.
func fields(r *rand.Rand, kv ...interface{}) J {
	if r.Intn(2) == 0 {
		return jRecord(kv...)
	}
	return jMap(kv...)
}

// ---- random helpers ----

func pick(r *rand.Rand, xs ...string) string { return xs[r.Intn(len(xs))] }

func chance(r *rand.Rand, percent int) bool { return r.Intn(100) < percent }

var textAtoms = []string{
	"a", "Zz", "hello", " ", "  ", "42", "-1", "x y", "&", "&amp;", "<", ">", "<b>", "</script>", "</style>",
	"</textarea>", "<!--", "-->", `"`, "'", "`", "+", "=", "/", "//", "\\", "\\n", ":", ";", "(", ")", "#",
	"?", "%", "%41", "%zz", "{", "}", "[", "]", "*", "/*", "*/", "${x}", "javascript:", "JavaScript:",
	"http://ex.com/", "data:", "//host", "mailto:", "url(", "expression(", "é", "ü", "日本", "\U0001F600",
	"\u2028", "\u2029", "\ufeff", "\u00a0", "\u0130", "\u212a", "\u017f", "\u0000", "\t", "\n", "\r",
	"\u0001", "\u0008", "\u000b", "\u000c", "\u001b", "\u001f", "\u007f", "\u0085", "\u009f",
}

func randText(r *rand.Rand, maxAtoms int) string {
	n := r.Intn(maxAtoms + 1)
	var b strings.Builder
	for i := 0; i < n; i++ {
		b.WriteString(textAtoms[r.Intn(len(textAtoms))])
	}
	return b.String()
}

var controlChars = func() []string {
	var cs []string
	for c := 0; c < 0x20; c++ {
		cs = append(cs, string(rune(c)))
	}
	return append(cs, "\u007f", "\u0080", "\u0085", "\u009f", "\u00ad", "\u2028", "\u2029", "\ufeff", "\u200b")
}()

func randCtrlText(r *rand.Rand) string {
	var b strings.Builder
	n := 1 + r.Intn(6)
	for i := 0; i < n; i++ {
		if chance(r, 60) {
			b.WriteString(controlChars[r.Intn(len(controlChars))])
		} else {
			b.WriteString(pick(r, "a", "b1", " ", `"`, "'", "\\", "/", "<", "&", "é", "+"))
		}
	}
	return b.String()
}

func randFloat(r *rand.Rand) float64 {
	switch r.Intn(8) {
	case 0:
		return float64(r.Intn(2000)-1000) / 8
	case 1:
		return math.Copysign(0, -1)
	case 2:
		return float64(r.Intn(100))
	case 3:
		return r.NormFloat64() * math.Pow(10, float64(r.Intn(50)-25))
	case 4:
		return []float64{0.1, 0.5, 1.5, 2.5, 1.005, 1e20, 1e21, 1e-4, 1e-5, 123456789, 5e-324, math.MaxFloat64, 1e6, 999999.5}[r.Intn(14)]
	default:
		return (r.Float64() - 0.5) * math.Pow(10, float64(r.Intn(12)-4))
	}
}

func randInt(r *rand.Rand) int64 {
	switch r.Intn(6) {
	case 0:
		return []int64{0, 1, -1, math.MaxInt64, math.MinInt64, 255, 65, 0x1F600, 0x10FFFF + 1}[r.Intn(9)]
	case 1:
		return r.Int63() - r.Int63()
	default:
		return int64(r.Intn(2000) - 500)
	}
}

// randValue is a data value of any kind, mostly strings.
func randValue(r *rand.Rand, depth int) J {
	k := r.Intn(20)
	if depth > 1 && k >= 12 {
		k = 0
	}
	switch {
	case k < 6:
		return jStr(randText(r, 4))
	case k < 8:
		return jInt(randInt(r))
	case k < 10:
		return jFloat(randFloat(r))
	case k == 10:
		return jBool(chance(r, 50))
	case k == 11:
		return jNull
	case k == 12:
		return jList(randValue(r, depth+1), randValue(r, depth+1))
	case k == 13:
		return jStrings(randText(r, 3), randText(r, 2))
	case k == 14:
		return jStrMap("k"+randText(r, 1), randText(r, 3), "a", randText(r, 2))
	case k == 15:
		return jRecord("Name", jStr(randText(r, 3)), "N", jInt(randInt(r)), "Any", randValue(r, depth+1))
	case k == 16:
		b := []byte(randText(r, 3))
		if chance(r, 50) {
			b = append(b, 0xff, '<')
		}
		return jBytes(b)
	case k == 17:
		return jMap("a", randValue(r, depth+1), "b<", randValue(r, depth+1))
	case k == 18 && chance(r, 50):
		// Typed nils: %#v names their type.
		return J(pick(r, `{"$strings":null}`, `{"$strmap":null}`))
	default:
		return jStr(randText(r, 6))
	}
}

// ---- printf ----

func randDirective(r *rand.Rand, nargs int) string {
	var b strings.Builder
	b.WriteByte('%')
	for i := r.Intn(3); i > 0; i-- {
		b.WriteByte("+-# 0"[r.Intn(5)])
	}
	if chance(r, 10) {
		fmt.Fprintf(&b, "[%d]", r.Intn(nargs+2))
	}
	switch r.Intn(5) {
	case 0:
		fmt.Fprintf(&b, "%d", r.Intn(14))
	case 1:
		b.WriteByte('*')
	}
	switch r.Intn(5) {
	case 0:
		fmt.Fprintf(&b, ".%d", r.Intn(12))
	case 1:
		b.WriteByte('.')
	case 2:
		b.WriteString(".*")
	}
	verb := pick(r, "v", "v", "d", "s", "q", "x", "X", "o", "O", "b", "c", "U", "e", "E", "f", "F", "g", "G",
		"g", "f", "t", "T", "%", "z", "!")
	return b.String() + verb
}

func genPrintf(r *rand.Rand) Case {
	nargs := r.Intn(4)
	var fmtText strings.Builder
	for i := 1 + r.Intn(3); i > 0; i-- {
		fmtText.WriteString(pick(r, "", " ", "|", "x=", "<"))
		fmtText.WriteString(randDirective(r, nargs))
	}
	var args []string
	var kv []interface{}
	for i := 0; i < nargs; i++ {
		switch r.Intn(4) {
		case 0: // a constant of the template
			args = append(args, pick(r, "1", "-7", "0", "3.0", "1.5", "1e21", "-2.5e-7", "0x1F", "'a'", "'\\u00e9'",
				`"str"`, `"é<"`, `""`, "true", "false", "nil", "9223372036854775807", "1e6", "0.1",
				"1i", "0i", "-2.5i", "1+2i", "1e3-0.5i", "0x10i"))
		default:
			name := fmt.Sprintf("A%d", i)
			args = append(args, "."+name)
			var v J
			switch r.Intn(6) {
			case 0, 1:
				v = jFloat(randFloat(r))
			case 2:
				v = jInt(randInt(r))
			case 3:
				v = jStr(randText(r, 3))
			default:
				v = randValue(r, 0)
			}
			kv = append(kv, name, v)
		}
	}
	fq, _ := marshal(fmtText.String())
	action := "{{printf " + string(fq)
	for _, a := range args {
		action += " " + a
	}
	action += "}}"
	text := pick(r, action, action, "<p title=\""+action+"\">", "<script>var s = \""+action+"\";</script>")
	return Case{Template: text, Data: []byte(fields(r, kv...))}
}

// ---- attribute names ----

var nameCores = []string{"href", "src", "style", "title", "id", "class", "uri", "url", "srcset", "action",
	"value", "click", "lang", "name", "for", "content", "background", "poster", "data", "type"}

var oddLetters = []string{"\u0130", "\u212a", "\u017f", "\u0131", "\u00e9", "\u01c5", "\u03a3", "\u00df", "\u212b", "\uff21"}

func randAttrName(r *rand.Rand) string {
	var b strings.Builder
	b.WriteString(pick(r, "", "", "", "on", "data-", "xmlns:", "x:", "my"))
	core := []rune(nameCores[r.Intn(len(nameCores))])
	for i, c := range core {
		switch {
		case chance(r, 12) && (c == 'i' || c == 'k'):
			if c == 'i' {
				b.WriteString("\u0130")
			} else {
				b.WriteString("\u212a")
			}
		case chance(r, 5):
			b.WriteString(oddLetters[r.Intn(len(oddLetters))])
		case chance(r, 25):
			b.WriteString(strings.ToUpper(string(c)))
		default:
			b.WriteRune(c)
		}
		if i == len(core)-1 && chance(r, 15) {
			b.WriteString(pick(r, "\u0130", "\u212a", "-x", "2"))
		}
	}
	return b.String()
}

func genAttrName(r *rand.Rand) Case {
	name := randAttrName(r)
	val := jStr(pick(r, "javascript:alert(1)", "x y", "color: red", "f('a')", "/p?q=1", randText(r, 3)))
	var text string
	switch r.Intn(6) {
	case 0:
		text = `<p {{.N}}="{{.V}}">`
	case 1:
		text = `<p {{.N}}={{.V}}>`
	case 2:
		text = `<input {{.N}} {{.N}}="{{.V}}">`
	case 3:
		text = `<a ` + name + `="{{.V}}">`
	case 4:
		text = `<a ` + name + `={{.V}} title="{{.V}}">`
	default:
		text = `<a x{{.N}}="{{.V}}" {{.N}}y='{{.V}}'>`
	}
	return Case{Template: text, Data: []byte(fields(r, "N", jStr(name), "V", val))}
}

// ---- control characters ----

var valueContexts = []string{
	"%s", "<p>%s</p>", `<p title="%s">`, `<p title='%s'>`, `<p title=%s>`, `<a href="%s">`, `<a href="/x?q=%s">`,
	`<a href="/x#%s">`, `<img srcset="%s">`, `<img srcset="/a.png %s">`, `<a onclick="f('%s')">`,
	`<a onclick='f("%s")'>`, `<a onclick="f(%s)">`, `<a onclick="f(/%s/)">`, `<script>var s = "%s";</script>`,
	`<script>var s = '%s';</script>`, `<script>var r = /%s/;</script>`, `<script>var r = /[%s]/;</script>`,
	`<script>var v = %s;</script>`, `<script type="application/json">{"k": %s}</script>`,
	`<style>p { content: "%s" }</style>`, `<style>p { content: '%s' }</style>`, `<style>p { color: %s }</style>`,
	`<style>p { background: url(%s) }</style>`, `<style>p { background: url("%s") }</style>`,
	`<p style="color: %s">`, `<p style="content: '%s'">`, `<title>%s</title>`, `<textarea>%s</textarea>`,
	`<!-- %s -->`, `<p %s="x">`, "<script>// %s\n</script>", `<script>/* %s */</script>`,
	"<style>/* %s */</style>", `<p data-x="%s" id=%s>`,
}

func genCtrl(r *rand.Rand) Case {
	ctx := valueContexts[r.Intn(len(valueContexts))]
	action := "{{.V}}"
	if chance(r, 15) {
		action = "{{.V}}" + randCtrlText(r) + "{{.W}}" // control characters in the template text too
	}
	text := strings.ReplaceAll(ctx, "%s", action)
	var v J
	switch r.Intn(8) {
	case 0:
		v = jStrings(randCtrlText(r), randCtrlText(r))
	case 1:
		v = jStrMap(randCtrlText(r), randCtrlText(r))
	case 2:
		v = jBytes([]byte(randCtrlText(r)))
	default:
		v = jStr(randCtrlText(r))
	}
	return Case{Template: text, Data: []byte(fields(r, "V", v, "W", jStr(randCtrlText(r))))}
}

// ---- HTML pages ----

var htmlPieces = []string{
	"<p>%t {{.V%d}}</p>\n",
	`<a href="{{.V%d}}">%t</a>` + "\n",
	`<a href="/search?q={{.V%d}}&amp;lang=en#top">x</a>`,
	`<img src={{.V%d}} alt="{{.V%d}}">`,
	`<input type="text" name="n" value="{{.V%d}}"{{if .B}} checked{{end}}>`,
	`<ul>{{range .L}}<li class="c-{{.}}">{{.}}</li>{{else}}<li>none</li>{{end}}</ul>`,
	`<div data-x='{{.V%d}}' onclick="go({{.V%d}}, '{{.V%d}}')">%t</div>`,
	"<!-- note {{.V%d}} -->",
	`<script>var cfg = {{.R}}; var s = "{{.V%d}}";</script>`,
	`<style>.a { color: {{.V%d}}; background: url('{{.V%d}}') }</style>`,
	"<textarea>{{.V%d}}</textarea>", "<title>{{.V%d}} - site</title>",
	`<img srcset="{{.V%d}} 1x, /b.png 2x">`,
	`{{with .R}}<span title="{{.Name}}">{{.N}}</span>{{end}}`,
	"%t", "a < b &amp; c > d\n", "<br/>", "<hr>\n",
	`<p style="margin: {{.V%d}}px; font-family: '{{.V%d}}'">`,
	`<form action="{{.V%d}}" method="post"><button formaction={{.V%d}}>go</button></form>`,
	`{{if .B}}<b>{{.V%d}}</b>{{else}}<i>{{.V%d}}</i>{{end}}`,
	`<svg><a xlink:href="{{.V%d}}"><text>{{.V%d}}</text></a></svg>`,
	`<object data="{{.V%d}}"></object><meta name="x" content="{{.V%d}}">`,
	`{{template "item" .V%d}}`,
}

// fillPiece replaces %d by random value indexes and %t by random text
// without markup.
func fillPiece(r *rand.Rand, piece string, nvals int) string {
	var b strings.Builder
	for i := 0; i < len(piece); i++ {
		if piece[i] == '%' && i+1 < len(piece) {
			switch piece[i+1] {
			case 'd':
				b.WriteString(strconv.Itoa(r.Intn(nvals)))
				i++
				continue
			case 't':
				b.WriteString(pick(r, "Hello", "x", "Price: 5 &euro;", "1 + 1", "q&a", "Überschrift", ""))
				i++
				continue
			}
		}
		b.WriteByte(piece[i])
	}
	return b.String()
}

// mutate drops or doubles one byte of the template text, which often makes
// an escaping error.
func mutate(r *rand.Rand, text string) string {
	if len(text) == 0 {
		return text
	}
	i := r.Intn(len(text))
	if chance(r, 50) {
		return text[:i] + text[i+1:]
	}
	return text[:i] + pick(r, `"`, "'", "<", ">", "/", "=", "`") + text[i:]
}

func genHTML(r *rand.Rand) Case {
	const nvals = 5
	var b strings.Builder
	doc := chance(r, 40)
	if doc {
		b.WriteString("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head>\n<body>\n")
	}
	for i := 2 + r.Intn(7); i > 0; i-- {
		b.WriteString(fillPiece(r, htmlPieces[r.Intn(len(htmlPieces))], nvals))
	}
	if doc {
		b.WriteString("\n</body></html>\n")
	}
	b.WriteString(`{{define "item"}}<em>{{.}}</em>{{end}}`)
	text := b.String()
	if chance(r, 10) {
		text = mutate(r, text)
	}
	kv := []interface{}{}
	for i := 0; i < nvals; i++ {
		var v J
		switch r.Intn(4) {
		case 0:
			v = randValue(r, 0)
		case 1:
			v = jStr(pick(r, "javascript:alert(1)", "http://ex.com/a b?c=d&e=<f>", "/local/path", "#x", "red", "10",
				"a.png 1x, b.png 2x", "x' onmouseover='y", `"><script>alert(1)</script>`))
		default:
			v = jStr(randText(r, 5))
		}
		kv = append(kv, fmt.Sprintf("V%d", i), v)
	}
	kv = append(kv, "B", jBool(chance(r, 50)), "L", jStrings(randText(r, 2), randText(r, 2)),
		"R", jRecord("Name", jStr(randText(r, 3)), "N", jInt(randInt(r))))
	return Case{Template: text, Data: []byte(fields(r, kv...))}
}

// ---- JS and CSS ----

var jsPieces = []string{
	"var a = {{.V}};", "x = a / {{.V}} / b;", "if (/re{{.V}}/.test(s)) {}", `s = '{{.V}}' + "{{.V}}";`,
	"// comment {{.V}}\n", "/* block {{.V}} */", "return {{.V}}", "a = b ? /x/ : {{.V}};",
	`obj = {k: {{.V}}, "q": '{{.V}}'};`, "f(x){{.V}}", "x++ / {{.V}}", "y = typeof /{{.V}}/;",
	"z = a in /{{.V}}/;", "w = [1, 2] / {{.V}};", "v = (1) / {{.V}};", "u = /[/]{{.V}}/g;",
	"t = `text` + {{.V}};", "case /{{.V}}/:", "throw {{.V}};", "new Date({{.V}});", "a = b\n/{{.V}}/i.test(c);",
	"s = \"a\\\"{{.V}}\";", "s = 'it\\'s {{.V}}';", "r = /a\\/{{.V}}/;", "} /{{.V}}/", "x = a-- /{{.V}}/ 1;",
	"if (a) /{{.V}}/.exec(b);", "x = void /{{.V}}/;",
}

var cssPieces = []string{
	"p { color: {{.V}}; }", "a { background: url({{.V}}) }", "b { font-family: '{{.V}}' }", "/* {{.V}} */",
	`@import "{{.V}}";`, "x:{{.V}}", `i { background-image: url("{{.V}}") }`, "p { width: {{.V}}px }",
	"a::after { content: \"{{.V}}\" }", "p { margin: {{.V}} {{.V}} }", "h1 { font: {{.V}}/1.5 serif }",
	".c{{.V}} { }", "p { color: #{{.V}} }",
}

func genJSCSS(r *rand.Rand) Case {
	var b strings.Builder
	switch r.Intn(4) {
	case 0, 1:
		b.WriteString("<script>")
		for i := 1 + r.Intn(4); i > 0; i-- {
			b.WriteString(jsPieces[r.Intn(len(jsPieces))])
			b.WriteString(pick(r, "\n", " ", ""))
		}
		b.WriteString("</script>")
	case 2:
		b.WriteString("<style>")
		for i := 1 + r.Intn(4); i > 0; i-- {
			b.WriteString(cssPieces[r.Intn(len(cssPieces))])
			b.WriteString(pick(r, "\n", " ", ""))
		}
		b.WriteString("</style>")
	default:
		q := pick(r, `"`, "'")
		b.WriteString(`<a onclick=` + q)
		b.WriteString(strings.ReplaceAll(jsPieces[r.Intn(len(jsPieces))], q, "&quot;"))
		b.WriteString(q + ` style=` + q)
		b.WriteString(strings.ReplaceAll(cssPieces[r.Intn(len(cssPieces))], q, "&#39;"))
		b.WriteString(q + `>`)
	}
	text := b.String()
	if chance(r, 10) {
		text = mutate(r, text)
	}
	var v J
	switch r.Intn(5) {
	case 0:
		v = randValue(r, 0)
	case 1:
		v = jStr(pick(r, "red", "10", "x/y", "</script>", "a'b\"c", "\\", "1e3", "url(x)", "expression(1)", "-moz-binding",
			"#fff", "a;b", "/* c */"))
	default:
		v = jStr(randText(r, 4))
	}
	return Case{Template: text, Data: []byte(fields(r, "V", v))}
}

// ---- configuration files ----

var configPieces = []string{
	"key = {{.S}}\n", "name: \"{{.S}}\"\n", "{{range $k, $v := .M}}{{$k}}={{$v}}\n{{end}}",
	"{{range $i, $e := .L}}{{if $i}},{{end}}{{$e}}{{end}}\n", "{{if .B}}enabled = true{{else}}enabled = false{{end}}\n",
	"{{printf \"%-10s %5d %6.2f\" .S .I .F}}\n", "# comment with < and &\n", "if a <= b then\n", "cat <<EOF\n",
	"{{- \" trimmed \" -}}\n", "{{with .M}}{{len .}} entries{{else}}no entries{{end}}\n", "{{index .L 0}}\n",
	"{{.S | printf \"%q\"}}\n", "{{range .L}}  - {{.}}\n{{else}}  []\n{{end}}", "port = {{.I}}\n", "ratio = {{.F}}\n",
	"{{if and .B (gt .I 10)}}big{{end}}\n", "{{if eq .S \"x\"}}x{{else if .B}}b{{end}}\n", "<host>{{.S}}</host>\n",
	"server {{.S}}:{{.I}} check\n", "{{$x := .S}}{{$x}}{{$x}}\n", "{{block \"footer\" .}}-- {{.S}}{{end}}\n",
	"{{range .L}}{{if eq . \"stop\"}}{{break}}{{end}}{{.}};{{end}}\n", "url = \"{{.S}}\"\n", "ExecStart=/bin/x --v={{.S}} \\\n",
}

func genConfig(r *rand.Rand) Case {
	var b strings.Builder
	for i := 2 + r.Intn(6); i > 0; i-- {
		b.WriteString(configPieces[r.Intn(len(configPieces))])
	}
	var m J
	if chance(r, 50) {
		m = jStrMap("b", randText(r, 2), "a", randText(r, 2), "c"+randText(r, 1), "x")
	} else {
		m = jMap("z", randValue(r, 1), "y", randValue(r, 1))
	}
	items := []string{randText(r, 2), "stop", randText(r, 2)}
	var l J
	if chance(r, 70) {
		l = jStrings(items[:r.Intn(4)]...)
	} else {
		l = jList(randValue(r, 1), randValue(r, 1))
	}
	return Case{Template: b.String(), Data: []byte(fields(r, "S", jStr(randText(r, 4)), "I", jInt(randInt(r)),
		"F", jFloat(randFloat(r)), "B", jBool(chance(r, 50)), "M", m, "L", l))}
}

// ---- language ----

var langFuncs = []string{"and", "or", "not", "len", "index", "slice", "print", "println", "printf", "html", "js",
	"urlquery", "eq", "ne", "lt", "le", "gt", "ge"}

type langGen struct {
	r    *rand.Rand
	vars []string
}

func (g *langGen) operand(depth int) string {
	r := g.r
	switch k := r.Intn(12); {
	case k < 4:
		return pick(r, ".S", ".I", ".F", ".B", ".L", ".M", ".SL", ".SM", ".R", ".R.Name", ".R.N", ".N", ".Missing",
			".M.a", ".M.nope", ".SM.k", ".R.Nope", ".L.x", ".", "$", "$.I")
	case k < 7:
		return pick(r, "0", "1", "-2", "3", "1.5", "2.0", "1e3", "'a'", "0x10", `"a"`, `"b"`, `""`, `"x y"`,
			"true", "false", "nil", "1i", "0i", "2.5i", "1+2i", "-1-0i")
	case k < 9 && len(g.vars) > 0:
		return g.vars[r.Intn(len(g.vars))]
	case depth < 2:
		return "(" + g.pipeline(depth+1) + ")"
	default:
		return ".I"
	}
}

func (g *langGen) command(depth int) string {
	r := g.r
	if chance(r, 35) {
		return g.operand(depth)
	}
	fn := langFuncs[r.Intn(len(langFuncs))]
	n := r.Intn(4)
	if fn == "printf" {
		fq, _ := marshal(pick(g.r, "%v", "%d", "%s|%v", "%q", "%5.2f", "%x", "%T", "%#v", "%+v"))
		parts := []string{fn, string(fq)}
		for ; n > 0; n-- {
			parts = append(parts, g.operand(depth))
		}
		return strings.Join(parts, " ")
	}
	parts := []string{fn}
	for ; n > 0; n-- {
		parts = append(parts, g.operand(depth))
	}
	return strings.Join(parts, " ")
}

func (g *langGen) pipeline(depth int) string {
	p := g.command(depth)
	for i := g.r.Intn(3); i > 0 && depth < 2; i-- {
		p += " | " + pick(g.r, "print", "len", "not", "html", "js", "urlquery", "printf \"%v\"", "index .L",
			"eq 1", "and 1", "or 0", "println")
	}
	return p
}

func (g *langGen) statement(depth int) string {
	r := g.r
	switch k := r.Intn(10); {
	case k < 4 || depth > 2:
		return "{{" + g.pipeline(0) + "}}"
	case k == 4:
		v := fmt.Sprintf("$v%d", len(g.vars))
		g.vars = append(g.vars, v)
		return "{{" + v + " := " + g.pipeline(0) + "}}"
	case k == 5 && len(g.vars) > 0:
		return "{{" + g.vars[r.Intn(len(g.vars))] + " = " + g.pipeline(0) + "}}"
	case k == 6:
		s := "{{if " + g.pipeline(0) + "}}" + g.body(depth+1)
		if chance(r, 50) {
			s += "{{else}}" + g.body(depth+1)
		}
		return s + "{{end}}"
	case k == 7:
		mark := len(g.vars)
		head := "{{range " + g.pipeline(0) + "}}"
		if chance(r, 50) {
			head = "{{range $i, $e := " + g.pipeline(0) + "}}"
			g.vars = append(g.vars, "$i", "$e")
		}
		body := g.body(depth + 1)
		if chance(r, 30) {
			body += "{{if " + g.pipeline(0) + "}}{{" + pick(r, "break", "continue") + "}}{{end}}" + g.body(depth+1)
		}
		g.vars = g.vars[:mark]
		s := head + body
		if chance(r, 30) {
			s += "{{else}}" + g.body(depth+1)
		}
		return s + "{{end}}"
	case k == 8:
		return "{{with " + g.pipeline(0) + "}}" + g.body(depth+1) + "{{end}}"
	default:
		if chance(r, 10) {
			return "{{template \"undefined\"}}"
		}
		return "{{template \"t\" " + g.pipeline(0) + "}}"
	}
}

func (g *langGen) body(depth int) string {
	var b strings.Builder
	for i := 1 + g.r.Intn(3); i > 0; i-- {
		// Now and then markup, so that branches and loops may end in
		// different escaping contexts.
		if chance(g.r, 10) {
			b.WriteString(pick(g.r, "<a x=", `<a x="`, "<b ", "x=", `"`, "'", ">", "<script>/", "</script>"))
		} else {
			b.WriteString(pick(g.r, "", " ", "|", "\n", "-"))
		}
		b.WriteString(g.statement(depth))
	}
	return b.String()
}

func genLang(r *rand.Rand) Case {
	g := &langGen{r: r}
	text := g.body(0) + `{{define "t"}}[{{.}}]{{end}}`
	if chance(r, 15) {
		text = `<p title="` + text + `">`
	}
	data := fields(r, "S", jStr(pick(r, "a", "b", "", "x y", "<&>")), "I", jInt(int64(r.Intn(21)-5)),
		"F", jFloat(randFloat(r)), "B", jBool(chance(r, 50)), "L", jList(jInt(1), jStr("a"), jNull),
		"M", jMap("a", jInt(1), "b", jStr("two")), "SL", jStrings("x", "y"), "SM", jStrMap("k", "v"),
		"R", jRecord("Name", jStr("n"), "N", jInt(2)), "N", jNull)
	return Case{Template: text, Data: []byte(data)}
}

// ---- loops ----

// loopGen writes markup around control flow, so that the branches, loop
// bodies and loop exits of the escaping analysis end in differing contexts.
// Each template body calls at most one template, and the calls in defined
// templates stand in {{if false}}: the analysis follows them, execution
// never recurses (deep enough, Go's stack overflows and takes the tool
// down).
type loopGen struct {
	r       *rand.Rand
	depth   int
	loops   int
	called  bool
	defined bool
}

var loopMarkup = []string{"<a x=", `<a x="`, `"`, "'", ">", "<b ", "x=", "<script>/", "/", "</script>", "<!--",
	"-->", "<style>", "</style>", "text", "\n", `<a href="`, "?", "#", "<a onclick='", "<p>", "</p>", " "}

func (g *loopGen) statement() string {
	r := g.r
	k := r.Intn(12)
	if g.depth > 3 && k >= 4 {
		k = 0
	}
	switch {
	case k < 3:
		return pick(r, loopMarkup...)
	case k == 3:
		return pick(r, "{{.}}", "{{len .}}", "{{print .}}")
	case k < 6 && g.loops > 0:
		s := pick(r, "{{break}}", "{{continue}}")
		if chance(r, 50) {
			s = "{{if .}}" + g.list() + s + "{{end}}"
		}
		return s
	case k < 8:
		s := "{{if .}}" + g.list()
		if chance(r, 40) {
			s += "{{else}}" + g.list()
		}
		return s + "{{end}}"
	case k < 10:
		g.loops++
		s := "{{range .}}" + g.list()
		g.loops--
		if chance(r, 20) {
			s += "{{else}}" + g.list()
		}
		return s + "{{end}}"
	case k == 10:
		return "{{with .}}" + g.list() + "{{end}}"
	default:
		if g.called {
			return pick(r, loopMarkup...)
		}
		g.called = true
		call := pick(r, `{{template "t" .}}`, `{{template "a.b" .}}`, `{{template "undefined"}}`)
		if g.defined {
			call = "{{if false}}" + call + "{{end}}"
		}
		return call
	}
}

func (g *loopGen) list() string {
	g.depth++
	var b strings.Builder
	for i := r0(g.r, 4); i > 0; i-- {
		b.WriteString(g.statement())
	}
	g.depth--
	return b.String()
}

// r0 is a count from 0 to n-1, small ones more likely.
func r0(r *rand.Rand, n int) int { return r.Intn(r.Intn(n) + 1) }

func genLoops(r *rand.Rand) Case {
	g := &loopGen{r: r}
	text := g.list() + g.list()
	g.called = false
	g.defined = true
	text += `{{define "t"}}` + g.list() + `{{end}}`
	g.called = false
	text += `{{define "a.b"}}` + pick(r, "", "\n", " ") + g.list() + `{{end}}`
	data := pick(r, "[1]", "[]", "[1,2]", "[[1,2],[]]", "null", "1", `"a"`, `[{"x":1}]`)
	return Case{Template: text, File: pick(r, "", "", "a.b", "page.html.tmpl"), Data: []byte(data)}
}
