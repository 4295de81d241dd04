// Contextual autoescaping of a template set (the html/template behaviour).
//
// EscapeTemplate analyses the template `name` and every template it reaches
// through {{template}} calls, tracking the HTML, JS, CSS or URL context at
// each action. It then rewrites the trees in place:
//
//  - each printing action gets escaper functions appended to its pipeline,
//    chosen by the action's context (a predefined `html` or `urlquery` at the
//    end of the pipeline is merged with them);
//  - literal text loses its HTML, and in script and style its JS and CSS,
//    comments, and a '<' that opens no tag becomes "&lt;";
//  - a template called in a context other than plain text is called through
//    a copy escaped for that context, named after it ("t$htmltemplate_...").
//
// It fails, without changing anything, when the template ends in a context
// other than plain text, when branches of if/range/with end in different
// contexts, when a value stands where no escaper can make it safe (an
// ambiguous URL part, a JS template literal, ...), or when a called
// template does not exist. Its errors are execution errors.
//
// Analyses of later names reuse the results of earlier successful ones, so
// a template already escaped for a context is not escaped twice.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "gotemplate/internal/html/context.h"
#include "gotemplate/template.h"

namespace gotemplate::html {

// What the successful analyses of a set leave for later ones: the output
// context of each template they escaped, by the name it is called under.
struct EscapeState {
  std::unordered_map<std::string, Context> output;
};

std::optional<Error> EscapeTemplate(TemplateSet& set, const std::string& name);

}  // namespace gotemplate::html
