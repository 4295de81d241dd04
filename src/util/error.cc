#include "util/error.h"

namespace vq {

Error Error::New(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), nullptr}));
}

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
  return Error(std::make_shared<const Node>(Node{std::move(text), cause.node_}));
}

const std::string& Error::Message() const {
  static const std::string kEmpty;
  return node_ ? node_->message : kEmpty;
}

bool Error::Is(const Error& target) const {
  if (!target.node_) {
    return !node_;
  }
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) {
      return true;
    }
  }
  return false;
}

Error Error::Cause() const { return node_ ? Error(node_->cause) : Error(); }

}  // namespace vq
