/*
 * Makes deep copies of parse trees and prints nodes back as template source. CloneNode and
 * AppendNode both switch on a node's type tag and use As to reach the matching class, so tag and
 * class must agree. The clone helpers call one another down the tree and build new child nodes at
 * every level, while the printing helpers recurse the same way but append to one string that
 * NodeString owns. Child pointers are dereferenced unchecked, except the else list, a template
 * call's pipeline and a tree's root, which may be null.
 */
#include "gotemplate/internal/ast.h"

#include "gotemplate/internal/strconv.h"

namespace gotemplate {

namespace {

std::unique_ptr<VariableNode> CloneVariable(const VariableNode& n) {
  auto c = std::make_unique<VariableNode>(n.pos, n.line);
  c->ident = n.ident;
  return c;
}

// Returns the concrete node type, so ClonePipe can store the result in its command list without a
// downcast; CloneVariable does the same for declarations.
std::unique_ptr<CommandNode> CloneCommand(const CommandNode& n) {
  auto c = std::make_unique<CommandNode>(n.pos, n.line);
  c->args.reserve(n.args.size());
  for (const NodePtr& a : n.args) {
    c->args.push_back(CloneNode(*a));
  }
  return c;
}

std::unique_ptr<BranchNode> CloneBranch(const BranchNode& n) {
  // One class serves if, range and with, so the type has to be passed on for the copy to remain
  // the same kind of branch.
  auto c = std::make_unique<BranchNode>(n.type, n.pos, n.line);
  c->pipe = ClonePipe(*n.pipe);
  c->list = CloneList(*n.list);
  // A missing else list stays null in the copy. An empty one is not the same thing, since it still
  // prints {{else}}.
  if (n.else_list != nullptr) {
    c->else_list = CloneList(*n.else_list);
  }
  return c;
}

// Declared early because lists, pipelines and branches print their children through it, and it
// calls them in turn.
void AppendNode(std::string& out, const Node& node);

void AppendList(std::string& out, const ListNode& list) {
  for (const NodePtr& n : list.nodes) {
    AppendNode(out, *n);
  }
}

// Writes declarations, operator and commands in source order, for example "$i, $x := .Items | f".
// With is_assign set the operator is "="; with no declarations none is written, whatever the flag
// says.
void AppendPipe(std::string& out, const PipeNode& pipe) {
  for (size_t i = 0; i < pipe.decl.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    AppendNode(out, *pipe.decl[i]);
  }
  if (!pipe.decl.empty()) {
    out += pipe.is_assign ? " = " : " := ";
  }
  for (size_t i = 0; i < pipe.cmds.size(); ++i) {
    if (i > 0) {
      out += " | ";
    }
    AppendNode(out, *pipe.cmds[i]);
  }
}

// An else list holding a single if node prints in nested form, {{else}}{{if .B}}b{{end}}{{end}},
// so each branch closes with its own {{end}}.
void AppendBranch(std::string& out, const BranchNode& n, const char* keyword) {
  out += "{{";
  out += keyword;
  out += ' ';
  AppendPipe(out, *n.pipe);
  out += "}}";
  AppendList(out, *n.list);
  if (n.else_list != nullptr) {
    out += "{{else}}";
    AppendList(out, *n.else_list);
  }
  out += "{{end}}";
}

void AppendNode(std::string& out, const Node& node) {
  switch (node.type) {
    case NodeType::kText:
      out += node.As<TextNode>()->text;
      break;
    case NodeType::kComment:
      out += "{{";
      // Only the braces are added here, so any comment marks in the output come from the stored
      // text.
      out += node.As<CommentNode>()->text;
      out += "}}";
      break;
    case NodeType::kAction:
      out += "{{";
      AppendPipe(out, *node.As<ActionNode>()->pipe);
      out += "}}";
      break;
    case NodeType::kBool:
      out += node.As<BoolNode>()->value ? "true" : "false";
      break;
    case NodeType::kChain: {
      const auto* c = node.As<ChainNode>();
      // AppendPipe writes no parentheses itself. Without them (.X | f).Y would come out as .X |
      // f.Y, which ties the field to f instead of to the pipeline's result.
      if (c->node->type == NodeType::kPipe) {
        out += '(';
        AppendNode(out, *c->node);
        out += ')';
      } else {
        AppendNode(out, *c->node);
      }
      for (const std::string& f : c->field) {
        out += '.';
        out += f;
      }
      break;
    }
    case NodeType::kCommand: {
      const auto* c = node.As<CommandNode>();
      for (size_t i = 0; i < c->args.size(); ++i) {
        if (i > 0) {
          out += ' ';
        }
        // A nested pipeline needs parentheses to stay one argument: print (len .X) would otherwise
        // read as print with two arguments, len and .X.
        if (c->args[i]->type == NodeType::kPipe) {
          out += '(';
          AppendNode(out, *c->args[i]);
          out += ')';
        } else {
          AppendNode(out, *c->args[i]);
        }
      }
      break;
    }
    case NodeType::kDot:
      out += '.';
      break;
    case NodeType::kField:
      // Every name gets a leading dot, so the names A and B print as .A.B.
      for (const std::string& f : node.As<FieldNode>()->ident) {
        out += '.';
        out += f;
      }
      break;
    case NodeType::kIdentifier:
      out += node.As<IdentifierNode>()->ident;
      break;
    case NodeType::kIf:
      AppendBranch(out, *node.As<BranchNode>(), "if");
      break;
    case NodeType::kRange:
      AppendBranch(out, *node.As<BranchNode>(), "range");
      break;
    case NodeType::kWith:
      AppendBranch(out, *node.As<BranchNode>(), "with");
      break;
    case NodeType::kList:
      AppendList(out, *node.As<ListNode>());
      break;
    case NodeType::kNil:
      out += "nil";
      break;
    case NodeType::kNumber:
      // Uses the stored text instead of a numeric value, so a literal held as 0x10 is not
      // rewritten as 16.
      out += node.As<NumberNode>()->text;
      break;
    case NodeType::kPipe:
      AppendPipe(out, *node.As<PipeNode>());
      break;
    case NodeType::kString:
      // This form is written as stored, whereas a template name below goes through AppendQuote.
      out += node.As<StringNode>()->quoted;
      break;
    case NodeType::kTemplate: {
      const auto* t = node.As<TemplateNode>();
      out += "{{template ";
      AppendQuote(out, t->name);
      if (t->pipe != nullptr) {
        out += ' ';
        AppendPipe(out, *t->pipe);
      }
      out += "}}";
      break;
    }
    case NodeType::kVariable: {
      const auto* v = node.As<VariableNode>();
      // Dots go only between the parts, so $x and A print as $x.A; the first part must already
      // hold its dollar sign.
      for (size_t i = 0; i < v->ident.size(); ++i) {
        if (i > 0) {
          out += '.';
        }
        out += v->ident[i];
      }
      break;
    }
    case NodeType::kBreak:
      out += "{{break}}";
      break;
    case NodeType::kContinue:
      out += "{{continue}}";
      break;
  }
}

}  // namespace

// Copies a node with everything below it, keeping type, position and line. The caller owns the
// result, and changing its child nodes leaves the source tree's nodes alone.
NodePtr CloneNode(const Node& node) {
  switch (node.type) {
    case NodeType::kText: {
      const auto* n = node.As<TextNode>();
      return std::make_unique<TextNode>(n->pos, n->line, n->text);
    }
    case NodeType::kComment: {
      const auto* n = node.As<CommentNode>();
      return std::make_unique<CommentNode>(n->pos, n->line, n->text);
    }
    case NodeType::kAction: {
      const auto* n = node.As<ActionNode>();
      auto c = std::make_unique<ActionNode>(n->pos, n->line);
      c->pipe = ClonePipe(*n->pipe);
      return c;
    }
    case NodeType::kBool: {
      const auto* n = node.As<BoolNode>();
      return std::make_unique<BoolNode>(n->pos, n->line, n->value);
    }
    case NodeType::kChain: {
      const auto* n = node.As<ChainNode>();
      auto c = std::make_unique<ChainNode>(n->pos, n->line);
      c->node = CloneNode(*n->node);
      c->field = n->field;
      return c;
    }
    case NodeType::kCommand:
      return CloneCommand(*node.As<CommandNode>());
    case NodeType::kDot:
      return std::make_unique<DotNode>(node.pos, node.line);
    case NodeType::kField: {
      const auto* n = node.As<FieldNode>();
      auto c = std::make_unique<FieldNode>(n->pos, n->line);
      c->ident = n->ident;
      return c;
    }
    case NodeType::kIdentifier: {
      const auto* n = node.As<IdentifierNode>();
      return std::make_unique<IdentifierNode>(n->pos, n->line, n->ident);
    }
    case NodeType::kIf:
    case NodeType::kRange:
    case NodeType::kWith:
      return CloneBranch(*node.As<BranchNode>());
    case NodeType::kList:
      return CloneList(*node.As<ListNode>());
    case NodeType::kNil:
      return std::make_unique<NilNode>(node.pos, node.line);
    case NodeType::kNumber: {
      const auto* n = node.As<NumberNode>();
      // The assignment that follows copies every member at once, so a member added to NumberNode
      // is carried over too, as long as the class remains copy-assignable.
      auto c = std::make_unique<NumberNode>(n->pos, n->line);
      *c = *n;
      return c;
    }
    case NodeType::kPipe:
      return ClonePipe(*node.As<PipeNode>());
    case NodeType::kString: {
      const auto* n = node.As<StringNode>();
      // Text and value are copied from the source node after construction, not worked out again
      // from the quoted form.
      auto c = std::make_unique<StringNode>(n->pos, n->line, n->quoted, std::string());
      c->text = n->text;
      c->value = n->value;
      return c;
    }
    case NodeType::kTemplate: {
      const auto* n = node.As<TemplateNode>();
      auto c = std::make_unique<TemplateNode>(n->pos, n->line);
      c->name = n->name;
      if (n->pipe != nullptr) {
        c->pipe = ClonePipe(*n->pipe);
      }
      return c;
    }
    case NodeType::kVariable:
      return CloneVariable(*node.As<VariableNode>());
    case NodeType::kBreak:
      return std::make_unique<BreakNode>(node.pos, node.line);
    case NodeType::kContinue:
      return std::make_unique<ContinueNode>(node.pos, node.line);
  }
  // Reached only when the type matches no case above. A new node kind needs a case both here and
  // in AppendNode, or CloneList would store this null as a child.
  return nullptr;
}

std::unique_ptr<ListNode> CloneList(const ListNode& list) {
  auto c = std::make_unique<ListNode>(list.pos, list.line);
  c->nodes.reserve(list.nodes.size());
  for (const NodePtr& n : list.nodes) {
    c->nodes.push_back(CloneNode(*n));
  }
  return c;
}

// Declarations and commands keep their order, which matters because each command feeds the next.
std::unique_ptr<PipeNode> ClonePipe(const PipeNode& pipe) {
  auto c = std::make_unique<PipeNode>(pipe.pos, pipe.line);
  c->is_assign = pipe.is_assign;
  c->decl.reserve(pipe.decl.size());
  for (const auto& d : pipe.decl) {
    c->decl.push_back(CloneVariable(*d));
  }
  c->cmds.reserve(pipe.cmds.size());
  for (const auto& cmd : pipe.cmds) {
    c->cmds.push_back(CloneCommand(*cmd));
  }
  return c;
}

// Only the name changes: parse_name, text and the positions inside the nodes stay those of the
// source tree. A tree without a root gives a copy without one.
std::unique_ptr<Tree> CloneTree(const Tree& tree, std::string new_name) {
  auto c = std::make_unique<Tree>();
  c->name = std::move(new_name);
  c->parse_name = tree.parse_name;
  if (tree.root != nullptr) {
    c->root = CloneList(*tree.root);
  }
  c->text = tree.text;
  return c;
}

// Builds a command whose sole argument is the identifier, ready to be added to a pipeline:
// appending one named html to the pipeline .X makes it print as .X | html. Both new nodes take the
// given position and line.
std::unique_ptr<CommandNode> NewIdentifierCommand(std::string name, int pos, int line) {
  auto cmd = std::make_unique<CommandNode>(pos, line);
  cmd->args.push_back(std::make_unique<IdentifierNode>(pos, line, std::move(name)));
  return cmd;
}

// Works on any node, from a single argument to a whole list; a pipeline passed directly prints
// without braces or parentheses, since its parent adds those.
std::string NodeString(const Node& node) {
  std::string out;
  AppendNode(out, node);
  return out;
}

}  // namespace gotemplate
