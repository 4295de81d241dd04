// Execution of parse trees: walking the nodes, evaluating pipelines, and
// printing values, as Go's text/template executes them.
#include <algorithm>
#include <cstdint>
#include <ostream>

#include "gotemplate/internal/builtins.h"
#include "gotemplate/internal/format.h"
#include "gotemplate/internal/html/escape.h"
#include "gotemplate/internal/stack_guard.h"
#include "gotemplate/internal/strconv.h"
#include "gotemplate/template.h"

namespace gotemplate {

namespace {

// Thrown by Errorf and caught in TemplateSet::Execute, so a single throw leaves a recursive walk
// of any depth. Nothing restores the variable stack or the saved template fields on the way out;
// they die with the State object, which serves one execution.
struct ExecFailure {
  std::string message;
  std::string source;  // where the message names a line
  int line = 0;
};

// What a walked node tells its parent. Anything but kNormal makes lists and branches return at
// once, until a range whose body it came from consumes it.
enum class Flow { kNormal, kBreak, kContinue };

// One slot of the variable stack. The name is a view, so the parse tree that holds the identifier
// must outlive the slot; "$" is a literal.
struct Variable {
  std::string_view name;
  Value value;
};

// One execution of one template and those it calls. Walk moves through the statements, the Eval
// methods compute values, and both keep node_ at the node being worked on so that an error can
// name its place. Output is appended as the walk goes, so text written before a failure stays in
// the caller's string.
class State {
 public:
  State(TemplateSet& set, std::string& out) : set_(set), out_(out) {}

  void Run(const Tree* tree, const Value& root) {
    tmpl_ = tree;
    // A nil root is no value at all.
    Value dot = root.kind() == Kind::kNil ? Value::NoValue() : root;
    // The root is a direct value here, not one read from an "any" slot; the flag would otherwise
    // change the type named in field errors.
    dot.set_held_in_interface(false);
    // "$" is the bottom slot, found by the same lookup as other variables.
    vars_.push_back({"$", dot});
    Walk(dot, *tree->root);
  }

 private:
  // Error paths build their messages in a separate frame, keeping the
  // frames of the recursive walk small.
  template <class F>
  [[noreturn, gnu::noinline, gnu::cold]] void Fail(const F& message) {
    // The text is built by a callable, so the cost of NodeString and string joins is paid only on
    // failure.
    Errorf(message());
  }

  [[noreturn, gnu::noinline, gnu::cold]] void Errorf(const std::string& message) {
    std::string text = "template: ";
    std::string source;
    int line = 0;
    if (node_ == nullptr || tmpl_->text == nullptr) {
      text += tmpl_->name;
      text += ": ";
    } else {
      const std::string& src = *tmpl_->text;
      size_t pos = std::min(static_cast<size_t>(node_->pos), src.size());
      size_t nl = src.rfind('\n', pos == 0 ? 0 : pos - 1);
      size_t col = pos;
      if (pos > 0 && nl != std::string::npos) {
        col = pos - (nl + 1);
      }
      line = 1 + static_cast<int>(std::count(src.begin(), src.begin() + pos, '\n'));
      source = tmpl_->parse_name;
      text += tmpl_->parse_name + ":" + std::to_string(line) + ":" + std::to_string(col) +
              ": executing " + Quote(tmpl_->name) + " at <" + NodeString(*node_) + ">: ";
    }
    text += message;
    throw ExecFailure{std::move(text), std::move(source), line};
  }

  // Called where nesting can grow: branches, ranges, template calls and parenthesized pipelines.
  // Running out of stack then becomes an ordinary template error instead of a crash of the
  // process.
  void CheckStack() {
    if (StackRunningLow()) {
      // Template calls are what nests without bound: blame the innermost
      // one, where Go reports its depth limit.
      if (call_ != nullptr) {
        // Node and tree must change together: the node's offset is only meaningful in the text of
        // the template that contains the call.
        node_ = call_;
        tmpl_ = call_tree_;
      }
      Fail([&] { return std::string("template nesting too deep for the stack"); });
    }
  }

