#include "gotemplate/internal/html/escape.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gotemplate/internal/html/context.h"
#include "gotemplate/internal/html/escape_funcs.h"
#include "gotemplate/internal/html/transition.h"

namespace gotemplate::html {

// The parts of a template set that only the escaper changes.
class TemplateSetAccess {
 public:
  static Tree* MutableTree(TemplateSet& set, std::string_view name) {
    auto it = set.trees_.find(name);
    return it == set.trees_.end() ? nullptr : it->second.get();
  }

  static void AddTree(TemplateSet& set, std::unique_ptr<Tree> tree) {
    set.AddTree(std::move(tree));
  }

  static EscapeState& State(TemplateSet& set) {
    if (!set.escape_state_) {
      set.escape_state_ = std::make_unique<EscapeState>();
    }
    return *set.escape_state_;
  }
};

namespace {

bool IsPredefinedEscaper(std::string_view name) { return name == "html" || name == "urlquery"; }

constexpr std::string_view kAllEscapers[] = {
    escfn::kAttrEscaper,    escfn::kCommentEscaper, escfn::kCssEscaper,      escfn::kCssValueFilter,
    escfn::kHtmlNameFilter, escfn::kHtmlEscaper,    escfn::kJsRegexpEscaper, escfn::kJsStrEscaper,
    escfn::kJsValEscaper,   escfn::kNospaceEscaper, escfn::kRcdataEscaper,   escfn::kSrcsetEscaper,
    escfn::kUrlEscaper,     escfn::kUrlFilter,      escfn::kUrlNormalizer,   escfn::kEvalArgs,
};

// A bit for each function of kAllEscapers; 0 for other names.
uint32_t EscaperBit(std::string_view name) {
  for (size_t i = 0; i < std::size(kAllEscapers); ++i) {
    if (kAllEscapers[i] == name) {
      return 1u << i;
    }
  }
  return 0;
}

// The escaper functions chosen for one action, in order (three at most).
struct EscaperList {
  std::array<std::string_view, 3> names{};
  size_t size = 0;

