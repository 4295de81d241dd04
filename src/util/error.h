// Errors as values.
//
// An `Error` is either empty (no error) or carries a message and, optionally, the
// error it wraps. Wrapping renders as "context: cause", so the innermost cause ends
// the text. Fixed error values are compared by identity with `Is`, which walks the
// chain of wrapped causes:
//
//   inline const Error errZoneEmpty = Error::New("zone is empty");
//   Error err = Error::Wrap("failed to write kubelet files", errZoneEmpty);
//   err.Message();         // "failed to write kubelet files: zone is empty"
//   err.Is(errZoneEmpty);  // true
//
// Success reads the same for an error and a result: `ok()`.
//
//   if (Error err = WriteFiles(); !err.ok()) {
//     return Error::Wrap("failed to write node files", err);
//   }
//
// An error must not be dropped unseen: a call whose error is deliberately of no
// consequence says so with IgnoreError and a comment giving the reason.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vq {

class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;

  // A new error with its own identity.
  static Error New(std::string message);

  // "context: cause". An empty cause yields an empty error.
  static Error Wrap(std::string_view context, const Error& cause);

  // An error whose whole text is `text` (callers format it, the cause's text
  // included) and which still answers `Is` for the cause. For wrapping forms other
  // than "context: cause".
  static Error WrapText(std::string text, const Error& cause);

  // "outer: inner" for a fixed error value `outer` that classifies the failure
  // `inner`: the result answers `Is` for both, and its cause is `inner`. An empty
  // side yields the other one.
  //
  //   Error err = Error::Join(ErrWritingContainerdConfig, write_err);
  //   err.Is(ErrWritingContainerdConfig) && err.Is(write_err);  // true
  static Error Join(const Error& outer, const Error& inner);

  // True when this is no error.
  bool ok() const { return node_ == nullptr; }

  // The full text; empty for no error.
  const std::string& Message() const;

  // True when this error or one of the causes it wraps is `target` itself.
  bool Is(const Error& target) const;

  // The wrapped cause, or an empty error.
  Error Cause() const;

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    // The outer error of a Join; not a cause, but `Is` answers for it.
    std::shared_ptr<const Node> joined;
  };
  static bool Matches(const Node* node, const Node* target);
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Node> node_;
};

// Drops an error on purpose. Every call names its reason in a comment.
inline void IgnoreError(const Error& /*err*/) {}

}  // namespace vq
