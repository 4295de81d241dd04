/*
 * Builds errors as chains of immutable, shared nodes, where no node at all means success. Wrapping
 * adds a node in front of the cause, and joining adds one that points to both errors. Is and
 * FindDetail then search those links, so added text never hides the original error.
 */
#include "util/error.h"

namespace vq {

Error Error::New(std::string message) {
  return Error(
      std::make_shared<const Node>(Node{std::move(message), nullptr, nullptr, nullptr, nullptr}));
}

// Wrapping a success stays a success, so callers may wrap without testing first.
Error Error::Wrap(std::string_view context, const Error& cause) {
  if (cause.ok()) {
    return Error();
  }
  std::string text;
  text.reserve(context.size() + 2 + cause.Message().size());
  text.append(context).append(": ").append(cause.Message());
  return WrapText(std::move(text), cause);
}

Error Error::WrapText(std::string text, const Error& cause) {
  return Error(
      std::make_shared<const Node>(Node{std::move(text), cause.node_, nullptr, nullptr, nullptr}));
}

Error Error::Join(const Error& outer, const Error& inner) {
  if (outer.ok()) {
    return inner;
  }
  if (inner.ok()) {
    return outer;
  }
  std::string text;
  text.reserve(outer.Message().size() + 2 + inner.Message().size());
  text.append(outer.Message()).append(": ").append(inner.Message());
  // The inner error becomes the cause and the outer one hangs on the joined link, so Cause() of a
  // joined error leads to the inner.
  return Error(std::make_shared<const Node>(
      Node{std::move(text), inner.node_, outer.node_, nullptr, nullptr}));
}

const std::string& Error::Message() const {
  static const std::string kEmpty;
  return node_ ? node_->message : kEmpty;
}

bool Error::Is(const Error& target) const {
  if (!target.node_) {
    return !node_;
  }
  return Matches(node_.get(), target.node_.get());
}

// Compares nodes by address, so two errors made separately with the same text do not match. The
// loop follows causes, and the recursion covers joined branches.
bool Error::Matches(const Node* node, const Node* target) {
  for (const Node* n = node; n != nullptr; n = n->cause.get()) {
    if (n == target || (n->joined && Matches(n->joined.get(), target))) {
      return true;
    }
  }
  return false;
}

// Follows the cause links alone, and the outermost detail of the type wins.
const void* Error::FindDetail(const void* type) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n->detail_type == type) {
      return n->detail.get();
    }
  }
  return nullptr;
}

Error Error::Cause() const { return node_ ? Error(node_->cause) : Error(); }

}  // namespace vq
