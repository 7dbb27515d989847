#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace dorvu::dictionary {

// Holds a value of a type that is not complete yet, with value semantics. A variant may not
// hold a container of its own enclosing type directly: some standard libraries check the
// alternatives' traits before the type is complete.
template <class T>
class PlistBox {
 public:
  PlistBox(T value) : m_p(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit on purpose
  PlistBox(const PlistBox& o) : m_p(o.m_p ? std::make_unique<T>(*o.m_p) : nullptr) {}
  PlistBox(PlistBox&&) noexcept = default;
  PlistBox& operator=(const PlistBox& o) {
    m_p = o.m_p ? std::make_unique<T>(*o.m_p) : nullptr;
    return *this;
  }
  PlistBox& operator=(PlistBox&&) noexcept = default;
  ~PlistBox() = default;
  const T& get() const { return *m_p; }

 private:
  std::unique_ptr<T> m_p;
};

// A property-list value. Dictionaries keep their keys as text; non-text keys make the whole
// list unreadable for our purposes, since the import only reads text-keyed dictionaries.
struct PlistValue {
  using Array = std::vector<PlistValue>;
  using Dict = std::vector<std::pair<std::string, PlistValue>>;
  std::variant<std::monostate, std::string, int64_t, double, bool, std::vector<uint8_t>, PlistBox<Array>,
               PlistBox<Dict>>
      v;

  const std::string* asString() const { return std::get_if<std::string>(&v); }
  const Array* asArray() const {
    const auto* box = std::get_if<PlistBox<Array>>(&v);
    return box ? &box->get() : nullptr;
  }
  const Dict* asDict() const {
    const auto* box = std::get_if<PlistBox<Dict>>(&v);
    return box ? &box->get() : nullptr;
  }
  const PlistValue* find(const std::string& key) const;
};

// Reads the binary ("bplist00"), XML and old-style text forms. Nothing for anything else,
// including damaged, truncated or hostile input (every offset, count and depth is checked, and
// a binary list whose shared objects would expand past a bound of objects and bytes is refused).
std::optional<PlistValue> readPropertyList(std::span<const uint8_t> bytes);

std::optional<PlistValue> readBinaryPropertyList(std::span<const uint8_t> bytes);
std::optional<PlistValue> readXmlPropertyList(std::string_view text);
std::optional<PlistValue> readTextPropertyList(std::string_view text);

}  // namespace dorvu::dictionary
