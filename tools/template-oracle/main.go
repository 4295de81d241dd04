// Command template-oracle renders Go template cases with Go's own
// html/template, the reference for the C++ engine in src/gotemplate.
//
//	template-oracle gen -o EXPECTED.json DEFS.json...
//	template-oracle diff -driver PATH [-n N] [-seed S] [-family F,...] [-cases DEFS.json]
//
// See README.md.
package main

import (
	"flag"
	"fmt"
	"os"
	"runtime"
)

// referenceGo is the Go release whose html/template the engine follows
// where releases differ; the committed results come from it.
const referenceGo = "go1.19.8"

func usage() {
	fmt.Fprint(os.Stderr, `usage:
  template-oracle gen -o EXPECTED.json DEFS.json...
      render the case definitions with Go and write them with their results
  template-oracle diff -driver PATH [-n N] [-seed S] [-family F,...] [-out FILE]
  template-oracle diff -driver PATH -cases DEFS.json [-out FILE]
      render generated (or given) cases with Go and with the C++ driver and
      report where they differ
  template-oracle families
      list the case families of diff
`)
	os.Exit(2)
}

func main() {
	if len(os.Args) < 2 {
		usage()
	}
	var err error
	switch os.Args[1] {
	case "gen":
		err = genMain(os.Args[2:])
	case "diff":
		err = diffMain(os.Args[2:])
	case "families":
		for _, f := range families {
			fmt.Printf("%-10s %s\n", f.name, f.about)
		}
	default:
		usage()
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, "template-oracle:", err)
		os.Exit(1)
	}
}

func genMain(args []string) error {
	fs := flag.NewFlagSet("gen", flag.ExitOnError)
	out := fs.String("o", "-", "expected-results file to write (- for standard output)")
	anyGo := fs.Bool("any-go", false, "render with this Go even if it is not "+referenceGo)
	fs.Parse(args)
	if v := runtime.Version(); v != referenceGo && !*anyGo {
		return fmt.Errorf("gen: this is %s; the results must come from %s (or pass -any-go)", v, referenceGo)
	}
	if fs.NArg() == 0 {
		return fmt.Errorf("gen: no definitions file given")
	}
	var cases []Case
	for _, path := range fs.Args() {
		cs, err := readCases(path)
		if err != nil {
			return err
		}
		cases = append(cases, cs...)
	}
	if err := checkNames(cases); err != nil {
		return err
	}
	results := make([]Result, len(cases))
	failures := 0
	for i, c := range cases {
		results[i] = renderGo(c)
		switch results[i].Phase {
		case "data", "panic":
			return fmt.Errorf("%s: %s: %s", c.Name, results[i].Phase, results[i].Message)
		case "parse", "exec":
			failures++
		}
	}
	if err := writeCases(*out, cases, results); err != nil {
		return err
	}
	fmt.Fprintf(os.Stderr, "%d cases (%d expected errors) written to %s\n", len(cases), failures, *out)
	return nil
}
