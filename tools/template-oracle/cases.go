package main

import (
	"bytes"
	"encoding/base64"
	"encoding/json"
	"fmt"
	"os"
	"path/filepath"
	"reflect"
	"sort"
	"strconv"
	"strings"
	"unicode"
	"unicode/utf8"
)

// Case is one template rendering: the text of one file named File, executed
// with Data (typed JSON, see decodeData) as the root value.
type Case struct {
	Name     string
	Group    string
	File     string
	Note     string
	Template string
	Data     json.RawMessage
}

// Result is the outcome of a rendering: the output, or an error of the phase
// "parse" or "exec" with its text.
type Result struct {
	Output  string
	Phase   string
	Message string
}

func (r Result) Failed() bool { return r.Phase != "" }

var caseKeys = map[string]bool{
	"name": true, "group": true, "file": true, "note": true, "template": true,
	"template_b64": true, "template_file": true, "data": true,
	// Results of a generated file, ignored when it is read as definitions.
	"want": true, "want_b64": true, "error": true,
}

// readCases reads a JSON array of case definitions. A case without a group
// takes the base name of its file; a template may be given inline, in
// base64 (for text that is not UTF-8), or as a file relative to the
// definitions file.
func readCases(path string) ([]Case, error) {
	raw, err := os.ReadFile(path)
	if err != nil {
		return nil, err
	}
	var objs []map[string]json.RawMessage
	if err := json.Unmarshal(raw, &objs); err != nil {
		return nil, fmt.Errorf("%s: %v", path, err)
	}
	defaultGroup := strings.TrimSuffix(filepath.Base(path), ".json")
	cases := make([]Case, 0, len(objs))
	for i, obj := range objs {
		c, err := caseFromObject(obj, filepath.Dir(path), defaultGroup)
		if err != nil {
			return nil, fmt.Errorf("%s: case %d: %v", path, i, err)
		}
		cases = append(cases, c)
	}
	return cases, nil
}

func caseFromObject(obj map[string]json.RawMessage, dir, defaultGroup string) (Case, error) {
	var c Case
	for k := range obj {
		if !caseKeys[k] {
			return c, fmt.Errorf("unknown key %q", k)
		}
	}
	str := func(key string) (string, error) {
		v, ok := obj[key]
		if !ok {
			return "", nil
		}
		var s string
		if err := json.Unmarshal(v, &s); err != nil {
			return "", fmt.Errorf("%s: %v", key, err)
		}
		return s, nil
	}
	var err error
	if c.Name, err = str("name"); err != nil {
		return c, err
	}
	if c.Name == "" {
		return c, fmt.Errorf("no name")
	}
	if c.Group, err = str("group"); err != nil {
		return c, err
	}
	if c.Group == "" {
		c.Group = defaultGroup
	}
	if c.File, err = str("file"); err != nil {
		return c, err
	}
	if c.Note, err = str("note"); err != nil {
		return c, err
	}
	sources := 0
	for _, k := range []string{"template", "template_b64", "template_file"} {
		if _, ok := obj[k]; ok {
			sources++
		}
	}
	if sources != 1 {
		return c, fmt.Errorf("%s: want exactly one of template, template_b64 and template_file", c.Name)
	}
	switch {
	case obj["template"] != nil:
		c.Template, err = str("template")
	case obj["template_b64"] != nil:
		var b64 string
		if b64, err = str("template_b64"); err == nil {
			var b []byte
			b, err = base64.StdEncoding.DecodeString(b64)
			c.Template = string(b)
		}
	default:
		var rel string
		if rel, err = str("template_file"); err == nil {
			var b []byte
			b, err = os.ReadFile(filepath.Join(dir, rel))
			c.Template = string(b)
			if c.File == "" {
				c.File = filepath.Base(rel)
			}
		}
	}
	if err != nil {
		return c, fmt.Errorf("%s: %v", c.Name, err)
	}
	if c.File == "" {
		c.File = "case.gotpl"
	}
	c.Data = obj["data"]
	if c.Data == nil {
		c.Data = json.RawMessage("null")
	}
	if _, err := decodeData(c.Data); err != nil {
		return c, fmt.Errorf("%s: data: %v", c.Name, err)
	}
	return c, nil
}

