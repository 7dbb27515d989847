#pragma once

#include <string>
#include <typeinfo>
#include <utility>
#include <variant>

#include "speech/foundation/assert.h"

namespace sonvexa {

// A failure that leaves a speech component or crosses an area of the application: the enum type
// as domain and its code, what the user may be shown, a short form for tight places (the pill)
// and a detail for the log. The application uses this same type (platform/result.h).
struct Error {
  std::string domain;  // the enum type's name; with `code` it identifies the failure
  int code = 0;
  std::string message;
  std::string shortForm;
  std::string detail;
  int cause = 0;  // the failing library's own numeric code (libcurl's, say); 0 when there is none

  template <class E>
  static Error of(E e, std::string message, std::string detail = {}, std::string shortForm = {}) {
    return Error{typeid(E).name(), static_cast<int>(e), std::move(message), std::move(shortForm), std::move(detail)};
  }

  template <class E>
  bool is(E e) const {
    return domain == typeid(E).name() && code == static_cast<int>(e);
  }
};

struct Unexpected {
  Error error;
};

inline Unexpected fail(Error e) { return Unexpected{std::move(e)}; }

template <class E>
Unexpected fail(E e, std::string message, std::string detail = {}, std::string shortForm = {}) {
  return Unexpected{Error::of(e, std::move(message), std::move(detail), std::move(shortForm))};
}

// Shaped like std::expected<T, Error>, which GCC 12 offers only in C++23 mode.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
  Result(Unexpected u) : m_v(std::in_place_index<1>, std::move(u.error)) {}

  bool has_value() const { return m_v.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    SONVEXA_ASSERT(has_value(), "Result::value on an error");
    return std::get<0>(m_v);
  }
  const T& value() const& {
    SONVEXA_ASSERT(has_value(), "Result::value on an error");
    return std::get<0>(m_v);
  }
  T&& value() && {
    SONVEXA_ASSERT(has_value(), "Result::value on an error");
    return std::get<0>(std::move(m_v));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const {
    SONVEXA_ASSERT(!has_value(), "Result::error on a value");
    return std::get<1>(m_v);
  }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(m_v) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> m_v;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Unexpected u) : m_error(std::move(u.error)), m_ok(false) {}

  bool has_value() const { return m_ok; }
  explicit operator bool() const { return m_ok; }
  const Error& error() const {
    SONVEXA_ASSERT(!m_ok, "Result::error on a value");
    return m_error;
  }

 private:
  Error m_error;
  bool m_ok = true;
};

}  // namespace sonvexa
