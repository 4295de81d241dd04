// A set of named templates in the Go template language, parsed from text
// and executed against a Value, with HTML-contextual escaping of printed
// values (the behaviour of Go's html/template).
//
//   gotemplate::TemplateSet set;
//   if (auto err = set.Parse("kubelet.conf.gotpl", text)) { ... err->message() ... }
//   std::string out;
//   if (auto err = set.Execute("kubelet.conf.gotpl", data, out)) { ... }
//
// The library stands alone: it depends on the C++ standard library only.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gotemplate/internal/ast.h"
#include "gotemplate/value.h"

namespace gotemplate {

// A parse or execution failure. The message reads like Go's:
// "template: NAME:LINE: message" (execution errors add the column and the
// failing action, as Go does). Where the message names a line, `source` and
// `line` give it as data: the name under which the text was parsed and the
// 1-based line in that text.
class Error {
 public:
  enum class Phase : uint8_t { kParse, kExec };

  Error(Phase phase, std::string message, std::string source = {}, int line = 0)
      : phase_(phase), message_(std::move(message)), source_(std::move(source)), line_(line) {}

  Phase phase() const { return phase_; }
  const std::string& message() const { return message_; }
  // The parsed text the failure lies in: "" when the message names no line.
  const std::string& source() const { return source_; }
  // 0 when the message names no line.
  int line() const { return line_; }

 private:
  Phase phase_;
  std::string message_;
  std::string source_;
  int line_;
};

// The outcome of a function called from a pipeline: a value, or the text of
// an error (reported as "error calling NAME: TEXT").
struct FuncResult {
  static FuncResult Ok(Value v) { return FuncResult{std::move(v), {}, false}; }
  static FuncResult Fail(std::string message) { return FuncResult{{}, std::move(message), true}; }

  Value value;
  std::string error;
  bool failed = false;
};

// A function callable from pipelines. It gets the evaluated arguments; a
// piped value comes last. An argument is never Kind::kNoValue: nil and
// missing values are both passed as Kind::kNil (Go passes them as a nil
// interface).
using Function = std::function<FuncResult(std::span<const Value> args)>;

// Hash for string-keyed maps that look up by std::string_view without
// building a std::string.
struct StringHash {
  using is_transparent = void;  // NOLINT(readability-identifier-naming): named by the standard
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <class T>
using StringMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;

namespace html {
// What the escaper keeps across the analyses of one set (html/escape.h).
struct EscapeState;
class TemplateSetAccess;
}  // namespace html

class TemplateSet {
 public:
  // kHtml escapes printed values for their HTML context (html/template);
  // kText prints them as they are (text/template).
  enum class Mode : uint8_t { kHtml, kText };

  explicit TemplateSet(Mode mode = Mode::kHtml);
  ~TemplateSet();
  TemplateSet(TemplateSet&&) noexcept;
  TemplateSet& operator=(TemplateSet&&) noexcept;

  Mode mode() const { return mode_; }

  // Parses `text` as the template `name` together with the templates that
  // it defines (define and block). A template that is only whitespace and
  // comments does not replace an existing one of the same name. Parsing is
  // refused once a template of the set has been executed in kHtml mode.
  std::optional<Error> Parse(const std::string& name, std::string_view text);

  // The template of that name, or nullptr.
  const Tree* Lookup(std::string_view name) const;
  // The names of all templates, sorted.
  std::vector<std::string> Names() const;

  // Registers a function for pipelines (replacing one of the same name).
  // Templates parsed afterwards may call it; the built-ins are always there.
  void AddFunction(std::string name, Function fn);
  // A function registered with AddFunction, or nullptr (built-ins excluded).
  const Function* FindFunction(std::string_view name) const;
  // Whether `name` is callable: a built-in or a registered function.
  bool HasFunction(std::string_view name) const;

  // Executes the template `name` with `root` as dot and $, appending the
  // output to `out`. In kHtml mode the first execution of each template
  // name runs the escaping analysis first; its errors are execution errors,
  // and a failed analysis fails every later execution of that name too.
  // After an execution error `out` holds the output written before it, as
  // Go leaves it in its writer: callers wanting all or nothing discard it.
  // A set is not safe for concurrent use; render with one set per thread.
  std::optional<Error> Execute(std::string_view name, const Value& root, std::string& out);
  std::optional<Error> Execute(std::string_view name, const Value& root, std::ostream& out);

  // Bound on nested template calls at execution. Deep nesting also stops
  // with an error when the thread's stack runs low, before it overflows.
  static constexpr int kMaxExecDepth = 10000;

 private:
  // The escaper rewrites trees in place and adds the escaped copies of
  // templates called in other contexts.
  friend class html::TemplateSetAccess;

  // Adds a tree under tree->name, replacing any template of that name.
  void AddTree(std::unique_ptr<Tree> tree);

  Mode mode_;
  StringMap<std::unique_ptr<Tree>> trees_;
  StringMap<Function> funcs_;
  // Template names whose escaping analysis has run, with its outcome.
  StringMap<std::optional<Error>> escaped_;
  std::unique_ptr<html::EscapeState> escape_state_;
};

}  // namespace gotemplate