  // Runs one statement and reports how it ended. Only if, with, range and lists can pass on a
  // break or continue from inside them; actions and template calls end normally or throw.
  Flow Walk(const Value& dot, const Node& node) {
    node_ = &node;
    switch (node.type) {
      case NodeType::kAction:
        WalkAction(dot, node);
        return Flow::kNormal;
      case NodeType::kList:
        for (const NodePtr& n : node.As<ListNode>()->nodes) {
          Flow f = Walk(dot, *n);
          // The remaining siblings are skipped, which is how the text after a break or continue is
          // left out.
          if (f != Flow::kNormal) {
            return f;
          }
        }
        return Flow::kNormal;
      case NodeType::kText:
        out_ += node.As<TextNode>()->text;
        return Flow::kNormal;
      case NodeType::kIf:
      case NodeType::kWith:
        return WalkIfOrWith(dot, *node.As<BranchNode>());
      case NodeType::kRange:
        return WalkRange(dot, *node.As<BranchNode>());
      case NodeType::kTemplate:
        WalkTemplate(dot, *node.As<TemplateNode>());
        return Flow::kNormal;
      case NodeType::kBreak:
        return Flow::kBreak;
      case NodeType::kContinue:
        return Flow::kContinue;
      case NodeType::kComment:
        return Flow::kNormal;
      default:
        Fail([&] { return std::string("unknown node: " + NodeString(node)); });
    }
  }

  [[gnu::noinline]] void WalkAction(const Value& dot, const Node& node) {
    const PipeNode& pipe = *node.As<ActionNode>()->pipe;
    Value val = EvalPipeline(dot, &pipe);
    // A pipeline that declares or assigns a variable prints nothing: {{$x := 1}} only stores,
    // {{1}} prints.
    if (pipe.decl.empty()) {
      PrintValue(node, val);
    }
  }

  [[gnu::noinline]] Flow WalkIfOrWith(const Value& dot, const BranchNode& n) {
    CheckStack();
    // The mark is taken before the pipeline runs, so a variable declared in the condition is
    // visible in both branches and gone after the end.
    size_t mark = vars_.size();
    Value val = EvalPipeline(dot, n.pipe.get());
    Flow f = Flow::kNormal;
    if (val.Truth()) {
      // Only the taken branch of "with" sees the tested value as dot; the else branch keeps the
      // outer dot, as both branches of "if" do.
      f = Walk(n.type == NodeType::kWith ? val : dot, *n.list);
    } else if (n.else_list != nullptr) {
      f = Walk(dot, *n.else_list);
    }
    vars_.resize(mark);
    return f;
  }

  // Runs one iteration; returns false when the loop must stop.
  [[gnu::noinline]] bool Iterate(const BranchNode& r, const Value& index, const Value& elem,
                                 size_t mark) {
    const PipeNode& pipe = *r.pipe;
    if (!pipe.decl.empty()) {
      if (pipe.is_assign) {
        // With two variables the first takes the index or key and the second the element; a single
        // variable takes the element.
        if (pipe.decl.size() > 1) {
          SetVar(pipe.decl[0]->ident[0], index);
          SetVar(pipe.decl[1]->ident[0], elem);
        } else {
          SetVar(pipe.decl[0]->ident[0], elem);
        }
      } else {
        // EvalPipeline has already pushed the declared variables in order, and the stack is back
        // at mark at the start of each iteration. The element is therefore on top and the index
        // just below it, so the slots can be written without a lookup by name.
        vars_[vars_.size() - 1].value = elem;
        if (pipe.decl.size() > 1) {
          vars_[vars_.size() - 2].value = index;
        }
      }
    }
    Flow f = Walk(elem, *r.list);
    // Variables declared in the body go away here, while those of the range clause, which lie
    // below mark, stay for the next iteration.
    vars_.resize(mark);
    // A continue has already cut the body short, so it counts as a normal end; only a break stops
    // the loop.
    return f != Flow::kBreak;
  }

