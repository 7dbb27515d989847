/*
 * Carries either a value or a HubError as a return type, so failures travel without exceptions. A
 * function returns its value directly or fail(error), and the caller tests the result before
 * reading either side.
 */
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "speech/models/hub_error.h"

namespace sonvexa::models {

struct Unexpected {
  HubError error;
};

inline Unexpected fail(HubError e) { return Unexpected{std::move(e)}; }

// Shaped like std::expected<T, HubError>, which GCC 12 offers only in C++23 mode.
template <class T>
class [[nodiscard]] Result {
 public:
  // Choosing the alternative by index keeps value and error apart even if T is HubError.
  Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
  Result(Unexpected u) : m_v(std::in_place_index<1>, std::move(u.error)) {}

  bool has_value() const { return m_v.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Reading the side that is not held throws std::bad_variant_access.
  T& value() & { return std::get<0>(m_v); }
  const T& value() const& { return std::get<0>(m_v); }
  T&& value() && { return std::get<0>(std::move(m_v)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const HubError& error() const { return std::get<1>(m_v); }

 private:
  std::variant<T, HubError> m_v;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Unexpected u) : m_error(std::move(u.error)), m_ok(false) {}

  bool has_value() const { return m_ok; }
  explicit operator bool() const { return m_ok; }
  // Unlike the general template, this does not throw on success but returns a default HubError.
  const HubError& error() const { return m_error; }

 private:
  HubError m_error;
  bool m_ok = true;
};

}  // namespace sonvexa::models
