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
// A failure that a caller further up needs as data, not as text, rides along as a
// detail: a plain record found again through any wrapping.
//
//   Error err = Error::WithDetail(read_err, TemplateFailure{.path = path});
//   Error up = Error::Wrap("failed to write haproxy config", err);
//   if (const TemplateFailure* f = up.Detail<TemplateFailure>()) { ... f->path ... }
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

  // `err` carrying `detail`: the same text, answering `Is` for `err`, whose cause it
  // becomes. An empty `err` yields an empty error.
  template <class T>
  static Error WithDetail(const Error& err, T detail);

  // True when this is no error.
  bool ok() const { return node_ == nullptr; }

  // The full text; empty for no error.
  const std::string& Message() const;

  // True when this error or one of the causes it wraps is `target` itself.
  bool Is(const Error& target) const;

  // The wrapped cause, or an empty error.
  Error Cause() const;

  // The detail of type T nearest along this error and its causes, or nullptr.
  template <class T>
  const T* Detail() const {
    return static_cast<const T*>(FindDetail(TypeKey<T>()));
  }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    // The outer error of a Join; not a cause, but `Is` answers for it.
    std::shared_ptr<const Node> joined;
    // A record of WithDetail and the key of its type.
    std::shared_ptr<const void> detail;
    const void* detail_type = nullptr;
  };
  // One address per type, standing in for its identity.
  template <class T>
  static const void* TypeKey() {
    static constexpr char kKey = 0;
    return &kKey;
  }
  static bool Matches(const Node* node, const Node* target);
  const void* FindDetail(const void* type) const;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Node> node_;
};

template <class T>
Error Error::WithDetail(const Error& err, T detail) {
  if (err.ok()) {
    return err;
  }
  return Error(std::make_shared<const Node>(Node{err.Message(), err.node_, nullptr,
                                                 std::make_shared<const T>(std::move(detail)),
                                                 TypeKey<T>()}));
}

// Drops an error on purpose. Every call names its reason in a comment.
inline void IgnoreError(const Error& /*err*/) {}

}  // namespace vq