  [[gnu::noinline]] Flow WalkRange(const Value& dot, const BranchNode& r) {
    CheckStack();
    node_ = &r;
    // Two marks are kept: the outer one lies below the range clause's variables and is restored at
    // the end, the later one lies above them and is restored after each iteration.
    size_t outer_mark = vars_.size();
    Value val = EvalPipeline(dot, r.pipe.get());
    size_t mark = vars_.size();
    // Stays false for an empty collection, nil or no value, and then the else list runs. A loop
    // left by break has still run, so its else list is skipped.
    bool ran = false;
    switch (val.kind()) {
      case Kind::kList: {
        const auto& list = val.list();
        for (size_t i = 0; i < list.size(); ++i) {
          ran = true;
          if (!Iterate(r, Value(static_cast<int>(i)), list[i], mark)) {
            break;
          }
        }
        break;
      }
      case Kind::kStringList: {
        const auto& list = val.string_list();
        for (size_t i = 0; i < list.size(); ++i) {
          ran = true;
          if (!Iterate(r, Value(static_cast<int>(i)), Value(list[i]), mark)) {
            break;
          }
        }
        break;
      }
      case Kind::kBytes: {
        const std::string& bytes = val.string_value();
        for (size_t i = 0; i < bytes.size(); ++i) {
          ran = true;
          if (!Iterate(r, Value(static_cast<int>(i)), Value::Uint8(static_cast<uint8_t>(bytes[i])),
                       mark)) {
            break;
          }
        }
        break;
      }
      case Kind::kMap:
        for (const auto& [key, value] : val.map()) {
          ran = true;
          if (!Iterate(r, Value(key), value, mark)) {
            break;
          }
        }
        break;
      case Kind::kStringMap:
        for (const auto& [key, value] : val.string_map()) {
          ran = true;
          if (!Iterate(r, Value(key), Value(value), mark)) {
            break;
          }
        }
        break;
      case Kind::kNoValue:
      case Kind::kNil:
        // Nil and missing values count as empty collections rather than errors.
        break;
      default:
        // Go blames the last node the pipeline evaluated.
        Fail([&] { return std::string("range can't iterate over " + Sprint(std::span(&val, 1))); });
    }
    Flow f = Flow::kNormal;
    if (!ran && r.else_list != nullptr) {
      f = Walk(dot, *r.else_list);
      if (f != Flow::kNormal) {
        // break/continue in an else list belong to an enclosing range.
        vars_.resize(outer_mark);
        return f;
      }
    }
    vars_.resize(outer_mark);
    return Flow::kNormal;
  }

  [[gnu::noinline]] void WalkTemplate(const Value& dot, const TemplateNode& t) {
    node_ = &t;
    const Tree* tmpl = set_.Lookup(t.name);
    if (tmpl == nullptr || tmpl->root == nullptr) {
      Fail([&] { return std::string("template " + Quote(t.name) + " not defined"); });
    }
    // The outermost template runs at depth 0, so exactly kMaxExecDepth nested calls are allowed
    // and the next one fails.
    if (depth_ >= TemplateSet::kMaxExecDepth) {
      Fail([&] {
        return std::string("exceeded maximum template depth (" +
                           std::to_string(TemplateSet::kMaxExecDepth) + ")");
      });
    }
    CheckStack();
    // The argument is computed before any field is switched, so its variables are looked up in the
    // caller and its errors point into the caller's text.
    Value new_dot = EvalPipeline(dot, t.pipe.get());
    // The called template sees only its own $.
    const Tree* saved_tmpl = tmpl_;
    const TemplateNode* saved_call = call_;
    const Tree* saved_call_tree = call_tree_;
    size_t saved_base = var_base_;
    size_t mark = vars_.size();
    // Raising the base hides the caller's variables from lookup without copying the stack; the new
    // "$" is the first slot the called template can see.
    var_base_ = mark;
    vars_.push_back({"$", new_dot});
    ++depth_;
    call_ = &t;
    // The tree paired with call_ is the caller's, because that is where the {{template}} node
    // stands.
    call_tree_ = saved_tmpl;
    tmpl_ = tmpl;
    // The returned Flow is dropped, so a break or continue does not cross a template call into the
    // caller's loop.
    Walk(new_dot, *tmpl->root);
    tmpl_ = saved_tmpl;
    call_ = saved_call;
    call_tree_ = saved_call_tree;
    --depth_;
    vars_.resize(mark);
    var_base_ = saved_base;
  }