  void Add(std::string_view name) { names[size++] = name; }
  std::string_view* begin() { return names.data(); }
  std::string_view* end() { return names.data() + size; }
};

// The predefined escaper that gives the same guarantees as an escaper
// function, or the name itself.
std::string_view NormalizeEscFn(std::string_view name) {
  if (name == escfn::kAttrEscaper || name == escfn::kHtmlEscaper || name == escfn::kRcdataEscaper) {
    return "html";
  }
  if (name == escfn::kUrlEscaper || name == escfn::kUrlNormalizer) {
    return "urlquery";
  }
  return name;
}

// True when applying `next` after `last` never changes the text.
bool IsRedundant(std::string_view last, std::string_view next) {
  if (last == escfn::kCommentEscaper) {
    return next == escfn::kAttrEscaper || next == escfn::kHtmlEscaper;
  }
  if (last == escfn::kCssEscaper || last == escfn::kJsRegexpEscaper ||
      last == escfn::kJsStrEscaper) {
    return next == escfn::kAttrEscaper;
  }
  if (last == escfn::kUrlEscaper) {
    return next == escfn::kUrlNormalizer;
  }
  return false;
}

const IdentifierNode* LeadingIdentifier(const CommandNode& cmd) {
  if (!cmd.args.empty() && cmd.args[0]->type == NodeType::kIdentifier) {
    return cmd.args[0]->As<IdentifierNode>();
  }
  return nullptr;
}

// Appends `cmd` unless it is redundant after the last command.
void AppendCmd(std::vector<std::unique_ptr<CommandNode>>& cmds, std::unique_ptr<CommandNode> cmd) {
  if (!cmds.empty()) {
    const IdentifierNode* last = LeadingIdentifier(*cmds.back());
    const IdentifierNode* next = LeadingIdentifier(*cmd);
    if (last != nullptr && next != nullptr && IsRedundant(last->ident, next->ident)) {
      return;
    }
  }
  cmds.push_back(std::move(cmd));
}

// Makes the pipeline end with the escapers `s`, merging a predefined escaper
// that already ends it.
void EnsurePipelineContains(PipeNode& p, EscaperList s) {
  if (s.size == 0) {
    return;
  }
  size_t pipeline_len = p.cmds.size();
  if (pipeline_len > 0) {
    CommandNode& last = *p.cmds.back();
    const IdentifierNode* id = LeadingIdentifier(last);
    if (id != nullptr && IsPredefinedEscaper(id->ident)) {
      // A name of static storage, for the list below.
      const std::string_view esc = id->ident == "html" ? std::string_view("html") : "urlquery";
      if (p.cmds.size() == 1 && last.args.size() > 1) {
        // {{esc a b}} becomes {{_eval_args_ a b | esc}}, so that esc can be
        // merged like a piped escaper.
        const int pos = last.args[0]->pos;
        const int line = last.args[0]->line;
        last.args[0] = std::make_unique<IdentifierNode>(pos, line, std::string(escfn::kEvalArgs));
        AppendCmd(p.cmds, NewIdentifierCommand(std::string(esc), p.pos, p.line));
        ++pipeline_len;
      }
      bool dup = false;
      for (std::string_view& name : s) {
        if (NormalizeEscFn(esc) == NormalizeEscFn(name)) {
          name = esc;
          dup = true;
        }
      }
      if (dup) {
        // The predefined escaper comes back in its place among `s`.
        --pipeline_len;
      }
    }
  }
  std::vector<std::unique_ptr<CommandNode>> cmds;
  cmds.reserve(pipeline_len + s.size);
  for (size_t i = 0; i < pipeline_len && i < p.cmds.size(); ++i) {
    cmds.push_back(std::move(p.cmds[i]));
  }
  const size_t kept = cmds.size();
  // Escapers present from an earlier analysis are not added twice.
  auto present = [&cmds, kept](std::string_view name) {
    for (size_t i = 0; i < kept; ++i) {
      const IdentifierNode* id = LeadingIdentifier(*cmds[i]);
      if (id != nullptr && NormalizeEscFn(id->ident) == name) {
        return true;
      }
    }
    return false;
  };
  for (std::string_view name : s) {
    if (!present(NormalizeEscFn(name))) {
      AppendCmd(cmds, NewIdentifierCommand(std::string(name), p.pos, p.line));
    }
  }
  p.cmds = std::move(cmds);
}

// The context after following the empty-string transitions of `c`: where an
// action at this point stands.
Context Nudge(Context c) {
  switch (c.state) {
    case State::kTag:
      // <a {{.}}: an attribute name.
      c.state = State::kAttrName;
      break;
    case State::kBeforeValue:
      // <a b={{.}}: an unquoted value.
      c.state = AttrStartState(c.attr);
      c.delim = Delim::kSpaceOrTagEnd;
      c.attr = Attr::kNone;
      break;
    case State::kAfterName:
      // <a b {{.}}: the next attribute's name.
      c.state = State::kAttrName;
      c.attr = Attr::kNone;
      break;
    default:
      break;
  }
  return c;
}

// "FILE:LINE:COL" of node `n` of template `t`, where html/template places
// an error found at that node.
std::string NodeLocation(const Tree& t, const Node& n) {
  const std::string& file = t.parse_name.empty() ? t.name : t.parse_name;
  if (!t.text || n.pos < 0 || static_cast<size_t>(n.pos) > t.text->size()) {
    return file + ":" + std::to_string(n.line);
  }
  const std::string_view before = std::string_view(*t.text).substr(0, n.pos);
  const size_t nl = before.rfind('\n');
  const size_t col = nl == std::string_view::npos ? before.size() : before.size() - (nl + 1);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  return file + ":" + std::to_string(line) + ":" + std::to_string(col);
}

// The context after a branch whose arms end in `a` and `b`; when they cannot
// be reconciled, an error at `node` (of template `t`), the branch or the
// loop exit that joins them.
Context Join(const Context& a, const Context& b, const Tree& t, const Node& node,
             std::string_view node_name) {
  if (a.state == State::kError) {
    return a;
  }
  if (b.state == State::kError) {
    return b;
  }
  if (a.state == State::kDead) {
    return b;
  }
  if (b.state == State::kDead) {
    return a;
  }
  if (a == b) {
    return a;
  }
  Context c = a;
  c.url_part = b.url_part;
  if (c == b) {
    c.url_part = UrlPart::kUnknown;
    return c;
  }
  c = a;
  c.js_ctx = b.js_ctx;
  if (c == b) {
    c.js_ctx = JsCtx::kUnknown;
    return c;
  }
  // A nudged context may join an unnudged one: <p title={{if .C}}{{.}}{{end}}
  // ends in an unquoted value even though the empty branch does not.
  const Context na = Nudge(a);
  const Context nb = Nudge(b);
  if (!(na == a && nb == b)) {
    Context e = Join(na, nb, t, node, node_name);
    if (e.state != State::kError) {
      return e;
    }
  }
  return ErrorContext(EscapeErrorCode::kBranchEnd,
                      "{{" + std::string(node_name) + "}} branches end in different contexts: " +
                          ContextString(a) + ", " + ContextString(b),
                      NodeLocation(t, node));
}

// Bounds on the work of one analysis. Each range body is analysed twice, so
// nested ranges cost exponential time, and template calls nest on the
// stack: templates past these bounds are refused instead.
constexpr size_t kMaxEscapeSteps = 2'000'000;
constexpr int kMaxEscapeDepth = 1000;

struct Budget {
  size_t steps = 0;
  int depth = 0;
  // The error of the first bound reached. The analysis then only unwinds:
  // every later step fails with it, and nothing is tried again.
  Context exceeded;
};

// Moves the entries of `from` into `to`, later ones winning; a plain swap
// when `to` is empty (the analysis of a whole template body).
template <class Map>
void MergeInto(Map& to, Map& from) {
  if (to.empty()) {
    to.swap(from);
    return;
  }
  for (auto& [k, v] : from) {
    to[k] = std::move(v);
  }
}

// The contexts at a loop's exits, kept as Go 1.19 keeps them: it records a
// continue with `continues = append(breaks, c)`, so the continues are the
// breaks seen so far plus the last continue, and while they share the
// breaks' storage a later break overwrites that continue. Reproducing Go's
// slices (capacities double, up to 256 contexts) keeps its results.
struct ExitSlice {
  std::shared_ptr<std::vector<Context>> storage;  // its size is the capacity
  size_t size = 0;