// decodeData rebuilds the Go value of the typed JSON encoding:
//
//	null, true/false, "s"          nil, bool, string
//	integer literal                int64
//	other number (2.5, 3.0, 1e21)  float64
//	[...]                          []interface{}
//	{...}                          map[string]interface{}
//	{"$record": [["Name", v]...]}  a struct with those fields in that order
//	{"$strmap": {...} | null}      map[string]string (null: a nil map)
//	{"$strings": [...] | null}     []string (null: a nil slice)
//	{"$bytes_b64": "aGk="}         []byte
//	{"$map": {...}}                map[string]interface{} with keys starting with $
func decodeData(raw json.RawMessage) (interface{}, error) {
	d := json.NewDecoder(bytes.NewReader(raw))
	d.UseNumber()
	var v interface{}
	if err := d.Decode(&v); err != nil {
		return nil, err
	}
	return decodeValue(v)
}

func decodeValue(v interface{}) (interface{}, error) {
	switch x := v.(type) {
	case nil, bool, string:
		return x, nil
	case json.Number:
		s := string(x)
		if strings.ContainsAny(s, ".eE") {
			return strconv.ParseFloat(s, 64)
		}
		return strconv.ParseInt(s, 10, 64)
	case []interface{}:
		out := make([]interface{}, len(x))
		for i, e := range x {
			var err error
			if out[i], err = decodeValue(e); err != nil {
				return nil, err
			}
		}
		return out, nil
	case map[string]interface{}:
		if len(x) == 1 {
			for tag, inner := range x {
				if strings.HasPrefix(tag, "$") {
					return decodeTagged(tag, inner)
				}
			}
		}
		return decodeMap(x)
	}
	return nil, fmt.Errorf("unexpected JSON value %T", v)
}

func decodeMap(x map[string]interface{}) (interface{}, error) {
	out := make(map[string]interface{}, len(x))
	for k, e := range x {
		var err error
		if out[k], err = decodeValue(e); err != nil {
			return nil, err
		}
	}
	return out, nil
}

var anyType = reflect.TypeOf((*interface{})(nil)).Elem()

func decodeTagged(tag string, inner interface{}) (interface{}, error) {
	switch tag {
	case "$map":
		m, ok := inner.(map[string]interface{})
		if !ok {
			return nil, fmt.Errorf("$map wants an object")
		}
		return decodeMap(m)
	case "$strmap":
		if inner == nil {
			return map[string]string(nil), nil
		}
		m, ok := inner.(map[string]interface{})
		if !ok {
			return nil, fmt.Errorf("$strmap wants an object or null")
		}
		out := make(map[string]string, len(m))
		for k, e := range m {
			s, ok := e.(string)
			if !ok {
				return nil, fmt.Errorf("$strmap value of %q is not a string", k)
			}
			out[k] = s
		}
		return out, nil
	case "$strings":
		if inner == nil {
			return []string(nil), nil
		}
		l, ok := inner.([]interface{})
		if !ok {
			return nil, fmt.Errorf("$strings wants an array or null")
		}
		out := make([]string, len(l))
		for i, e := range l {
			s, ok := e.(string)
			if !ok {
				return nil, fmt.Errorf("$strings element %d is not a string", i)
			}
			out[i] = s
		}
		return out, nil
	case "$bytes_b64":
		s, ok := inner.(string)
		if !ok {
			return nil, fmt.Errorf("$bytes_b64 wants a string")
		}
		return base64.StdEncoding.DecodeString(s)
	case "$record":
		return decodeRecord(inner)
	}
	return nil, fmt.Errorf("unknown tag %q", tag)
}

func decodeRecord(inner interface{}) (interface{}, error) {
	l, ok := inner.([]interface{})
	if !ok {
		return nil, fmt.Errorf("$record wants an array of [name, value] pairs")
	}
	fields := make([]reflect.StructField, 0, len(l))
	values := make([]interface{}, 0, len(l))
	seen := map[string]bool{}
	for i, e := range l {
		pair, ok := e.([]interface{})
		if !ok || len(pair) != 2 {
			return nil, fmt.Errorf("$record field %d is not a [name, value] pair", i)
		}
		name, ok := pair[0].(string)
		if !ok || !isExportedName(name) || seen[name] {
			return nil, fmt.Errorf("$record field %d: bad or repeated name %v", i, pair[0])
		}
		seen[name] = true
		v, err := decodeValue(pair[1])
		if err != nil {
			return nil, err
		}
		t := anyType
		if v != nil {
			t = reflect.TypeOf(v)
		}
		fields = append(fields, reflect.StructField{Name: name, Type: t})
		values = append(values, v)
	}
	rv := reflect.New(reflect.StructOf(fields)).Elem()
	for i, v := range values {
		if v != nil {
			rv.Field(i).Set(reflect.ValueOf(v))
		}
	}
	return rv.Interface(), nil
}

