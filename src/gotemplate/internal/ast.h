// The parse tree of a template: one node type per construct of the
// language, each with its byte offset and line in the template text.
//
// Trees are plain data owned through unique_ptr. Code that rewrites a tree
// (the HTML escaper) walks it by `type`, downcasts with As<T>(), edits text
// and pipelines in place, and copies whole trees with CloneTree().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gotemplate/value.h"

namespace gotemplate {

enum class NodeType : uint8_t {
  kText,        // literal text
  kAction,      // {{pipeline}}: evaluated and printed unless it declares variables
  kBool,        // true or false
  kChain,       // a field chain on a parenthesised pipeline: (pipe).A.B
  kCommand,     // one element of a pipeline: a function or operand and its arguments
  kDot,         // .
  kField,       // .A.B
  kIdentifier,  // a function name
  kIf,          // BranchNode
  kList,        // a sequence of nodes
  kNil,         // nil
  kNumber,      // a numeric constant
  kPipe,        // a pipeline, with optional variable declarations
  kRange,       // BranchNode
  kString,      // a string constant
  kTemplate,    // {{template "name" pipeline}}
  kVariable,    // $x.A.B
  kWith,        // BranchNode
  kComment,     // {{/* ... */}}
  kBreak,       // {{break}}
  kContinue,    // {{continue}}
};

struct Node {
  Node(NodeType t, int p, int l) : type(t), pos(p), line(l) {}
  virtual ~Node() = default;

  template <class T>
  T* As() {
    return static_cast<T*>(this);
  }
  template <class T>
  const T* As() const {
    return static_cast<const T*>(this);
  }

  NodeType type;
  int pos;   // byte offset in the template text
  int line;  // 1-based line of `pos`
};

using NodePtr = std::unique_ptr<Node>;

struct ListNode : Node {
  ListNode(int p, int l) : Node(NodeType::kList, p, l) {}
  std::vector<NodePtr> nodes;
};

struct TextNode : Node {
  TextNode(int p, int l, std::string t) : Node(NodeType::kText, p, l), text(std::move(t)) {}
  std::string text;
};

struct CommentNode : Node {
  CommentNode(int p, int l, std::string t) : Node(NodeType::kComment, p, l), text(std::move(t)) {}
  std::string text;  // including the /* */ markers
};

// $x, $, or $x.Field.Field: ident[0] is the variable's name with its "$".
struct VariableNode : Node {
  VariableNode(int p, int l) : Node(NodeType::kVariable, p, l) {}
  std::vector<std::string> ident;
};

struct DotNode : Node {
  DotNode(int p, int l) : Node(NodeType::kDot, p, l) {}
};

struct NilNode : Node {
  NilNode(int p, int l) : Node(NodeType::kNil, p, l) {}
};

// .A.B: the field names without dots.
struct FieldNode : Node {
  FieldNode(int p, int l) : Node(NodeType::kField, p, l) {}
  std::vector<std::string> ident;
};

// A function name. Functions are looked up by name at execution.
struct IdentifierNode : Node {
  IdentifierNode(int p, int l, std::string name)
      : Node(NodeType::kIdentifier, p, l), ident(std::move(name)) {}
  std::string ident;
};

// (pipeline).A.B or similar: `node` is the operand, `field` the names.
struct ChainNode : Node {
  ChainNode(int p, int l) : Node(NodeType::kChain, p, l) {}
  NodePtr node;
  std::vector<std::string> field;
};

struct BoolNode : Node {
  BoolNode(int p, int l, bool v) : Node(NodeType::kBool, p, l), value(v) {}
  bool value;
};

// A numeric constant. Like Go's parser it records every interpretation that
// fits: `1` is an int, a uint and a float; `1.5` only a float; `1+0i` a
// complex, an int, a uint and a float.
struct NumberNode : Node {
  NumberNode(int p, int l) : Node(NodeType::kNumber, p, l) {}
  bool is_int = false;
  bool is_uint = false;
  bool is_float = false;
  bool is_complex = false;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double float_value = 0;
  double real = 0;   // of a complex constant
  double imag = 0;   //
  std::string text;  // as written
  Value value;       // the value the executor uses (complex; else int if it fits, else float)
};

struct StringNode : Node {
  StringNode(int p, int l, std::string q, std::string t)
      : Node(NodeType::kString, p, l), quoted(std::move(q)), text(std::move(t)), value(text) {}
  std::string quoted;  // as written, with its quotes
  std::string text;    // the unquoted string
  Value value;         // `text` as a value, shared by every evaluation
};

// One element of a pipeline: args[0] is the function or operand, the rest
// are its arguments.
struct CommandNode : Node {
  CommandNode(int p, int l) : Node(NodeType::kCommand, p, l) {}
  std::vector<NodePtr> args;
};

// cmd | cmd | cmd, optionally declaring ($x := ...) or assigning ($x = ...).
struct PipeNode : Node {
  PipeNode(int p, int l) : Node(NodeType::kPipe, p, l) {}
  bool is_assign = false;  // "=" rather than ":="
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

struct ActionNode : Node {
  ActionNode(int p, int l) : Node(NodeType::kAction, p, l) {}
  std::unique_ptr<PipeNode> pipe;
};

// if, range and with: `type` tells which.
struct BranchNode : Node {
  BranchNode(NodeType t, int p, int l) : Node(t, p, l) {}
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> else_list;  // may be null
};

struct TemplateNode : Node {
  TemplateNode(int p, int l) : Node(NodeType::kTemplate, p, l) {}
  std::string name;
  std::unique_ptr<PipeNode> pipe;  // may be null: then the called template gets nil
};

struct BreakNode : Node {
  BreakNode(int p, int l) : Node(NodeType::kBreak, p, l) {}
};

struct ContinueNode : Node {
  ContinueNode(int p, int l) : Node(NodeType::kContinue, p, l) {}
};

// One named template: the body of a file or of a define/block.
struct Tree {
  std::string name;        // the template's name
  std::string parse_name;  // the name of the file it was parsed from (for error locations)
  std::unique_ptr<ListNode> root;
  // The text it was parsed from, shared by every tree of one parse; error
  // messages quote it.
  std::shared_ptr<const std::string> text;
};

// Deep copies.
NodePtr CloneNode(const Node& node);
std::unique_ptr<ListNode> CloneList(const ListNode& list);
std::unique_ptr<PipeNode> ClonePipe(const PipeNode& pipe);
std::unique_ptr<Tree> CloneTree(const Tree& tree, std::string new_name);

// Builds the command `name` (a function call without arguments), for
// appending to a pipeline: pipe.cmds.push_back(NewIdentifierCommand(...)).
std::unique_ptr<CommandNode> NewIdentifierCommand(std::string name, int pos, int line);

// The source text of a node, re-created from the tree (Go's Node.String),
// for error messages.
std::string NodeString(const Node& node);

}  // namespace gotemplate