  const Context* begin() const { return storage ? storage->data() : nullptr; }
  const Context* end() const { return begin() + size; }
};

ExitSlice Append(const ExitSlice& s, const Context& c) {
  ExitSlice out = s;
  const size_t cap = s.storage ? s.storage->size() : 0;
  if (s.size == cap) {
    size_t new_cap = cap == 0 ? 1 : 2 * cap;
    if (cap >= 256) {
      new_cap = cap + (cap + size_t{3} * 256) / 4;
    }
    out.storage = std::make_shared<std::vector<Context>>(new_cap);
    std::copy(s.begin(), s.end(), out.storage->begin());
  }
  (*out.storage)[out.size++] = c;
  return out;
}

struct RangeContext {
  RangeContext* outer = nullptr;
  ExitSlice breaks;
  ExitSlice continues;
};

class Escaper {
 public:
  // `state` holds the results of earlier analyses of the set; only the
  // root escaper of an analysis has it.
  Escaper(TemplateSet& set, const Escaper* parent, Budget* budget, EscapeState* state = nullptr)
      : set_(set), parent_(parent), budget_(budget), state_(state) {}

  // Escapes the template `name` for start context `c`, through a copy named
  // for the context when that is not plain text. Returns the output context;
  // `dname` receives the name to call.
  // `call` is the {{template}} node, or nullptr for the executed template.
  Context EscapeTree(const Context& c, const std::string& name, const Node* call,
                     std::string* dname);

