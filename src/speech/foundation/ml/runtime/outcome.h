#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace sonvexa::runtime {

enum class RuntimeErrorCode {
  BundleNotFound,
  UnsupportedBundle,  // not an ML program, encrypted, or a format version we do not read
  IncompleteBundle,   // a file the bundle needs is missing, or a download never finished
  MalformedProgram,   // model.mil text we cannot parse
  MalformedWeights,   // weight blob header, sentinel, type, size or offset wrong
  MalformedDescription,
  UnsupportedOp,   // an op we do not execute; the message names it
  InvalidProgram,  // well-formed text whose ops do not fit together (types, shapes, names)
  InvalidInput,    // a prediction input missing or of the wrong shape/type
  ExecutionFailed,
};

struct RuntimeError {
  RuntimeErrorCode code;
  std::string message;
};

// The runtime's fallible results; the model interface converts them at the package boundary.
template <class T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
  Outcome(RuntimeError error) : m_v(std::in_place_index<1>, std::move(error)) {}
  explicit operator bool() const { return m_v.index() == 0; }
  bool ok() const { return m_v.index() == 0; }
  T& value() & { return std::get<0>(m_v); }
  T&& value() && { return std::get<0>(std::move(m_v)); }
  const T& value() const& { return std::get<0>(m_v); }
  T* operator->() { return &std::get<0>(m_v); }
  const T* operator->() const { return &std::get<0>(m_v); }
  T& operator*() & { return std::get<0>(m_v); }
  const RuntimeError& error() const { return std::get<1>(m_v); }

 private:
  std::variant<T, RuntimeError> m_v;
};

struct Ok {};
using Status = Outcome<Ok>;

// The text with every byte that is not part of valid UTF-8, and every control character, written
// as \xNN: messages quote names and paths from files that may be damaged.
std::string escapedText(std::string_view text);

inline RuntimeError runtimeError(RuntimeErrorCode code, std::string message) {
  return RuntimeError{code, escapedText(message)};
}

}  // namespace sonvexa::runtime

#define SONVEXA_TRY(expr)                                     \
  do {                                                        \
    auto sonvexaTryStatus_ = (expr);                          \
    if (!sonvexaTryStatus_) return sonvexaTryStatus_.error(); \
  } while (0)
