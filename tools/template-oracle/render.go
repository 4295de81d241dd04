package main

import (
	"bytes"
	"fmt"
	"html/template"
)

// renderGo renders a case as the daemon renders a node file: the text is
// parsed as one file named c.File (with the templates it defines), and the
// root template is executed with the data, default options, into a buffer.
func renderGo(c Case) (res Result) {
	data, err := decodeData(c.Data)
	if err != nil {
		return Result{Phase: "data", Message: err.Error()}
	}
	defer func() {
		if p := recover(); p != nil {
			res = Result{Phase: "panic", Message: fmt.Sprint(p)}
		}
	}()
	t, err := template.New(c.File).Parse(c.Template)
	if err != nil {
		return Result{Phase: "parse", Message: err.Error()}
	}
	var buf bytes.Buffer
	if err := t.Execute(&buf, data); err != nil {
		return Result{Phase: "exec", Message: err.Error()}
	}
	return Result{Output: buf.String()}
}