func isExportedName(s string) bool {
	for i, r := range s {
		if i == 0 && !unicode.IsUpper(r) {
			return false
		}
		if !unicode.IsLetter(r) && !unicode.IsDigit(r) && r != '_' {
			return false
		}
	}
	return s != ""
}

// textFields sets key to s, or key_b64 to its base64 when s is not UTF-8
// (JSON strings cannot carry such bytes).
func textField(key, s string) (string, string) {
	if utf8.ValidString(s) {
		return key, s
	}
	return key + "_b64", base64.StdEncoding.EncodeToString([]byte(s))
}

// writeCases writes cases with their results in the format the C++ runner
// reads: the definition fields, then "want" (or "want_b64") on success or
// "error": {"phase", "go_message"} on failure.
func writeCases(path string, cases []Case, results []Result) error {
	var buf bytes.Buffer
	buf.WriteString("[")
	for i, c := range cases {
		if i > 0 {
			buf.WriteString(",")
		}
		buf.WriteString("\n  {")
		var res *Result
		if results != nil {
			res = &results[i]
		}
		if err := writeCaseObject(&buf, c, res); err != nil {
			return fmt.Errorf("%s: %v", c.Name, err)
		}
		buf.WriteString("\n  }")
	}
	buf.WriteString("\n]\n")
	if path == "-" {
		_, err := os.Stdout.Write(buf.Bytes())
		return err
	}
	return os.WriteFile(path, buf.Bytes(), 0o644)
}

func writeCaseObject(buf *bytes.Buffer, c Case, res *Result) error {
	first := true
	put := func(key string, v interface{}) error {
		var b []byte
		var err error
		if raw, ok := v.(json.RawMessage); ok {
			var compact bytes.Buffer
			err = json.Compact(&compact, raw)
			b = compact.Bytes()
		} else {
			b, err = marshal(v)
		}
		if err != nil {
			return err
		}
		if !first {
			buf.WriteString(",")
		}
		first = false
		buf.WriteString("\n    ")
		kb, _ := marshal(key)
		buf.Write(kb)
		buf.WriteString(": ")
		buf.Write(b)
		return nil
	}
	for _, kv := range [][2]string{{"name", c.Name}, {"group", c.Group}, {"file", c.File}} {
		if err := put(kv[0], kv[1]); err != nil {
			return err
		}
	}
	if c.Note != "" {
		if err := put("note", c.Note); err != nil {
			return err
		}
	}
	if k, v := textField("template", c.Template); true {
		if err := put(k, v); err != nil {
			return err
		}
	}
	if err := put("data", c.Data); err != nil {
		return err
	}
	if res == nil {
		return nil
	}
	if !res.Failed() {
		k, v := textField("want", res.Output)
		return put(k, v)
	}
	phase, _ := marshal(res.Phase)
	k, v := textField("go_message", res.Message)
	key, _ := marshal(k)
	msg, _ := marshal(v)
	return put("error", json.RawMessage(fmt.Sprintf(`{"phase":%s,%s:%s}`, phase, key, msg)))
}

// marshal is json.Marshal without the HTML-safe escapes of < > &, so that
// templates read as they are written.
func marshal(v interface{}) ([]byte, error) {
	var b bytes.Buffer
	enc := json.NewEncoder(&b)
	enc.SetEscapeHTML(false)
	if err := enc.Encode(v); err != nil {
		return nil, err
	}
	return bytes.TrimRight(b.Bytes(), "\n"), nil
}

// checkNames refuses repeated case names, which would make two tests of
// one name, and names that are more than lower-case letters, digits and
// dashes (the C++ runner turns a dash into an underscore in a test name).
func checkNames(cases []Case) error {
	seen := map[string]bool{}
	var dups []string
	for _, c := range cases {
		for _, r := range c.Name {
			if !('a' <= r && r <= 'z' || '0' <= r && r <= '9' || r == '-') {
				return fmt.Errorf("case name %q: only a-z, 0-9 and - please", c.Name)
			}
		}
		if seen[c.Name] {
			dups = append(dups, c.Name)
		}
		seen[c.Name] = true
	}
	if len(dups) > 0 {
		sort.Strings(dups)
		return fmt.Errorf("repeated case names: %s", strings.Join(dups, ", "))
	}
	return nil
}
