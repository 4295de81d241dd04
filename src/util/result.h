// A value or an error.
//
//   Result<std::string> out = runner.ExecuteGetStdout(cmd);
//   if (!out) return Error::Wrap("lslocks failed", out.error());
//   Use(*out);
#pragma once

#include <optional>
#include <utility>

#include "util/error.h"

namespace vq {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return error_.ok(); }
  explicit operator bool() const { return ok(); }

  const Error& error() const { return error_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace vq
