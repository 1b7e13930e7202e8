// Errors as values: a result holds either a value or an error, never both.
// Nothing in Tolvane throws across a module boundary; failures travel as these.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tolvane {

struct error {
  std::string message;
};

template <class T>
class [[nodiscard]] result {
 public:
  result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  result(error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const error& err() const { return std::get<1>(v_); }

 private:
  std::variant<T, error> v_;
};

// A result with nothing to carry on success.
using status = result<std::monostate>;
inline status success() { return std::monostate{}; }
inline error fail(std::string message) { return error{std::move(message)}; }

}  // namespace tolvane
