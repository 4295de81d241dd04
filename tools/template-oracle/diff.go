package main

import (
	"bytes"
	"context"
	"encoding/base64"
	"encoding/json"
	"flag"
	"fmt"
	"math/rand"
	"os"
	"os/exec"
	"path/filepath"
	"runtime"
	"sort"
	"strings"
	"time"
)

// A family generates random cases of one kind from a seeded source.
type family struct {
	name  string
	about string
	gen   func(r *rand.Rand) Case
}

// driverResult is one element of the driver's output.
type driverResult struct {
	Name      string `json:"name"`
	Output    string `json:"output"`
	OutputB64 string `json:"output_b64"`
	Error     *struct {
		Phase      string `json:"phase"`
		Message    string `json:"message"`
		MessageB64 string `json:"message_b64"`
	} `json:"error"`
}

func (d driverResult) result() (Result, error) {
	if d.Error != nil {
		r := Result{Phase: d.Error.Phase, Message: d.Error.Message}
		if d.Error.MessageB64 != "" {
			b, err := base64.StdEncoding.DecodeString(d.Error.MessageB64)
			if err != nil {
				return r, err
			}
			r.Message = string(b)
		}
		return r, nil
	}
	if d.OutputB64 != "" {
		b, err := base64.StdEncoding.DecodeString(d.OutputB64)
		return Result{Output: string(b)}, err
	}
	return Result{Output: d.Output}, nil
}

// mismatch is a case whose two renderings differ.
type mismatch struct {
	c Case
	// "output", "phase", "message", or "detail": an execution error that
	// differs only after the part the case runner compares.
	kind   string
	go_    Result
	engine Result
}

func diffMain(args []string) error {
	fs := flag.NewFlagSet("diff", flag.ExitOnError)
	driver := fs.String("driver", "", "path of the C++ driver binary (template_oracle_driver)")
	n := fs.Int("n", 2000, "number of generated cases")
	seed := fs.Int64("seed", 1, "seed of the generated cases")
	only := fs.String("family", "", "comma-separated families to generate (default: all)")
	casesPath := fs.String("cases", "", "compare the cases of this definitions file instead")
	out := fs.String("out", "", "write the mismatching cases to this file, as definitions")
	reportPath := fs.String("report", "", "write the mismatches with both results to this file, as JSON")
	batch := fs.Int("batch", 1000, "cases per driver run")
	show := fs.Int("show", 2, "examples printed per family and kind")
	noMessages := fs.Bool("no-messages", false, "compare outputs and error phases only")
	fs.Parse(args)
	if v := runtime.Version(); v != referenceGo {
		fmt.Fprintf(os.Stderr, "template-oracle: warning: this is %s, the reference is %s\n", v, referenceGo)
	}
	if *driver == "" {
		return fmt.Errorf("diff: -driver is required")
	}
	if _, err := os.Stat(*driver); err != nil {
		return fmt.Errorf("diff: driver: %v (build it: cmake --build BUILD --target template_oracle_driver)", err)
	}

	var cases []Case
	if *casesPath != "" {
		var err error
		if cases, err = readCases(*casesPath); err != nil {
			return err
		}
	} else {
		fams, err := selectFamilies(*only)
		if err != nil {
			return err
		}
		cases = generate(fams, *n, *seed)
	}

	goResults := make([]Result, len(cases))
	for i, c := range cases {
		goResults[i] = renderGo(c)
	}
	engineResults, err := runDriver(*driver, cases, *batch)
	if err != nil {
		return err
	}

	var found []mismatch
	for i, c := range cases {
		g, e := goResults[i], engineResults[i]
		if g.Phase == "data" || g.Phase == "panic" {
			fmt.Fprintf(os.Stderr, "%s: Go: %s: %s\n", c.Name, g.Phase, g.Message)
			continue
		}
		kind := ""
		switch {
		case g.Phase != e.Phase:
			kind = "phase"
		case !g.Failed() && g.Output != e.Output:
			kind = "output"
		case g.Failed() && g.Message != e.Message && !*noMessages:
			kind = "message"
			if comparedPart(g) == comparedPart(e) {
				kind = "detail"
			}
		}
		if kind != "" {
			found = append(found, mismatch{c, kind, g, e})
		}
	}
	report(cases, found, *show)
	if *out != "" {
		var defs []Case
		for _, m := range found {
			c := m.c
			c.Note = fmt.Sprintf("%s differs. Go: %s. Engine: %s.", m.kind, describe(m.go_), describe(m.engine))
			defs = append(defs, c)
		}
		if err := writeCases(*out, defs, nil); err != nil {
			return err
		}
	}
	if *reportPath != "" {
		if err := writeReport(*reportPath, found); err != nil {
			return err
		}
	}
	if n := len(found) - countKind(found, "detail"); n > 0 {
		return fmt.Errorf("%d of %d cases differ", n, len(cases))
	}
	return nil
}

// comparedPart is the part of an error text that the engine's case runner
// (tests/gotemplate/corpus_test.cc) compares: parse errors and the
// escaper's errors whole, other execution errors through their location,
// after which Go names runtime details that the engine words its own way.
func comparedPart(r Result) string {
	if r.Phase == "exec" && !strings.HasPrefix(r.Message, "html/template:") {
		if at := strings.Index(r.Message, " at <"); at >= 0 {
			return r.Message[:at]
		}
	}
	return r.Message
}

func countKind(ms []mismatch, kind string) int {
	n := 0
	for _, m := range ms {
		if m.kind == kind {
			n++
		}
	}
	return n
}

