#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dorvu::internal {

// A compiled gettext catalogue (the .mo file msgfmt writes), read whole and kept immutable, so
// that every thread may look texts up in it.
//
// We read it ourselves rather than through the C library's gettext: the C library picks its
// catalogue by $LANGUAGE and the locale, which the program would have to change in its own
// environment, and every program it starts (the browser through xdg-open, the sound server's
// autospawn, the relaunch) would inherit the change.
class MessageCatalogue {
 public:
  // Ours holds a few thousand texts in well under a megabyte; a file past this is no catalogue of
  // ours, and reading it whole would cost memory for nothing.
  static constexpr std::uintmax_t kMaxBytes = 16u << 20;

  // Refuses a file that is not a catalogue, is damaged, or is larger than any of ours can be.
  static Result<MessageCatalogue> read(const std::filesystem::path& file);
  static Result<MessageCatalogue> parse(std::string bytes);

  // The translation of `key` (context, "\x04", text, as msgfmt stores it), if it has one.
  std::optional<std::string_view> find(std::string_view key) const;
  // The form of a counted text for `n`, by the catalogue's plural rule; none when untranslated.
  std::optional<std::string_view> findPlural(std::string_view key, std::uint64_t n) const;

  size_t size() const { return m_entries.size(); }
  int pluralForms() const { return m_pluralForms; }
  // The index of the form the catalogue's rule gives for `n`, below pluralForms().
  size_t pluralIndex(std::uint64_t n) const;

 private:
  // Offsets into m_bytes, so that a moved catalogue keeps its entries.
  struct Entry {
    std::uint32_t original = 0, originalLength = 0;        // the key, up to the first NUL
    std::uint32_t translation = 0, translationLength = 0;  // the forms, separated by NULs
  };
  std::string_view original(const Entry& e) const {
    return std::string_view(m_bytes).substr(e.original, e.originalLength);
  }
  std::string_view translation(const Entry& e) const {
    return std::string_view(m_bytes).substr(e.translation, e.translationLength);
  }
  const Entry* entry(std::string_view key) const;
  std::string m_bytes;
  std::vector<Entry> m_entries;  // sorted by original
  int m_pluralForms = 2;
  std::string m_pluralRule = "n != 1";
};

// Evaluates a catalogue's plural rule (C's arithmetic, comparison, logic and ?: on n); none when
// the rule is not one.
std::optional<std::uint64_t> evaluatePluralRule(std::string_view rule, std::uint64_t n);

}  // namespace dorvu::internal