  // Runs the commands from left to right, each result becoming the last argument of the next. A
  // missing pipeline, as in a template call without an argument, gives no value. Variables are
  // stored only after the last command, so in $x := $x the right side still finds the earlier $x.
  Value EvalPipeline(const Value& dot, const PipeNode* pipe) {
    if (pipe == nullptr) {
      return Value::NoValue();
    }
    node_ = pipe;
    Value value;
    // A separate flag is needed because a first command may produce no value, and that must still
    // be passed on as an argument. The pointer handed to EvalCommand is to `value` itself, which
    // is overwritten only once the call has returned.
    bool has_final = false;
    for (const auto& cmd : pipe->cmds) {
      value = EvalCommand(dot, *cmd, has_final ? &value : nullptr);
      has_final = true;
      // A value held in an "any" slot leaves it once it is a result; a nil
      // becomes no value.
      if (value.kind() == Kind::kNil) {
        value = Value::NoValue();
      }
      value.set_held_in_interface(false);
    }
    for (const auto& var : pipe->decl) {
      if (pipe->is_assign) {
        // Assignment changes a slot that already exists, perhaps in an outer block, and so lasts
        // beyond this one; a declaration pushes a new slot that the enclosing block drops.
        SetVar(var->ident[0], value);
      } else {
        vars_.push_back({var->ident[0], value});
      }
    }
    return value;
  }

  void NotAFunction(const std::vector<NodePtr>& args, const Value* final) {
    // args[0] is the operand itself, so only a size above 1 means written arguments; a piped value
    // counts as one too.
    if (args.size() > 1 || final != nullptr) {
      Fail([&] {
        return std::string("can't give argument to non-function " + NodeString(*args[0]));
      });
    }
  }

  // Evaluates one command by the type of its first word. Fields, chains, variables and functions
  // receive the arguments and judge them themselves; for a parenthesized pipeline or a constant,
  // any argument is an error.
  Value EvalCommand(const Value& dot, const CommandNode& cmd, const Value* final) {
    const Node& first = *cmd.args[0];
    switch (first.type) {
      case NodeType::kField:
        return EvalFieldNode(dot, *first.As<FieldNode>(), cmd.args, final);
      case NodeType::kChain:
        return EvalChainNode(dot, *first.As<ChainNode>(), cmd.args, final);
      case NodeType::kIdentifier:
        return EvalFunction(dot, *first.As<IdentifierNode>(), cmd, cmd.args, final);
      case NodeType::kPipe:
        NotAFunction(cmd.args, final);
        CheckStack();
        return EvalPipeline(dot, first.As<PipeNode>());
      case NodeType::kVariable:
        return EvalVariableNode(dot, *first.As<VariableNode>(), cmd.args, final);
      default:
        break;
    }
    node_ = &first;
    NotAFunction(cmd.args, final);
    switch (first.type) {
      case NodeType::kBool:
        return Value(first.As<BoolNode>()->value);
      case NodeType::kDot:
        return dot;
      case NodeType::kNil:
        Fail([&] { return std::string("nil is not a command"); });
      case NodeType::kNumber:
        return IdealConstant(*first.As<NumberNode>());
      case NodeType::kString:
        return first.As<StringNode>()->value;
      default:
        Fail([&] { return std::string("can't evaluate command " + Quote(NodeString(first))); });
    }
  }

  const Value& IdealConstant(const NumberNode& n) {
    node_ = &n;
    // A number node without a value marks a constant that does not fit an int; this is reported
    // when the constant is used, not before.
    if (n.value.is_no_value()) {
      Fail([&] { return std::string(n.text + " overflows int"); });
    }
    return n.value;
  }

  Value EvalFieldNode(const Value& dot, const FieldNode& field, const std::vector<NodePtr>& args,
                      const Value* final) {
    node_ = &field;
    return EvalFieldChain(dot, dot, field.ident, 0, args, final);
  }