  // Applies the recorded edits, adds the derived templates to the set and
  // keeps the output contexts found for later analyses.
  void Commit();

 private:
  using Filter = std::function<bool(const Escaper&, const Context&)>;

  Context EscapeNode(Context c, Node* n);
  // An error found at node `n` of the template being escaped.
  Context ErrorAt(EscapeErrorCode code, const Node& n, int line, std::string description) const;
  Context EscapeAction(Context c, ActionNode* n);
  Context EscapeBranch(const Context& c, BranchNode* n, std::string_view node_name);
  Context JoinRange(Context c0, const RangeContext& rc);
  Context EscapeList(Context c, ListNode* list);
  std::pair<Context, bool> EscapeListConditionally(const Context& c, ListNode* list,
                                                   const Filter& filter);
  Context EscapeTemplateCall(const Context& c, TemplateNode* n);
  Context ComputeOutCtx(const Context& c, Tree* t);
  std::pair<Context, bool> EscapeTemplateBody(const Context& c, Tree* t);
  Context EscapeText(Context c, TextNode* n);
  // Output contexts by mangled name, own entries first, then the parent's
  // (a child sees its parent's inferences without copying them), then
  // those of earlier analyses.
  const Context* FindOutput(const std::string& name) const;
  Tree* FindTree(const std::string& name);
  Tree* FindDerived(const std::string& name) const;

