/*
 * Turns the tokens of one template text into trees by recursive descent: lists hold text and
 * actions, actions hold pipelines, pipelines hold commands, commands hold operands. ParseText
 * copies the text and runs a Parser, whose top loop handles definitions itself and passes
 * everything else down that chain. The levels share a three-token look-ahead, a stack of
 * unfinished nodes and a stack of variable names, so each must leave these as its caller expects.
 * A failure at any depth is an exception that the top loop turns into an error result without
 * trees.
 */
#include "gotemplate/internal/parser.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <unordered_map>

#include "gotemplate/internal/lexer.h"
#include "gotemplate/internal/stack_guard.h"
#include "gotemplate/internal/strconv.h"
#include "gotemplate/internal/unquote.h"

namespace gotemplate {

namespace {

// Thrown by Errorf and caught in Run, so the functions in between need no error returns; what they
// left half done is discarded with the Parser.
struct ParseFailure {
  std::string message;
  int line = 0;
};

// What textOrAction produced: a node, or the {{end}} / {{else}} that closes
// the list being parsed.
struct Item {
  enum class Kind { kNode, kEnd, kElse } kind = Kind::kNode;
  // Null when `kind` is kEnd or kElse, so callers test `kind` before storing it.
  NodePtr node;
  int pos = 0;
};

// Yields one more part than there are dots: "$x.A" gives "$x" and "A", and an empty string gives
// one empty part. The result is thus never empty, which lets UseVar read ident[0].
std::vector<std::string> SplitDots(std::string_view s) {
  std::vector<std::string> parts;
  parts.reserve(static_cast<size_t>(std::count(s.begin(), s.end(), '.')) + 1);
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ContainsAny(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

class Parser {
 public:
  // Keeps references to `name` and `has_function`, so both must outlive the parser. The lexer is
  // built from *text_ because the parameter has been moved from by then; this works because text_
  // is declared before lex_.
  Parser(const std::string& name, std::shared_ptr<const std::string> text,
         const std::function<bool(std::string_view)>& has_function)
      : name_(name),
        text_(std::move(text)),
        has_function_(has_function),
        lex_(*text_, !has_function("break"), !has_function("continue")) {}

  // The tree for the text itself is added last, after its defines and blocks, so a definition of
  // the same name is already there when Add sees it.
  ParseResult Run() {
    ParseResult result;
    try {
      vars_ = {"$"};
      auto root = std::make_unique<ListNode>(Peek().pos, Peek().line);
      const size_t mark = pending_.size();
      while (Peek().type != TokenType::kEOF) {
        if (Peek().type == TokenType::kLeftDelim) {
          Token delim = Next();
          // Tells a definition from other actions by the token behind the delimiter. Definitions
          // are accepted at this level alone: Action has no case for kDefine, so a nested one ends
          // as an unexpected token.
          if (NextNonSpace().type == TokenType::kDefine) {
            ParseDefinition();
            continue;
          }
          // token_[0] still holds the token just read, so the delimiter comes back first and that
          // token second. Spaces between them are gone, which is harmless because Action skips
          // them anyway.
          Backup2(delim);
        }
        Item item = TextOrAction();
        if (item.kind == Item::Kind::kEnd) {
          Errorf("unexpected {{end}}");
        }
        if (item.kind == Item::Kind::kElse) {
          Errorf("unexpected {{else}}");
        }
        pending_.push_back(std::move(item.node));
      }
      TakePending(mark, root->nodes);
      Add(NewTree(name_, std::move(root)));
      result.trees = std::move(trees_);
    } catch (ParseFailure& f) {
      result.error = std::move(f.message);
      result.error_line = f.line;
      result.trees.clear();
    }
    return result;
  }

 private:
  // Token stream with three tokens of look-ahead, as Go's parser has.
  Token Next() {
    // Buffered tokens come back from the highest slot down. With peek_count_ at 2 this returns
    // token_[1], then token_[0], and then lexes again.
    if (peek_count_ > 0) {
      --peek_count_;
    } else {
      token_[0] = lex_.Next();
    }
    return token_[peek_count_];
  }
  void Backup() { ++peek_count_; }
  // Expects the token that follows `t1` to be in token_[0] already.
  void Backup2(Token t1) {
    token_[1] = t1;
    peek_count_ = 2;
  }
  // Replays `t2`, then `t1`, then token_[0]: the parameters are in reading order, the slots in
  // reverse.
  void Backup3(Token t2, Token t1) {
    token_[1] = t1;
    token_[2] = t2;
    peek_count_ = 3;
  }
  // Returns a reference into token_, so copy the token if it is needed past the next read.
  const Token& Peek() {
    if (peek_count_ > 0) {
      return token_[peek_count_ - 1];
    }
    peek_count_ = 1;
    token_[0] = lex_.Next();
    return token_[0];
  }
  Token NextNonSpace() {
    Token t;
    do {
      t = Next();
    } while (t.type == TokenType::kSpace);
    return t;
  }
  // Drops the spaces before the token for good. Code that cares whether a space was there has to
  // call Peek first, as Operand and Pipeline do.
  Token PeekNonSpace() {
    Token t = NextNonSpace();
    Backup();
    return t;
  }

  // Moves the nodes pending above `mark` into `to`, allocated at its final
  // size.
  void TakePending(size_t mark, std::vector<NodePtr>& to) {
    // Nested lists and commands have taken their own nodes by now, so everything from `mark` up
    // belongs to the caller. Erasing the moved-from pointers brings the stack back to its height
    // at the mark.
    const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(mark);
    to.assign(std::make_move_iterator(first), std::make_move_iterator(pending_.end()));
    pending_.erase(first, pending_.end());
  }

  // Reports the line of token_[0], the newest token lexed, even when older ones have been backed
  // up.
  [[noreturn]] void Errorf(const std::string& message) {
    throw ParseFailure{"template: " + name_ + ":" + std::to_string(token_[0].line) + ": " + message,
                       token_[0].line};
  }

  // For a lexer error the lexer's own message is reported and `context` is ignored.
  [[noreturn]] void Unexpected(const Token& token, std::string_view context) {
    if (token.type == TokenType::kError) {
      std::string extra;
      // The starting line is added only when it differs from the line of the error token.
      if (action_line_ != 0 && action_line_ != token.line) {
        extra = " in action started at " + name_ + ":" + std::to_string(action_line_);
        if (token.text.ends_with(" action")) {
          // Avoids saying "action" twice: a message ending in " action" gets " started at t:3",
          // others get " in action started at t:3".
          extra = extra.substr(std::string_view(" in action").size());
        }
      }
      Errorf(std::string(token.text) + extra);
    }
    Errorf("unexpected " + DescribeToken(token) + " in " + std::string(context));
  }

  Token Expect(TokenType type, std::string_view context) {
    Token t = NextNonSpace();
    if (t.type != type) {
      Unexpected(t, context);
    }
    return t;
  }

  // Control structures and parentheses share one count. Callers decrement depth_ on success; a
  // throw needs no undo because it ends the parse. With the bound at 1000, level 1001 fails, or an
  // earlier one if the stack runs low.
  void EnterNesting(const char* what) {
    if (++depth_ > kMaxParseDepth || StackRunningLow()) {
      Errorf(std::string("max ") + what + " depth exceeded");
    }
  }

  // `name` is what the tree defines, while parse_name is the template whose text it came from. The
  // tree shares ownership of that text.
  std::unique_ptr<Tree> NewTree(const std::string& name, std::unique_ptr<ListNode> root) {
    auto tree = std::make_unique<Tree>();
    tree->name = name;
    tree->parse_name = name_;
    tree->root = std::move(root);
    tree->text = text_;
    return tree;
  }

  // Records a finished tree; a second non-empty definition of a name fails.
  void Add(std::unique_ptr<Tree> tree) {
    auto it = index_.find(tree->name);
    if (it == index_.end()) {
      index_.emplace(tree->name, trees_.size());
      trees_.push_back(std::move(tree));
      return;
    }
    std::unique_ptr<Tree>& existing = trees_[it->second];
    // A blank first definition gives way in place: the new tree takes over its slot, so the
    // position in index_ stays right.
    if (IsEmptyTree(existing->root.get())) {
      existing = std::move(tree);
      return;
    }
    // A blank newcomer is dropped and the existing tree stays.
    if (!IsEmptyTree(tree->root.get())) {
      Errorf("template: multiple definition of template " + Quote(tree->name));
    }
  }

  // Runs `body` as the parse of a separate tree: own variables, no range.
  template <class F>
  void InNewTree(F body) {
    // The body starts with just "$" and cannot reach variables of the surrounding text. An outer
    // range is hidden too, so a {{break}} in the body of a {{block}} inside a range is refused.
    // depth_ keeps counting, and nothing is restored if `body` throws.
    std::vector<std::string_view> saved_vars = std::move(vars_);
    int saved_range = range_depth_;
    vars_ = {"$"};
    range_depth_ = 0;
    body();
    vars_ = std::move(saved_vars);
    range_depth_ = saved_range;
  }

  // Entered with the `define` keyword consumed; reads through the matching {{end}} and leaves no
  // node in the surrounding list.
  void ParseDefinition() {
    const char* context = "define clause";
    Token name = NextNonSpace();
    if (name.type != TokenType::kString && name.type != TokenType::kRawString) {
      Unexpected(name, context);
    }
    std::string tree_name = Unquote(name);
    Expect(TokenType::kRightDelim, context);
    InNewTree([&] {
      auto [list, end] = ItemList();
      if (end.kind != Item::Kind::kEnd) {
        Errorf(std::string("unexpected {{else}} in ") + context);
      }
      Add(NewTree(tree_name, std::move(list)));
    });
  }

  std::string Unquote(const Token& t) {
    auto s = UnquoteString(t.text);
    if (!s) {
      Errorf("invalid syntax");
    }
    return std::move(*s);
  }

  // Parses up to an {{end}} or {{else}}, consumes it and returns it with the list, so that the
  // caller decides whether that closer is allowed. Nested structures consume their own {{end}}
  // inside TextOrAction, so the first closer seen here belongs to this list.
  std::pair<std::unique_ptr<ListNode>, Item> ItemList() {
    const Token& first = PeekNonSpace();
    auto list = std::make_unique<ListNode>(first.pos, first.line);
    const size_t mark = pending_.size();
    while (PeekNonSpace().type != TokenType::kEOF) {
      Item item = TextOrAction();
      if (item.kind != Item::Kind::kNode) {
        TakePending(mark, list->nodes);
        return {std::move(list), std::move(item)};
      }
      pending_.push_back(std::move(item.node));
    }
    Errorf("unexpected EOF");
  }

  Item TextOrAction() {
    Token token = NextNonSpace();
    switch (token.type) {
      case TokenType::kText: {
        Item item;
        item.node = std::make_unique<TextNode>(token.pos, token.line, std::string(token.text));
        return item;
      }
      case TokenType::kLeftDelim: {
        // Lets Unexpected name the starting line when an action spans several. Nested actions set
        // it back to 0, so an {{if}} finds it 0 once an action in its body has finished.
        action_line_ = token.line;
        Item item = Action();
        action_line_ = 0;
        return item;
      }
      default:
        Unexpected(token, "input");
    }
  }

  // Entered after the left delimiter. Each case reads through the right delimiter, and control
  // structures and blocks on through their {{end}}; "else if" alone stops early, before the `if`.
  Item Action() {
    Token token = NextNonSpace();
    Item item;
    switch (token.type) {
      case TokenType::kBlock:
        item.node = BlockControl();
        return item;
      case TokenType::kBreak:
      case TokenType::kContinue: {
        bool is_break = token.type == TokenType::kBreak;
        const char* word = is_break ? "{{break}}" : "{{continue}}";
        Token next = NextNonSpace();
        if (next.type != TokenType::kRightDelim) {
          Unexpected(next, word);
        }
        if (range_depth_ == 0) {
          Errorf(std::string(word) + " outside {{range}}");
        }
        if (is_break) {
          item.node = std::make_unique<BreakNode>(token.pos, token.line);
        } else {
          item.node = std::make_unique<ContinueNode>(token.pos, token.line);
        }
        return item;
      }
      case TokenType::kElse: {
        // "else if": leave the "if" for the enclosing if to take.
        Token peek = PeekNonSpace();
        item.kind = Item::Kind::kElse;
        if (peek.type == TokenType::kIf) {
          item.pos = peek.pos;
          return item;
        }
        item.pos = Expect(TokenType::kRightDelim, "else").pos;
        return item;
      }
      case TokenType::kEnd:
        item.kind = Item::Kind::kEnd;
        item.pos = Expect(TokenType::kRightDelim, "end").pos;
        return item;
      case TokenType::kIf:
        item.node = ParseControl(NodeType::kIf, true, "if");
        return item;
      case TokenType::kRange:
        item.node = ParseControl(NodeType::kRange, false, "range");
        return item;
      case TokenType::kWith:
        item.node = ParseControl(NodeType::kWith, false, "with");
        return item;
      case TokenType::kTemplate:
        item.node = TemplateControl();
        return item;
      default:
        break;
    }
    Backup();
    // Refers to a slot of token_, so its position is read before Pipeline moves the stream on.
    const Token& first = Peek();
    auto action = std::make_unique<ActionNode>(first.pos, first.line);
    action->pipe = Pipeline("command", TokenType::kRightDelim);
    item.node = std::move(action);
    return item;
  }

  // Reads the header, the list, an optional else part and the {{end}}. `context` is more than
  // message text: Pipeline compares it with "range" to allow two variables.
  NodePtr ParseControl(NodeType type, bool allow_else_if, const char* context) {
    EnterNesting("nesting");
    // Taken before the header, so that a variable declared there, as in {{if $x := f}}, goes out
    // of scope with the structure.
    size_t vars_mark = vars_.size();
    bool is_range = type == NodeType::kRange;
    std::unique_ptr<PipeNode> pipe = Pipeline(context, TokenType::kRightDelim);
    // Raised after the header and lowered before the else part, so a {{break}} belongs to this
    // range in its main list alone. In the {{else}} list it needs another range outside.
    if (is_range) {
      ++range_depth_;
    }
    auto [list, next] = ItemList();
    if (is_range) {
      --range_depth_;
    }
    std::unique_ptr<ListNode> else_list;
    if (next.kind == Item::Kind::kElse) {
      // Action leaves an `if` unread only for "else if", so this test is enough. When
      // allow_else_if is false the `if` stays in the stream, and ItemList below rejects it as
      // unexpected input.
      if (allow_else_if && Peek().type == TokenType::kIf) {
        // {{else if b}} is {{else}}{{if b}}...{{end}} sharing the outer {{end}}.
        Token if_token = Next();
        else_list = std::make_unique<ListNode>(next.pos, if_token.line);
        // The inner call consumes the shared {{end}}, so this path must not look for one. Each
        // further "else if" nests one level deeper and counts against the depth bound.
        else_list->nodes.push_back(ParseControl(NodeType::kIf, true, "if"));
      } else {
        auto [elist, end] = ItemList();
        if (end.kind != Item::Kind::kEnd) {
          Errorf("expected end; found {{else}}");
        }
        else_list = std::move(elist);
      }
    }
    vars_.resize(vars_mark);
    --depth_;
    // Built before `pipe` is moved away, because it takes its position from there.
    auto branch = std::make_unique<BranchNode>(type, pipe->pos, pipe->line);
    branch->pipe = std::move(pipe);
    branch->list = std::move(list);
    branch->else_list = std::move(else_list);
    return branch;
  }

  // Insists on a quoted literal, so the name is fixed at parse time and cannot be computed.
  std::string TemplateName(const Token& token, std::string_view context) {
    if (token.type != TokenType::kString && token.type != TokenType::kRawString) {
      Unexpected(token, context);
    }
    return Unquote(token);
  }

  NodePtr TemplateControl() {
    const char* context = "template clause";
    Token token = NextNonSpace();
    std::string name = TemplateName(token, context);
    auto node = std::make_unique<TemplateNode>(token.pos, token.line);
    node->name = std::move(name);
    // {{template "x"}} ends here without a pipeline; any other token starts the argument and goes
    // back to be read by Pipeline.
    if (NextNonSpace().type != TokenType::kRightDelim) {
      Backup();
      node->pipe = Pipeline(context, TokenType::kRightDelim);
    }
    return node;
  }

  // Combines a define and a template call: the body becomes a tree of its own, and the returned
  // node invokes it with the pipeline.
  NodePtr BlockControl() {
    const char* context = "block clause";
    Token token = NextNonSpace();
    std::string name = TemplateName(token, context);
    // Parsed before InNewTree, so the argument can use surrounding variables that the body cannot.
    std::unique_ptr<PipeNode> pipe = Pipeline(context, TokenType::kRightDelim);
    InNewTree([&] {
      auto [list, end] = ItemList();
      if (end.kind != Item::Kind::kEnd) {
        Errorf(std::string("unexpected {{else}} in ") + context);
      }
      Add(NewTree(name, std::move(list)));
    });
    auto node = std::make_unique<TemplateNode>(token.pos, token.line);
    node->name = std::move(name);
    node->pipe = std::move(pipe);
    return node;
  }

  std::unique_ptr<VariableNode> NewVariable(int pos, int line, std::string_view name) {
    auto v = std::make_unique<VariableNode>(pos, line);
    v->ident = SplitDots(name);
    return v;
  }

  // Parses optional declarations, then commands through `end`: the right delimiter for an action,
  // ")" for parentheses. The other closer is rejected as unexpected, so a parenthesis cannot stay
  // open when its action ends.
  std::unique_ptr<PipeNode> Pipeline(std::string_view context, TokenType end) {
    const Token& first = PeekNonSpace();
    auto pipe = std::make_unique<PipeNode>(first.pos, first.line);
    for (;;) {
      Token v = PeekNonSpace();
      if (v.type != TokenType::kVariable) {
        break;
      }
      Next();
      // "$x foo" uses $x as an argument while "$x := foo" declares it: look
      // past the variable, keeping the token after it to push back.
      Token after_variable = Peek();
      Token next = PeekNonSpace();
      if (next.type == TokenType::kAssign || next.type == TokenType::kDeclare) {
        pipe->is_assign = next.type == TokenType::kAssign;
        NextNonSpace();
        pipe->decl.push_back(NewVariable(v.pos, v.line, v.text));
        vars_.emplace_back(v.text);
        break;
      }
      if (next.type == TokenType::kChar && next.text == ",") {
        NextNonSpace();
        pipe->decl.push_back(NewVariable(v.pos, v.line, v.text));
        vars_.emplace_back(v.text);
        // In {{range $i, $v := .}} the first comma finds one declaration and loops for `$v`, whose
        // `:=` ends the loop. A second comma would find two and reach the error below. A right
        // delimiter after the comma also loops, and then fails as a missing value.
        if (context == "range" && pipe->decl.size() < 2) {
          TokenType t = PeekNonSpace().type;
          if (t == TokenType::kVariable || t == TokenType::kRightDelim ||
              t == TokenType::kRightParen) {
            continue;  // the second variable of a range
          }
          Errorf("range can only initialize variables");
        }
        Errorf("too many declarations in " + std::string(context));
      }
      // The variable is an operand after all. The space goes back with it because Command needs a
      // separator: without it "$x 1" would look like two operands run together and fail.
      if (after_variable.type == TokenType::kSpace) {
        Backup3(v, after_variable);
      } else {
        Backup2(v);
      }
      break;
    }
    for (;;) {
      Token token = NextNonSpace();
      if (token.type == end) {
        CheckPipeline(*pipe, context);
        return pipe;
      }
      switch (token.type) {
        case TokenType::kBool:
        case TokenType::kCharConstant:
        case TokenType::kComplex:
        case TokenType::kDot:
        case TokenType::kField:
        case TokenType::kIdentifier:
        case TokenType::kNumber:
        case TokenType::kNil:
        case TokenType::kRawString:
        case TokenType::kString:
        case TokenType::kVariable:
        case TokenType::kLeftParen:
          Backup();
          pipe->cmds.push_back(Command());
          break;
        default:
          Unexpected(token, context);
      }
    }
  }

  // Stages after the first are given the previous result, so they must be callable. `1 | f` passes
  // because the loop starts at 1, while `f | 1` fails as stage 2. Reading args[0] relies on
  // Command refusing an empty command.
  void CheckPipeline(const PipeNode& pipe, std::string_view context) {
    if (pipe.cmds.empty()) {
      Errorf("missing value for " + std::string(context));
    }
    for (size_t i = 1; i < pipe.cmds.size(); ++i) {
      switch (pipe.cmds[i]->args[0]->type) {
        case NodeType::kBool:
        case NodeType::kDot:
        case NodeType::kNil:
        case NodeType::kNumber:
        case NodeType::kString:
          Errorf("non executable command in pipeline stage " + std::to_string(i + 1));
        default:
          break;
      }
    }
  }

  // Collects operands separated by spaces until a pipe, which it consumes, or a closer, which it
  // leaves for Pipeline.
  std::unique_ptr<CommandNode> Command() {
    const Token& first = PeekNonSpace();
    auto cmd = std::make_unique<CommandNode>(first.pos, first.line);
    const size_t mark = pending_.size();
    for (;;) {
      PeekNonSpace();
      NodePtr operand = Operand();
      // Null when a space was followed by no operand, as in "f }}"; the token that stopped Term is
      // then read below.
      if (operand != nullptr) {
        pending_.push_back(std::move(operand));
      }
      Token token = Next();
      if (token.type == TokenType::kSpace) {
        continue;
      }
      if (token.type == TokenType::kRightDelim || token.type == TokenType::kRightParen) {
        Backup();
      } else if (token.type != TokenType::kPipe) {
        // Operands with no space between them, such as `f"x"`, end up here.
        Unexpected(token, "operand");
      }
      break;
    }
    TakePending(mark, cmd->args);
    if (cmd->args.empty()) {
      Errorf("empty command");
    }
    return cmd;
  }

  NodePtr Operand() {
    NodePtr node = Term();
    if (node == nullptr) {
      return nullptr;
    }
    // Peek rather than PeekNonSpace, because a field must touch its term: "$x.A" is one operand,
    // "$x .A" is two.
    if (Peek().type != TokenType::kField) {
      return node;
    }
    int chain_pos = Peek().pos;
    int chain_line = Peek().line;
    std::vector<std::string> fields;
    while (Peek().type == TokenType::kField) {
      fields.emplace_back(Next().text.substr(1));
    }
    // Fields and variables absorb the chain: ".A" followed by ".B" becomes one node with "A" and
    // "B". Constants, nil and dot reject it, and other terms, such as a parenthesized pipeline,
    // are wrapped in a ChainNode.
    switch (node->type) {
      case NodeType::kField: {
        auto f = std::make_unique<FieldNode>(chain_pos, chain_line);
        f->ident = std::move(node->As<FieldNode>()->ident);
        f->ident.insert(f->ident.end(), fields.begin(), fields.end());
        return f;
      }
      case NodeType::kVariable: {
        auto v = std::make_unique<VariableNode>(chain_pos, chain_line);
        v->ident = std::move(node->As<VariableNode>()->ident);
        v->ident.insert(v->ident.end(), fields.begin(), fields.end());
        return v;
      }
      case NodeType::kBool:
      case NodeType::kString:
      case NodeType::kNumber:
      case NodeType::kNil:
      case NodeType::kDot:
        Errorf("unexpected . after term " + Quote(NodeString(*node)));
      default: {
        auto chain = std::make_unique<ChainNode>(chain_pos, chain_line);
        chain->node = std::move(node);
        chain->field = std::move(fields);
        return chain;
      }
    }
  }

  // Returns null with the token backed up when no operand starts here. That is not yet an error,
  // since Command judges the token.
  NodePtr Term() {
    Token token = NextNonSpace();
    switch (token.type) {
      case TokenType::kIdentifier:
        if (!has_function_(token.text)) {
          Errorf("function " + Quote(token.text) + " not defined");
        }
        return std::make_unique<IdentifierNode>(token.pos, token.line, std::string(token.text));
      case TokenType::kDot:
        return std::make_unique<DotNode>(token.pos, token.line);
      case TokenType::kNil:
        return std::make_unique<NilNode>(token.pos, token.line);
      case TokenType::kVariable:
        return UseVar(token);
      case TokenType::kField: {
        auto f = std::make_unique<FieldNode>(token.pos, token.line);
        f->ident = SplitDots(token.text.substr(1));
        return f;
      }
      case TokenType::kBool:
        return std::make_unique<BoolNode>(token.pos, token.line, token.text == "true");
      case TokenType::kCharConstant:
      case TokenType::kComplex:
      case TokenType::kNumber:
        return NewNumber(token);
      case TokenType::kLeftParen: {
        EnterNesting("expression");
        NodePtr pipe = Pipeline("parenthesized pipeline", TokenType::kRightParen);
        --depth_;
        return pipe;
      }
      case TokenType::kString:
      case TokenType::kRawString:
        return std::make_unique<StringNode>(token.pos, token.line, std::string(token.text),
                                            Unquote(token));
      default:
        Backup();
        return nullptr;
    }
  }

  // Checks the first part alone, as the others are fields. "$" is found in every tree because Run
  // and InNewTree both seed vars_ with it.
  NodePtr UseVar(const Token& token) {
    auto v = NewVariable(token.pos, token.line, token.text);
    // Newest first: a variable is most often used soon after it is declared.
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (*it == v->ident[0]) {
        return v;
      }
    }
    Errorf("undefined variable " + Quote(v->ident[0]));
  }

  // Marks each numeric type that can hold the constant, then picks a default value: "1e3" is int,
  // uint and float, "1.5" is float alone.
  NodePtr NewNumber(const Token& token) {
    auto n = std::make_unique<NumberNode>(token.pos, token.line);
    std::string_view text = token.text;
    n->text = std::string(text);
    if (token.type == TokenType::kCharConstant) {
      uint32_t r = 0;
      bool multibyte = false;
      std::string_view rest;
      // Decodes one character after the opening quote; the closing quote must be all that remains.
      // For 'a' the rest is "'", for 'ab' it is "b'", which is malformed.
      if (!UnquoteChar(text.substr(1), text[0], &r, &multibyte, &rest)) {
        Errorf("invalid syntax");
      }
      if (rest != "'") {
        Errorf("malformed character constant: " + std::string(text));
      }
      n->is_int = n->is_uint = n->is_float = true;
      n->int_value = r;
      n->uint_value = r;
      n->float_value = r;
      n->value = Value(static_cast<int>(r));
      return n;
    }
    if (token.type == TokenType::kComplex) {
      std::string error;
      if (!ParseComplexConstant(text, &n->real, &n->imag, &error)) {
        Errorf(error);
      }
      SetComplex(*n);
      return n;
    }
    // An imaginary constant, unless its digits do not read as a float.
    if (!text.empty() && text.back() == 'i') {
      if (auto f = ParseGoFloat(text.substr(0, text.size() - 1))) {
        n->imag = *f;
        SetComplex(*n);
        return n;
      }
    }
    // Both are tried because neither range contains the other: "-5" is int alone,
    // 18446744073709551615 is uint alone.
    if (auto u = ParseGoUint(text)) {
      n->is_uint = true;
      n->uint_value = *u;
    }
    if (auto i = ParseGoInt(text)) {
      n->is_int = true;
      n->int_value = *i;
      if (*i == 0) {
        n->is_uint = true;  // "-0"
        n->uint_value = 0;
      }
    }
    if (n->is_int) {
      n->is_float = true;
      n->float_value = static_cast<double>(n->int_value);
    } else if (n->is_uint) {
      n->is_float = true;
      n->float_value = static_cast<double>(n->uint_value);
    } else if (auto f = ParseGoFloat(text)) {
      // Spelled as an integer but too big for both integer types, such as 18446744073709551616.
      // Failing here avoids a silent switch to float.
      if (!ContainsAny(text, ".eEpP")) {
        Errorf("integer overflow: " + Quote(text));
      }
      n->is_float = true;
      n->float_value = *f;
      // The bounds come before the cast because converting an out-of-range double to an integer is
      // undefined. The upper one is exclusive, as 2^63 itself does not fit. The round trip then
      // rejects fractions: 1.5 becomes 1 and no longer matches.
      if (*f >= -9223372036854775808.0 && *f < 9223372036854775808.0 &&
          static_cast<double>(static_cast<int64_t>(*f)) == *f) {
        n->is_int = true;
        n->int_value = static_cast<int64_t>(*f);
      }
      // The same test with 2^64 as the excluded bound; 1e19 passes here but not above.
      if (*f >= 0 && *f < 18446744073709551616.0 &&
          static_cast<double>(static_cast<uint64_t>(*f)) == *f) {
        n->is_uint = true;
        n->uint_value = static_cast<uint64_t>(*f);
      }
    }
    if (!n->is_int && !n->is_uint && !n->is_float) {
      Errorf("illegal number syntax: " + Quote(text));
    }
    // The value of the constant where no type is asked for: a float when it
    // is written as one, else an int (a uint-only constant overflows int and
    // stays without value; execution reports it).
    bool hex_int = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
                   !ContainsAny(text, "pP");
    // In hex an "e" is a digit, so "0x1e" is the int 30, while "0x1p4" has an exponent and is the
    // float 16.
    if (n->is_float && !hex_int && ContainsAny(text, ".eEpP")) {
      n->value = Value(n->float_value);
    } else if (n->is_int) {
      n->value = Value::Int(n->int_value);
    } else {
      n->value = Value::NoValue();
    }
    return n;
  }

  // A complex constant is also an int, a uint and a float when its
  // imaginary part is zero and its real part fits.
  static void SetComplex(NumberNode& n) {
    n.is_complex = true;
    // The default value stays complex even when the narrower types are filled in below, so "1+0i"
    // is a complex constant that can also serve as an int.
    n.value = Value::Complex(n.real, n.imag);
    if (n.imag != 0) {
      return;
    }
    const double f = n.real;
    n.is_float = true;
    n.float_value = f;
    if (f >= -9223372036854775808.0 && f < 9223372036854775808.0 &&
        static_cast<double>(static_cast<int64_t>(f)) == f) {
      n.is_int = true;
      n.int_value = static_cast<int64_t>(f);
    }
    if (f >= 0 && f < 18446744073709551616.0 &&
        static_cast<double>(static_cast<uint64_t>(f)) == f) {
      n.is_uint = true;
      n.uint_value = static_cast<uint64_t>(f);
    }
  }

  const std::string& name_;
  // Keeps alive the text that lex_ and vars_ point into.
  std::shared_ptr<const std::string> text_;
  const std::function<bool(std::string_view)>& has_function_;
  Lexer lex_;
  // Slot 0 is the newest token from the lexer; Backup2 and Backup3 fill slots 1 and 2.
  Token token_[3];
  // How many slots are waiting to be read again, 0 to 3.
  int peek_count_ = 0;
  // Names of the variables in scope; they point into the template text.
  std::vector<std::string_view> vars_;
  // The nodes of the lists and commands being parsed, nested ones on top.
  // Collecting them here gives each vector of the tree one allocation of
  // its final size rather than a freed block at each growth.
  std::vector<NodePtr> pending_;
  // Ranges open around the current point within the current tree; at 0, break and continue are
  // errors.
  int range_depth_ = 0;
  int depth_ = 0;
  int action_line_ = 0;
  std::vector<std::unique_ptr<Tree>> trees_;
  // Positions in trees_ by tree name; trees are replaced in place and not removed, so positions
  // stay valid during the parse.
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace

// Decides in Add which of two definitions stays. A null list counts as blank; an action makes the
// body non-blank even if it would print nothing.
bool IsEmptyTree(const ListNode* list) {
  if (list == nullptr) {
    return true;
  }
  for (const NodePtr& n : list->nodes) {
    switch (n->type) {
      case NodeType::kComment:
        break;
      case NodeType::kText:
        for (char c : n->As<TextNode>()->text) {
          // The cast matters because isspace is undefined for most negative values, which a plain
          // char can hold for non-ASCII bytes.
          if (!std::isspace(static_cast<unsigned char>(c))) {
            return false;
          }
        }
        break;
      case NodeType::kList:
        if (!IsEmptyTree(n->As<ListNode>())) {
          return false;
        }
        break;
      default:
        return false;
    }
  }
  return true;
}

// Works on its own copy of `text`, which the trees share, so the caller's buffer need not outlive
// the call.
ParseResult ParseText(const std::string& name, std::string_view text,
                      const std::function<bool(std::string_view)>& has_function) {
  auto shared = std::make_shared<const std::string>(text);
  Parser parser(name, std::move(shared), has_function);
  return parser.Run();
}

}  // namespace gotemplate