  Value EvalChainNode(const Value& dot, const ChainNode& chain, const std::vector<NodePtr>& args,
                      const Value* final) {
    node_ = &chain;
    if (chain.field.empty()) {
      Fail([&] { return std::string("internal error: no fields in evalChainNode"); });
    }
    if (chain.node->type == NodeType::kNil) {
      Fail([&] { return std::string("indirection through explicit nil in " + NodeString(chain)); });
    }
    // The receiver is evaluated as an operand of its own, without arguments; those of the command
    // belong to the last field of the chain.
    Value receiver = EvalArgValue(dot, *chain.node);
    return EvalFieldChain(dot, receiver, chain.field, 0, args, final);
  }

  Value EvalVariableNode(const Value& dot, const VariableNode& v, const std::vector<NodePtr>* args,
                         const Value* final) {
    node_ = &v;
    // The reference points into vars_, which a push could move. EvalFieldChain only reads fields
    // and never pushes, so it holds until the return.
    const Value& value = VarValue(v.ident[0]);
    if (v.ident.size() == 1) {
      // A null pointer means the variable stands as an argument of another command, where there is
      // no argument list to check.
      if (args != nullptr) {
        NotAFunction(*args, final);
      }
      return value;
    }
    static const std::vector<NodePtr> kNoArgs;
    // ident[0] is the variable's name, so fields start at 1: for $x.A.B the list is "$x", "A",
    // "B".
    return EvalFieldChain(dot, value, v.ident, 1, args != nullptr ? *args : kNoArgs, final);
  }
  Value EvalVariableNode(const Value& dot, const VariableNode& v, const std::vector<NodePtr>& args,
                         const Value* final) {
    return EvalVariableNode(dot, v, &args, final);
  }

  Value EvalFieldChain(const Value& dot, const Value& receiver,
                       const std::vector<std::string>& ident, size_t from,
                       const std::vector<NodePtr>& args, const Value* final) {
    // Applies the names from `from` on, each to the result of the one before. Arguments count only
    // for the last name, so has_args is false for the others. The caller must leave at least one
    // name at or after `from`.
    size_t n = ident.size();
    if (from + 1 == n) {
      return EvalField(ident[n - 1], args.size() > 1 || final != nullptr, receiver);
    }
    Value current = EvalField(ident[from], false, receiver);
    for (size_t i = from + 1; i + 1 < n; ++i) {
      current = EvalField(ident[i], false, current);
    }
    return EvalField(ident[n - 1], args.size() > 1 || final != nullptr, current);
  }

  Value EvalField(const std::string& name, bool has_args, const Value& receiver) {
    // Errors blame the node evaluated last (the receiver's), as in Go.
    switch (receiver.kind()) {
      case Kind::kNoValue:
        // No value passes through, so in .a.b a missing map key "a" makes the whole chain no
        // value. A nil that is actually stored under "a" fails instead.
        return Value::NoValue();
      case Kind::kNil:
        Fail([&] { return std::string("nil pointer evaluating interface {}." + name); });
      case Kind::kRecord: {
        const Value* field = receiver.FindField(name);
        if (field != nullptr) {
          if (has_args) {
            Fail([&] {
              return std::string(name + " has arguments but cannot be invoked as function");
            });
          }
          return *field;
        }
        // Unlike a missing map key, an unknown record field is an error; it falls out of the
        // switch to the failure at the end.
        break;
      }
      case Kind::kMap: {
        if (has_args) {
          Fail([&] { return std::string(name + " is not a method but has arguments"); });
        }
        auto it = receiver.map().find(name);
        return it == receiver.map().end() ? Value::NoValue() : it->second;
      }
      case Kind::kStringMap: {
        if (has_args) {
          Fail([&] { return std::string(name + " is not a method but has arguments"); });
        }
        auto it = receiver.string_map().find(name);
        return it == receiver.string_map().end() ? Value::NoValue() : Value(it->second);
      }
      default:
        break;
    }
    Fail([&] {
      return std::string("can't evaluate field " + name + " in type " +
                         (receiver.held_in_interface() ? "interface {}" : receiver.TypeName()));
    });
  }

