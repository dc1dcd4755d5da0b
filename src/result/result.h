// What every step that can fail gives back: its value, or the error that
// ends the run. A result that is dropped unread is a compile warning (an
// error in our builds); one that cannot be acted on is cast to void with the
// reason beside it.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "result/io_error.h"

namespace khprune {

template <typename T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(IoError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  // Only when !ok().
  const IoError& error() const& { return std::get<1>(state_); }
  IoError&& error() && { return std::get<1>(std::move(state_)); }
  // Only when ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

 private:
  std::variant<T, IoError> state_;
};

// A step that gives nothing back but may fail; a default one succeeded.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(IoError error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  const IoError& error() const& { return *error_; }
  IoError&& error() && { return std::move(*error_); }

 private:
  std::optional<IoError> error_;
};

}  // namespace khprune