func selectFamilies(only string) ([]family, error) {
	if only == "" {
		return families, nil
	}
	var out []family
	for _, name := range strings.Split(only, ",") {
		ok := false
		for _, f := range families {
			if f.name == name {
				out = append(out, f)
				ok = true
			}
		}
		if !ok {
			return nil, fmt.Errorf("no family %q (see: template-oracle families)", name)
		}
	}
	return out, nil
}

// generate makes n cases, taking the families in turn. Case i has its own
// source seeded from seed and i, so one case can be made again alone.
func generate(fams []family, n int, seed int64) []Case {
	cases := make([]Case, 0, n)
	for i := 0; i < n; i++ {
		f := fams[i%len(fams)]
		r := rand.New(rand.NewSource(seed*1_000_003 + int64(i)))
		c := f.gen(r)
		c.Name = fmt.Sprintf("%s-%d-%d", f.name, seed, i)
		c.Group = f.name
		if c.File == "" {
			c.File = "case.gotpl"
		}
		if c.Data == nil {
			c.Data = json.RawMessage("null")
		}
		cases = append(cases, c)
	}
	return cases
}

// runDriver renders the cases with the C++ driver, batch by batch. A batch
// that crashes or hangs the driver is run again case by case, so that the
// culprits are reported as "crash" results.
func runDriver(driver string, cases []Case, batch int) ([]Result, error) {
	dir, err := os.MkdirTemp("", "template-oracle")
	if err != nil {
		return nil, err
	}
	defer os.RemoveAll(dir)
	path := filepath.Join(dir, "cases.json")
	results := make([]Result, 0, len(cases))
	for start := 0; start < len(cases); start += batch {
		end := start + batch
		if end > len(cases) {
			end = len(cases)
		}
		rs, err := driverBatch(driver, path, cases[start:end])
		if err != nil {
			rs = rs[:0]
			for _, c := range cases[start:end] {
				one, err := driverBatch(driver, path, []Case{c})
				if err != nil {
					one = []Result{{Phase: "crash", Message: err.Error()}}
				}
				rs = append(rs, one...)
			}
		}
		results = append(results, rs...)
	}
	return results, nil
}

func driverBatch(driver, path string, cases []Case) ([]Result, error) {
	if err := writeCases(path, cases, nil); err != nil {
		return nil, err
	}
	ctx, cancel := context.WithTimeout(context.Background(), 120*time.Second)
	defer cancel()
	cmd := exec.CommandContext(ctx, driver, path)
	cmd.Stderr = os.Stderr
	raw, err := cmd.Output()
	if err != nil {
		return nil, err
	}
	var drs []driverResult
	if err := json.Unmarshal(raw, &drs); err != nil {
		return nil, fmt.Errorf("driver output: %v", err)
	}
	if len(drs) != len(cases) {
		return nil, fmt.Errorf("driver gave %d results for %d cases", len(drs), len(cases))
	}
	out := make([]Result, len(drs))
	for i, d := range drs {
		if d.Name != cases[i].Name {
			return nil, fmt.Errorf("driver result %d is %q, want %q", i, d.Name, cases[i].Name)
		}
		if out[i], err = d.result(); err != nil {
			return nil, err
		}
	}
	return out, nil
}

func describe(r Result) string {
	if r.Failed() {
		return fmt.Sprintf("%s error %q", r.Phase, r.Message)
	}
	return fmt.Sprintf("output %q", r.Output)
}

// report prints the count of mismatches by family and kind, with a few
// examples of each.
func report(cases []Case, found []mismatch, show int) {
	total := map[string]int{}
	for _, c := range cases {
		total[c.Group]++
	}
	byClass := map[string][]mismatch{}
	for _, m := range found {
		k := m.c.Group + " " + m.kind
		byClass[k] = append(byClass[k], m)
	}
	keys := make([]string, 0, len(byClass))
	for k := range byClass {
		keys = append(keys, k)
	}
	sort.Strings(keys)
	groups := make([]string, 0, len(total))
	for g := range total {
		groups = append(groups, g)
	}
	sort.Strings(groups)
	fmt.Printf("%d cases, %d differ (%d in execution-error details only)\n", len(cases), len(found),
		countKind(found, "detail"))
	for _, g := range groups {
		fmt.Printf("  %-10s %6d cases\n", g, total[g])
	}
	for _, k := range keys {
		ms := byClass[k]
		fmt.Printf("\n== %s: %d\n", k, len(ms))
		for i, m := range ms {
			if i == show {
				break
			}
			fmt.Printf("-- %s\n   template: %q\n   data:     %s\n   Go:       %s\n   engine:   %s\n",
				m.c.Name, m.c.Template, m.c.Data, describe(m.go_), describe(m.engine))
		}
	}
}

// writeReport writes the mismatches for later sorting: each with its case
// and both results, texts that are not UTF-8 in base64 (key_b64).
func writeReport(path string, found []mismatch) error {
	result := func(r Result) map[string]string {
		m := map[string]string{}
		if r.Failed() {
			m["phase"] = r.Phase
			k, v := textField("message", r.Message)
			m[k] = v
		} else {
			k, v := textField("output", r.Output)
			m[k] = v
		}
		return m
	}
	var buf bytes.Buffer
	buf.WriteString("[")
	for i, m := range found {
		if i > 0 {
			buf.WriteString(",")
		}
		tk, tv := textField("template", m.c.Template)
		entry := map[string]interface{}{
			"name": m.c.Name, "group": m.c.Group, "file": m.c.File, "kind": m.kind, tk: tv,
			"data": m.c.Data, "go": result(m.go_), "engine": result(m.engine),
		}
		b, err := marshal(entry)
		if err != nil {
			return fmt.Errorf("%s: %v", m.c.Name, err)
		}
		buf.WriteString("\n")
		buf.Write(b)
	}
	buf.WriteString("\n]\n")
	return os.WriteFile(path, buf.Bytes(), 0o644)
}