  Value EvalFunction(const Value& dot, const IdentifierNode& id, const Node& cmd,
                     const std::vector<NodePtr>& args, const Value* final) {
    node_ = &id;
    const std::string& name = id.ident;
    // Registered functions are looked up first, so one that shares a builtin's name replaces it in
    // this set.
    if (const Function* fn = set_.FindFunction(name)) {
      return CallRegistered(dot, *fn, name, cmd, args, final);
    }
    const BuiltinInfo* builtin = FindBuiltin(name);
    if (builtin == nullptr) {
      Fail([&] { return std::string(Quote(name) + " is not a defined function"); });
    }
    return CallBuiltinNode(dot, *builtin, cmd, args, final);
  }

  // The argument count rule of Go's evalCall; `given` excludes the name.
  void CheckArgCount(const std::string& name, int fixed, bool variadic, size_t given,
                     const Value* final) {
    // A piped value fills a parameter like a written one: for a function of two, one written and
    // one piped argument pass.
    size_t num_in = given + (final != nullptr ? 1 : 0);
    if (variadic) {
      if (num_in < static_cast<size_t>(fixed)) {
        Fail([&] {
          return std::string("wrong number of args for " + name + ": want at least " +
                             std::to_string(fixed) + " got " + std::to_string(given));
        });
      }
    } else if (num_in != static_cast<size_t>(fixed)) {
      Fail([&] {
        return std::string("wrong number of args for " + name + ": want " + std::to_string(fixed) +
                           " got " + std::to_string(num_in));
      });
    }
  }

  Value CallRegistered(const Value& dot, const Function& fn, const std::string& name,
                       const Node& cmd, const std::vector<NodePtr>& args, const Value* final) {
    // `args` holds the function's name first; it is empty for a function
    // named as an argument of another command.
    size_t given = args.empty() ? 0 : args.size() - 1;
    size_t count = given + (final != nullptr ? 1 : 0);
    // Up to four arguments live in the frame, and only longer lists allocate. The span passed on
    // covers `count` entries in either case.
    Value small[4];
    std::vector<Value> large;
    Value* argv = small;
    if (count > 4) {
      large.resize(count);
      argv = large.data();
    }
    for (size_t i = 1; i < args.size(); ++i) {
      argv[i - 1] = EvalArgAny(dot, *args[i]);
    }
    if (final != nullptr) {
      // The piped value is always the last argument. No value turns into nil here, the same as
      // EvalArgAny does for written arguments.
      argv[count - 1] = final->is_nil_like() ? Value::Nil() : *final;
    }
    FuncResult r = fn(std::span<const Value>(argv, count));
    if (r.failed) {
      // Evaluating the arguments has moved node_, so it is set back and the error names the whole
      // command.
      node_ = &cmd;
      Fail([&] { return std::string("error calling " + name + ": " + r.error); });
    }
    return std::move(r.value);
  }

  Value CallBuiltinNode(const Value& dot, const BuiltinInfo& b, const Node& cmd,
                        const std::vector<NodePtr>& args, const Value* final) {
    const std::string name(b.name);
    size_t given = args.empty() ? 0 : args.size() - 1;
    CheckArgCount(name, b.fixed, b.variadic, given, final);
    if (b.id == Builtin::kAnd || b.id == Builtin::kOr) {
      // and/or stop at the first operand that decides the result.
      bool is_or = b.id == Builtin::kOr;
      // For "or" a true operand decides and for "and" a false one; the operands after it are never
      // evaluated, so errors in them do not show. In {{and false .X}} the field is not read. If
      // none decides, the result is the last operand, and a piped value, being last, is returned
      // without a test.
      Value v;
      for (size_t i = 1; i < args.size(); ++i) {
        v = EvalArgValue(dot, *args[i]);
        if (v.Truth() == is_or) {
          return v;
        }
      }
      if (final != nullptr) {
        v = *final;
      }
      return v;
    }
    Value small[4];
    std::vector<Value> large;
    size_t count = given + (final != nullptr ? 1 : 0);
    Value* argv = small;
    if (count > 4) {
      large.resize(count);
      argv = large.data();
    }
    for (size_t i = 1; i < args.size(); ++i) {
      const Node& arg = *args[i];
      // The builtin's argument kind picks the evaluator: kValue keeps no value distinct from nil,
      // kStringThenAny demands a string first, and other arguments turn missing into nil.
      if (b.args == ArgKind::kValue) {
        argv[i - 1] = EvalArgValue(dot, arg);
      } else if (b.args == ArgKind::kStringThenAny && i == 1) {
        argv[i - 1] = EvalArgString(dot, arg);
      } else {
        argv[i - 1] = EvalArgAny(dot, arg);
      }
    }
    if (final != nullptr) {
      // When nothing is written, the piped value is the first argument and so must itself be the
      // format string.
      if (b.args == ArgKind::kStringThenAny && given == 0) {
        argv[given] = ValidateString(*final);
      } else if (b.args == ArgKind::kValue) {
        argv[given] = *final;
      } else {
        argv[given] = final->is_nil_like() ? Value::Nil() : *final;
      }
    }
    Value result;
    std::string error;
    if (!CallBuiltin(b.id, std::span<const Value>(argv, count), &result, &error)) {
      node_ = &cmd;
      Fail([&] { return std::string("error calling " + name + ": " + error); });
    }
    return result;
  }

