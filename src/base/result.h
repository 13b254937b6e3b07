// Value-or-failure return type used across the agent instead of exceptions.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace brelmo {

// The value of a successful operation that has nothing else to return.
struct Ok {
  friend bool operator==(Ok, Ok) = default;
};

template <typename E>
struct Failure {
  E error;
};

template <typename E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

// Holds either the value or the failure; T and E may be the same type.
template <typename T, typename E = std::string>
class Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  template <typename F>
  Result(Failure<F> failure) : data_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool has_value() const { return data_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const { return std::get<1>(data_); }
  E& error() { return std::get<1>(data_); }

 private:
  std::variant<T, E> data_;
};

// Operations that only succeed or fail with a user-facing Polish message.
using MessageResult = Result<Ok, std::string>;

}  // namespace brelmo
