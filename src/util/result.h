// A value or an error.
//
//   Result<std::string> out = runner.ExecuteGetStdout(cmd);
//   if (!out.ok()) {
//     return Error::Wrap("lslocks failed", out.error());
//   }
//   Use(*out);
//
// Reading the value of a failed result (value(), *, ->) is a bug in the caller and
// aborts with the error's text; so does making a result from an empty error.
#pragma once

#include <optional>
#include <utility>

#include "util/check.h"
#include "util/error.h"

namespace vq {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}     // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {  // NOLINT: implicit by design
    VQ_CHECK(!error_.ok(), "a failed Result needs an error");
  }

  bool ok() const { return error_.ok(); }

  const Error& error() const { return error_; }
  T& value() & { return Checked(); }
  const T& value() const& { return Checked(); }
  T&& value() && { return std::move(Checked()); }
  T& operator*() & { return Checked(); }
  const T& operator*() const& { return Checked(); }
  T* operator->() { return &Checked(); }
  const T* operator->() const { return &Checked(); }

 private:
  T& Checked() {
    VQ_CHECK(ok(), "value of a failed Result: " + error_.Message());
    return *value_;
  }
  const T& Checked() const {
    VQ_CHECK(ok(), "value of a failed Result: " + error_.Message());
    return *value_;
  }

  std::optional<T> value_;
  Error error_;
};

}  // namespace vq