  // An argument for a parameter of Go type reflect.Value: nil and missing
  // stay apart, constants take their natural type.
  Value EvalArgValue(const Value& dot, const Node& n) {
    // Evaluates an operand inside a command. Functions, fields and chains get an empty argument
    // list, since a bare name in this position cannot carry arguments; parentheses are needed to
    // call with some.
    node_ = &n;
    switch (n.type) {
      case NodeType::kDot:
        return dot;
      case NodeType::kNil:
        return Value::NoValue();
      case NodeType::kField: {
        static const std::vector<NodePtr> kNoArgs;
        return EvalFieldNode(dot, *n.As<FieldNode>(), kNoArgs, nullptr);
      }
      case NodeType::kVariable:
        return EvalVariableNode(dot, *n.As<VariableNode>(), nullptr, nullptr);
      case NodeType::kPipe:
        CheckStack();
        return EvalPipeline(dot, n.As<PipeNode>());
      case NodeType::kIdentifier: {
        static const std::vector<NodePtr> kNoArgs;
        return EvalFunction(dot, *n.As<IdentifierNode>(), n, kNoArgs, nullptr);
      }
      case NodeType::kChain: {
        static const std::vector<NodePtr> kNoArgs;
        return EvalChainNode(dot, *n.As<ChainNode>(), kNoArgs, nullptr);
      }
      case NodeType::kBool:
        return Value(n.As<BoolNode>()->value);
      case NodeType::kNumber:
        return IdealConstant(*n.As<NumberNode>());
      case NodeType::kString:
        return n.As<StringNode>()->value;
      default:
        Fail([&] {
          return std::string("can't handle assignment of " + NodeString(n) +
                             " to empty interface argument");
        });
    }
  }

  // An argument for a parameter of Go type "any": nil and missing are nil.
  Value EvalArgAny(const Value& dot, const Node& n) {
    if (n.type == NodeType::kNil) {
      node_ = &n;
      return Value::Nil();
    }
    Value v = EvalArgValue(dot, n);
    // No value becomes nil for an "any" parameter. The literal nil is handled above, so that it is
    // still recorded as the current node.
    if (v.kind() == Kind::kNoValue) {
      return Value::Nil();
    }
    return v;
  }

  Value ValidateString(const Value& v) {
    if (v.kind() == Kind::kString) {
      return v;
    }
    if (v.kind() == Kind::kNoValue) {
      Fail([&] { return std::string("invalid value; expected string"); });
    }
    Fail([&] {
      return std::string("wrong type for value; expected string; got " +
                         (v.kind() == Kind::kNil ? std::string("interface {}") : v.TypeName()));
    });
  }

  // printf's format: a string parameter.
  Value EvalArgString(const Value& dot, const Node& n) {
    node_ = &n;
    switch (n.type) {
      case NodeType::kString:
        return n.As<StringNode>()->value;
      case NodeType::kNil:
        Fail([&] { return std::string("cannot assign nil to string"); });
      case NodeType::kBool:
      case NodeType::kNumber:
        // Literals of the wrong type are refused by their node type, so the message can quote them
        // as written; other operands are judged after evaluation by ValidateString.
        Fail([&] { return std::string("expected string; found " + NodeString(n)); });
      default:
        return ValidateString(EvalArgValue(dot, n));
    }
  }