  TemplateSet& set_;
  const Escaper* parent_;
  Budget* budget_;
  EscapeState* state_;
  // The template whose body is being escaped.
  const Tree* tree_ = nullptr;
  std::unordered_map<std::string, Context> output_;
  std::unordered_map<std::string, std::shared_ptr<Tree>> derived_;
  std::unordered_set<std::string> called_;
  std::unordered_map<ActionNode*, EscaperList> action_edits_;
  std::unordered_map<TemplateNode*, std::string> template_edits_;
  std::unordered_map<TextNode*, std::string> text_edits_;
  RangeContext* range_ = nullptr;
};

Context Escaper::ErrorAt(EscapeErrorCode code, const Node& n, int line,
                         std::string description) const {
  return ErrorContext(code, std::move(description), NodeLocation(*tree_, n), line);
}

Context Escaper::EscapeNode(Context c, Node* n) {
  if (++budget_->steps > kMaxEscapeSteps && budget_->exceeded.state != State::kError) {
    budget_->exceeded =
        ErrorAt(EscapeErrorCode::kOK, *n, n->line, "template is too complex to escape");
  }
  if (budget_->exceeded.state == State::kError) {
    return budget_->exceeded;
  }
  switch (n->type) {
    case NodeType::kAction:
      return EscapeAction(c, n->As<ActionNode>());
    case NodeType::kBreak:
    case NodeType::kContinue: {
      c.branch_node = n;
      if (range_ != nullptr) {
        (n->type == NodeType::kBreak ? range_->breaks : range_->continues) =
            Append(range_->breaks, c);
      }
      Context dead;
      dead.state = State::kDead;
      return dead;
    }
    case NodeType::kComment:
      return c;
    case NodeType::kIf:
      return EscapeBranch(c, n->As<BranchNode>(), "if");
    case NodeType::kRange:
      return EscapeBranch(c, n->As<BranchNode>(), "range");
    case NodeType::kWith:
      return EscapeBranch(c, n->As<BranchNode>(), "with");
    case NodeType::kList:
      return EscapeList(c, n->As<ListNode>());
    case NodeType::kTemplate:
      return EscapeTemplateCall(c, n->As<TemplateNode>());
    case NodeType::kText:
      return EscapeText(c, n->As<TextNode>());
    default:
      return ErrorAt(EscapeErrorCode::kOK, *n, n->line,
                     "escaping " + NodeString(*n) + " is unimplemented");
  }
}

Context Escaper::EscapeAction(Context c, ActionNode* n) {
  if (!n->pipe->decl.empty()) {
    // A variable declaration or assignment prints nothing.
    return c;
  }
  c = Nudge(c);
  const size_t ncmds = n->pipe->cmds.size();
  for (size_t pos = 0; pos < ncmds; ++pos) {
    const IdentifierNode* id = LeadingIdentifier(*n->pipe->cmds[pos]);
    if (id == nullptr || !IsPredefinedEscaper(id->ident)) {
      continue;
    }
    if (pos + 1 < ncmds ||
        (c.state == State::kAttr && c.delim == Delim::kSpaceOrTagEnd && id->ident == "html")) {
      return ErrorAt(EscapeErrorCode::kPredefinedEscaper, *n, n->line,
                     "predefined escaper \"" + id->ident + "\" disallowed in template");
    }
  }
  EscaperList s;
  switch (c.state) {
    case State::kError:
      return c;
    case State::kURL:
    case State::kCSSDqStr:
    case State::kCSSSqStr:
    case State::kCSSDqURL:
    case State::kCSSSqURL:
    case State::kCSSURL:
      switch (c.url_part) {
        case UrlPart::kNone:
          s.Add(escfn::kUrlFilter);
          [[fallthrough]];
        case UrlPart::kPreQuery:
          if (c.state == State::kCSSDqStr || c.state == State::kCSSSqStr) {
            s.Add(escfn::kCssEscaper);
          } else {
            s.Add(escfn::kUrlNormalizer);
          }
          break;
        case UrlPart::kQueryOrFrag:
          s.Add(escfn::kUrlEscaper);
          break;
        case UrlPart::kUnknown:
          return ErrorAt(EscapeErrorCode::kAmbigContext, *n, n->line,
                         NodeString(*n) + " appears in an ambiguous context within a URL");
      }
      break;
    case State::kJS:
      s.Add(escfn::kJsValEscaper);
      // A '/' after a value divides.
      c.js_ctx = JsCtx::kDivOp;
      break;
    case State::kJSDqStr:
    case State::kJSSqStr:
      s.Add(escfn::kJsStrEscaper);
      break;
    case State::kJSBqStr:
      return ErrorAt(EscapeErrorCode::kJSTemplateLiteral, *n, n->line,
                     NodeString(*n) + " appears in a JS template literal");
    case State::kJSRegexp:
      s.Add(escfn::kJsRegexpEscaper);
      break;
    case State::kCSS:
      s.Add(escfn::kCssValueFilter);
      break;
    case State::kText:
      s.Add(escfn::kHtmlEscaper);
      break;
    case State::kRCDATA:
      s.Add(escfn::kRcdataEscaper);
      break;
    case State::kAttr:
      // The delimiter below decides.
      break;
    case State::kAttrName:
    case State::kTag:
      c.state = State::kAttrName;
      s.Add(escfn::kHtmlNameFilter);
      break;
    case State::kSrcset:
      s.Add(escfn::kSrcsetEscaper);
      break;
    default:
      if (IsComment(c.state)) {
        s.Add(escfn::kCommentEscaper);
      } else {
        return ErrorAt(EscapeErrorCode::kOK, *n, n->line,
                       "unexpected state " + std::string(StateName(c.state)));
      }
      break;
  }
  switch (c.delim) {
    case Delim::kNone:
      break;
    case Delim::kSpaceOrTagEnd:
      s.Add(escfn::kNospaceEscaper);
      break;
    default:
      s.Add(escfn::kAttrEscaper);
      break;
  }
  action_edits_[n] = s;
  return c;
}

Context Escaper::EscapeBranch(const Context& c, BranchNode* n, std::string_view node_name) {
  const bool is_range = n->type == NodeType::kRange;
  RangeContext rc1;
  if (is_range) {
    rc1.outer = range_;
    range_ = &rc1;
  }
  Context c0 = EscapeList(c, n->list.get());
  if (is_range) {
    if (c0.state != State::kError) {
      c0 = JoinRange(c0, rc1);
    }
    range_ = rc1.outer;
    if (c0.state == State::kError) {
      return c0;
    }
    // The body may run again: running it twice must end where running it
    // once does.
    RangeContext rc2;
    rc2.outer = range_;
    range_ = &rc2;
    const Context c1 = EscapeListConditionally(c0, n->list.get(), nullptr).first;
    c0 = Join(c0, c1, *tree_, *n, node_name);
    if (c0.state == State::kError) {
      range_ = rc2.outer;
      if (budget_->exceeded.state == State::kError) {
        return c0;  // not a fault of the loop
      }
      c0.err->line = n->line;
      c0.err->description = "on range loop re-entry: " + c0.err->description;
      return c0;
    }
    c0 = JoinRange(c0, rc2);
    range_ = rc2.outer;
    if (c0.state == State::kError) {
      return c0;
    }
  }
  const Context c1 = EscapeList(c, n->else_list.get());
  return Join(c0, c1, *tree_, *n, node_name);
}

Context Escaper::JoinRange(Context c0, const RangeContext& rc) {
  // A break or continue goes back to the loop's start (which may end it).
  const std::pair<const ExitSlice*, std::string_view> exits[] = {{&rc.breaks, "break"},
                                                                 {&rc.continues, "continue"}};
  for (const auto& [contexts, keyword] : exits) {
    for (const Context& c : *contexts) {
      c0 = Join(c0, c, *tree_, *c.branch_node, "range");
      if (c0.state == State::kError) {
        c0.err->line = c.branch_node->line;
        c0.err->description = "at range loop " + std::string(keyword) + ": " + c0.err->description;
        return c0;
      }
    }
  }
  return c0;
}

Context Escaper::EscapeList(Context c, ListNode* list) {
  if (list == nullptr) {
    return c;
  }
  for (NodePtr& node : list->nodes) {
    c = EscapeNode(c, node.get());
    if (c.state == State::kDead) {
      break;
    }
  }
  return c;
}

std::pair<Context, bool> Escaper::EscapeListConditionally(const Context& c, ListNode* list,
                                                          const Filter& filter) {
  Escaper e1(set_, this, budget_);
  e1.range_ = range_;
  e1.tree_ = tree_;
  const Context c1 = e1.EscapeList(c, list);
  const bool ok = filter && filter(e1, c1);
  if (ok) {
    for (auto& [k, v] : e1.output_) {
      output_[k] = v;
    }
    for (auto& [k, v] : e1.derived_) {
      derived_[k] = v;
    }
    called_.insert(e1.called_.begin(), e1.called_.end());
    MergeInto(action_edits_, e1.action_edits_);
    MergeInto(template_edits_, e1.template_edits_);
    MergeInto(text_edits_, e1.text_edits_);
  }
  return {c1, ok};
}

Context Escaper::EscapeTemplateCall(const Context& c, TemplateNode* n) {
  std::string dname;
  Context out = EscapeTree(c, n->name, n, &dname);
  if (dname != n->name) {
    template_edits_[n] = std::move(dname);
  }
  return out;
}

const Context* Escaper::FindOutput(const std::string& name) const {
  const Escaper* root = this;
  for (const Escaper* e = this; e != nullptr; e = e->parent_) {
    auto it = e->output_.find(name);
    if (it != e->output_.end()) {
      return &it->second;
    }
    root = e;
  }
  if (root->state_ != nullptr) {
    auto it = root->state_->output.find(name);
    if (it != root->state_->output.end()) {
      return &it->second;
    }
  }
  return nullptr;
}

Tree* Escaper::FindDerived(const std::string& name) const {
  for (const Escaper* e = this; e != nullptr; e = e->parent_) {
    auto it = e->derived_.find(name);
    if (it != e->derived_.end()) {
      return it->second.get();
    }
  }
  return nullptr;
}

Tree* Escaper::FindTree(const std::string& name) {
  if (Tree* t = TemplateSetAccess::MutableTree(set_, name)) {
    return t;
  }
  return FindDerived(name);
}

Context Escaper::EscapeTree(const Context& c, const std::string& name, const Node* call,
                            std::string* dname) {
  *dname = Mangle(c, name);
  called_.insert(*dname);
  if (const Context* out = FindOutput(*dname)) {
    return *out;
  }
  Tree* t = FindTree(name);
  EscapeErrorCode code = EscapeErrorCode::kOK;
  std::string problem;
  if (t == nullptr || t->root == nullptr) {
    code = EscapeErrorCode::kNoSuchTemplate;
    problem = "no such template \"" + name + "\"";
  } else if (budget_->depth >= kMaxEscapeDepth) {
    problem = "exceeded maximum template depth (" + std::to_string(kMaxEscapeDepth) +
              ") escaping \"" + name + "\"";
  }
  if (!problem.empty()) {
    Context err = call == nullptr ? ErrorContext(code, std::move(problem))
                                  : ErrorAt(code, *call, call->line, std::move(problem));
    if (code == EscapeErrorCode::kOK) {
      budget_->exceeded = err;
    }
    return err;
  }
  if (*dname != name) {
    Tree* dt = FindTree(*dname);
    if (dt == nullptr) {
      std::shared_ptr<Tree> copy = CloneTree(*t, *dname);
      dt = copy.get();
      derived_[*dname] = std::move(copy);
    }
    t = dt;
  }
  ++budget_->depth;
  Context out = ComputeOutCtx(c, t);
  --budget_->depth;
  return out;
}

Context Escaper::ComputeOutCtx(const Context& c, Tree* t) {
  auto [c1, ok] = EscapeTemplateBody(c, t);
  if (!ok && budget_->exceeded.state != State::kError) {
    // Assume c1 as the output context and look for a fixed point. Go tries
    // this from an error context too, which cannot succeed but may edit
    // the error: loop exits reached again prefix it again.
    auto [c2, ok2] = EscapeTemplateBody(c1, t);
    if (ok2) {
      c1 = c2;
      ok = true;
    }
  }
  if (!ok && c1.state != State::kError) {
    return ErrorContext(EscapeErrorCode::kOutputContext,
                        "cannot compute output context for template " + t->name,
                        NodeLocation(*t, *t->root));
  }
  return c1;
}

std::pair<Context, bool> Escaper::EscapeTemplateBody(const Context& c, Tree* t) {
  const std::string name = t->name;
  Filter filter = [&c, &name](const Escaper& e1, const Context& c1) {
    if (c1.state == State::kError) {
      return false;
    }
    if (e1.called_.count(name) == 0) {
      // Not recursive: c1 is exact.
      return true;
    }
    // Recursive calls assumed c; it holds if the body ends there.
    return c == c1;
  };
  // Recursive calls of t take the assumed output context instead of
  // recurring forever; assuming the input context is right most of the time.
  output_[name] = c;
  const Tree* outer = tree_;
  tree_ = t;
  auto result = EscapeListConditionally(c, t->root.get(), filter);
  tree_ = outer;
  return result;
}

bool HasDoctypePrefix(std::string_view s) {
  static constexpr std::string_view kDoctype = "<!DOCTYPE";
  if (s.size() < kDoctype.size()) {
    return false;
  }
  for (size_t i = 0; i < kDoctype.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
    if (c != kDoctype[i]) {
      return false;
    }
  }
  return true;
}

Context Escaper::EscapeText(Context c, TextNode* n) {
  const std::string_view s = n->text;
  size_t written = 0;
  size_t i = 0;
  std::string b;
  EndTagMemo end_tag;
  while (i != s.size()) {
    Context c1 = c;
    const size_t i1 = i + ContextAfterText(c1, s.substr(i), &end_tag);
    if (c.state == State::kText || c.state == State::kRCDATA) {
      size_t end = i1;
      if (c1.state != c.state) {
        // The '<' that opens the tag or comment stays.
        for (size_t j = end; j > i; --j) {
          if (s[j - 1] == '<') {
            end = j - 1;
            break;
          }
        }
      }
      for (size_t j = i; j < end; ++j) {
        if (s[j] == '<' && !HasDoctypePrefix(s.substr(j))) {
          b.append(s.substr(written, j - written));
          b += "&lt;";
          written = j + 1;
        }
      }
    } else if (IsComment(c.state) && c.delim == Delim::kNone) {
      // Each piece of a removed JS or CSS comment counts as white space; a
      // JS block comment holding a line break as a line break.
      if (c.state == State::kJSBlockCmt) {
        const std::string_view piece = s.substr(written, i1 > written ? i1 - written : 0);
        const bool line_break = piece.find_first_of("\n\r") != std::string_view::npos ||
                                piece.find("\u2028") != std::string_view::npos ||
                                piece.find("\u2029") != std::string_view::npos;
        b += line_break ? '\n' : ' ';
      } else if (c.state == State::kCSSBlockCmt) {
        b += ' ';
      }
      written = i1;
    }
    if (c.state != c1.state && IsComment(c1.state) && c1.delim == Delim::kNone) {
      // Keep the text before the comment's opening marker.
      const size_t cs = i1 - (c1.state == State::kHTMLCmt ? 4 : 2);
      if (cs > written) {
        b.append(s.substr(written, cs - written));
      }
      written = i1;
    }
    if (i == i1 && c.state == c1.state) {
      return ErrorAt(EscapeErrorCode::kOK, *n, n->line,
                     "no progress escaping text in " + ContextString(c));
    }
    c = c1;
    i = i1;
  }
  if (written != 0 && c.state != State::kError) {
    if (!IsComment(c.state) || c.delim != Delim::kNone) {
      b.append(s.substr(written));
    }
    text_edits_[n] = std::move(b);
  }
  return c;
}

void Escaper::Commit() {
  for (auto& [name, tree] : derived_) {
    // Moving the tree keeps its nodes where they are, so the edits below
    // still find them.
    TemplateSetAccess::AddTree(set_, std::make_unique<Tree>(std::move(*tree)));
  }
  derived_.clear();
  // Only the escapers in use join the set's functions.
  uint32_t used = 0;
  for (auto& [n, s] : action_edits_) {
    EnsurePipelineContains(*n->pipe, s);
    for (std::string_view name : s) {
      used |= EscaperBit(name);
    }
    if (n->pipe->cmds.size() > 0) {
      if (const IdentifierNode* id = LeadingIdentifier(*n->pipe->cmds[0])) {
        used |= EscaperBit(id->ident);
      }
    }
  }
  for (size_t i = 0; i < std::size(kAllEscapers); ++i) {
    if ((used & (1u << i)) != 0) {
      escfn::EnsureEscapeFunction(set_, kAllEscapers[i]);
    }
  }
  for (auto& [n, name] : template_edits_) {
    n->name = std::move(name);
  }
  for (auto& [n, text] : text_edits_) {
    n->text = std::move(text);
  }
  if (state_ != nullptr) {
    for (auto& [k, v] : output_) {
      state_->output[k] = v;
    }
  }
  called_.clear();
  action_edits_.clear();
  template_edits_.clear();
  text_edits_.clear();
}

}  // namespace

std::optional<Error> EscapeTemplate(TemplateSet& set, const std::string& name) {
  EscapeState& state = TemplateSetAccess::State(set);
  Budget budget;
  Escaper e(set, nullptr, &budget, &state);
  std::string dname;
  const Context c = e.EscapeTree(Context{}, name, nullptr, &dname);
  if (c.err) {
    c.err->name = name;
    return Error(Error::Phase::kExec, c.err->Message());
  }
  if (c.state != State::kText) {
    EscapeError err;
    err.code = EscapeErrorCode::kEndContext;
    err.name = name;
    err.description = "ends in a non-text context: " + ContextString(c);
    return Error(Error::Phase::kExec, err.Message());
  }
  // Only a successful analysis leaves its results for later ones.
  e.Commit();
  return std::nullopt;
}

}  // namespace gotemplate::html
