// Templates of logger.h: the level methods, With and the pairing pass that turns
// a call's free argument list into fields.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "log/field.h"
#include "util/error.h"

namespace vq::log {
namespace detail {

// One pass over the arguments by position with one pending key:
//  - a Field is appended, a std::vector<Field> element by element, an Error as
//    NamedError; the pending key stays and the position still counts;
//  - any other argument at an even position becomes the pending key (KeyText);
//  - any other argument at an odd position is the value under the pending key
//    (InterfaceToField; dropped under an empty key), and the key is cleared.
class FieldCollector {
 public:
  explicit FieldCollector(std::vector<Field>& out) : out_(out) {}

  template <class T>
  void operator()(T&& arg) {
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<D, Field>) {
      out_.push_back(std::forward<T>(arg));
    } else if constexpr (std::is_same_v<D, std::vector<Field>>) {
      out_.insert(out_.end(), arg.begin(), arg.end());
    } else if constexpr (std::is_same_v<D, Error>) {
      out_.push_back(NamedError(arg));
    } else if (position_ % 2 == 0) {
      pending_ = KeyText(arg);
    } else {
      if (std::optional<Field> f = InterfaceToField(std::move(pending_), arg)) {
        out_.push_back(std::move(*f));
      }
      pending_.clear();
    }
    ++position_;
  }

 private:
  std::vector<Field>& out_;
  std::string pending_;
  std::size_t position_ = 0;
};

}  // namespace detail

// The fields of one argument list, in order (none for an empty list).
template <class... Args>
std::vector<Field> ConvertFields(Args&&... args) {
  std::vector<Field> fields;
  if constexpr (sizeof...(Args) > 0) {
    fields.reserve(sizeof...(Args));
    detail::FieldCollector pass(fields);
    (pass(std::forward<Args>(args)), ...);
  }
  return fields;
}

template <class... Args>
void Logger::Debug(Msg msg, Args&&... args) const {
  if (Check(Level::kDebug, msg.text)) {
    Write(Level::kDebug, msg, ConvertFields(std::forward<Args>(args)...));
  }
}

template <class... Args>
void Logger::Info(Msg msg, Args&&... args) const {
  if (Check(Level::kInfo, msg.text)) {
    Write(Level::kInfo, msg, ConvertFields(std::forward<Args>(args)...));
  }
}

template <class... Args>
void Logger::Warn(Msg msg, Args&&... args) const {
  if (Check(Level::kWarn, msg.text)) {
    Write(Level::kWarn, msg, ConvertFields(std::forward<Args>(args)...));
  }
}

template <class... Args>
void Logger::Error(Msg msg, Args&&... args) const {
  if (Check(Level::kError, msg.text)) {
    Write(Level::kError, msg, ConvertFields(std::forward<Args>(args)...));
  }
}

template <class... Args>
void Logger::Fatal(Msg msg, Args&&... args) const {
  if (Check(Level::kFatal, msg.text)) {
    Write(Level::kFatal, msg, ConvertFields(std::forward<Args>(args)...));
  }
  ExitFatal();
}

template <class... Args>
Logger Logger::With(Args&&... args) const {
  return WithFields(ConvertFields(std::forward<Args>(args)...));
}

}  // namespace vq::log