  const Value& VarValue(std::string_view name) {
    // The search runs from the top, so an inner declaration hides an outer one, and stops at
    // var_base_, so a called template cannot reach its caller's variables. Counting one past the
    // slot keeps the unsigned index from wrapping below zero.
    for (size_t i = vars_.size(); i > var_base_; --i) {
      if (vars_[i - 1].name == name) {
        return vars_[i - 1].value;
      }
    }
    Fail([&] { return std::string("undefined variable: " + std::string(name)); });
  }

  void SetVar(std::string_view name, const Value& value) {
    for (size_t i = vars_.size(); i > var_base_; --i) {
      if (vars_[i - 1].name == name) {
        vars_[i - 1].value = value;
        return;
      }
    }
    Fail([&] { return std::string("undefined variable: " + std::string(name)); });
  }

  void PrintValue(const Node& n, const Value& v) {
    node_ = &n;
    if (v.kind() == Kind::kString) {
      out_ += v.string_value();
      return;
    }
    AppendValue(out_, v);
  }

  TemplateSet& set_;
  std::string& out_;
  // Template whose text the offsets of node_ refer to; the two must always be changed to match.
  const Tree* tmpl_ = nullptr;
  // The node begun last, used only for error texts. It is not restored after a nested evaluation,
  // so code that wants to blame an outer node sets it again before failing.
  const Node* node_ = nullptr;
  // The innermost {{template}} call being executed, and its template.
  const TemplateNode* call_ = nullptr;
  // Null, like call_, while the outermost template runs.
  const Tree* call_tree_ = nullptr;
  // One stack for all scopes of all active templates. Blocks record its size on entry and cut it
  // back on exit.
  std::vector<Variable> vars_;
  // Index of the running template's "$"; lookups do not go below it.
  size_t var_base_ = 0;
  int depth_ = 0;
};

}  // namespace

std::optional<Error> TemplateSet::Execute(std::string_view name, const Value& root,
                                          std::string& out) {
  // In HTML mode, escapes the template on first use, then runs it. On failure `out` keeps whatever
  // was appended before the error. Only ExecFailure is turned into an Error; other exceptions pass
  // through.
  std::string key(name);
  if (mode_ == Mode::kHtml) {
    // Success and failure are both remembered by name, so escaping runs once per template and a
    // failed one returns the same error on later calls.
    auto it = escaped_.find(key);
    if (it == escaped_.end()) {
      std::optional<Error> err = html::EscapeTemplate(*this, key);
      // Keeps the message but reports the failure as one of execution, because that is the step
      // the caller asked for.
      if (err) {
        err = Error(Error::Phase::kExec, err->message());
      }
      it = escaped_.emplace(key, std::move(err)).first;
    }
    if (it->second) {
      return it->second;
    }
  }
  // The lookup follows the escaping, which is handed the whole set, so no tree pointer from before
  // it is used.
  const Tree* tree = Lookup(key);
  if (tree == nullptr) {
    return Error(Error::Phase::kExec,
                 "template: no template " + Quote(key) + " associated with template set");
  }
  if (tree->root == nullptr) {
    return Error(Error::Phase::kExec,
                 "template: " + key + ": " + Quote(key) + " is an incomplete or empty template");
  }
  try {
    State state(*this, out);
    state.Run(tree, root);
  } catch (ExecFailure& f) {
    return Error(Error::Phase::kExec, std::move(f.message), std::move(f.source), f.line);
  }
  return std::nullopt;
}

std::optional<Error> TemplateSet::Execute(std::string_view name, const Value& root,
                                          std::ostream& out) {
  // The text is collected in memory and written in one go, also when execution failed, so the
  // stream receives the same partial output that the string form leaves.
  std::string buffer;
  std::optional<Error> err = Execute(name, root, buffer);
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  return err;
}

}  // namespace gotemplate
