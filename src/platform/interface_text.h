#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// The texts a user reads are written in English in the code and looked up, when they are made,
// in the catalogue of the language the interface shows: GNU gettext's, domain "dorvu", from
// po/<language>.po. Every layer calls these, so the libraries below the interface need no Qt.
//
//   i18n("Couldn't auto-paste: %1 manually", chord)
//   i18nc("Appearance option", "System")                 // the context tells a translator
//   i18np("%1 meeting", "%1 meetings", count)           // %1 is the count unless args follow
//   i18ncp("Sidebar count", "%1 note", "%1 notes", n, grouped)
//
// %1 … %9 stand for the arguments, in any order the translation needs. A text kept in a table
// is marked where it is written (i18nLazy, i18ncLazy) and looked up where it is shown.
// scripts/update-catalogue extracts the marked texts with xgettext (a comment beginning
// "TRANSLATORS:" just above goes with them); scripts/check-catalogue fails on a text without
// its Swedish translation.

namespace dorvu {

// A text marked for the catalogue but looked up later, where it is shown.
struct LazyText {
  const char* context = nullptr;
  const char* text = nullptr;
  std::string str() const;
  bool empty() const { return !text || !*text; }
};

constexpr LazyText i18nLazy(const char* text) { return {nullptr, text}; }
constexpr LazyText i18ncLazy(const char* context, const char* text) { return {context, text}; }

namespace interface_text {

// Chooses the catalogue: "sv" reads `folder`/sv/LC_MESSAGES/dorvu.mo, anything else shows the
// texts as written (English). Called once at the start, before any text is made, and by tests;
// the choice is the program's own and changes nothing that other programs inherit. A catalogue
// that cannot be read leaves the texts in English and says so in the log.
void use(const std::string& language, const std::filesystem::path& folder);
// The language the texts are shown in: "sv" once its catalogue is read, else "en".
std::string language();
// Where the program's catalogues are: DORVU_CATALOGUES when set (tests put a catalogue of their
// own there), else the share folder beside the program.
std::filesystem::path folderFor(const std::filesystem::path& program);

// The catalogue's translation of a text, none when it has none (Qt's own texts ask this way).
std::optional<std::string> translation(const char* context, const char* text);
std::string lookup(const char* context, const char* text);
std::string lookupPlural(const char* context, const char* singular, const char* plural, std::int64_t n);
// Puts each argument in place of its %1 … %9; a number without an argument stays as written.
std::string substitute(std::string_view text, std::initializer_list<std::string_view> args);

inline std::string_view argument(const std::string& s) { return s; }
inline std::string_view argument(std::string_view s) { return s; }
inline std::string_view argument(const char* s) { return s ? std::string_view(s) : std::string_view(); }
// A number goes in as plain digits; a count the user reads with grouping or a fraction is
// formatted by the caller in the interface's locale and passed as a string.
template <std::integral N>
requires(!std::is_same_v<N, bool> && !std::is_same_v<N, char>) std::string argument(N n) { return std::to_string(n); }
template <std::floating_point F>
std::string_view argument(F) = delete;

template <typename... Args>
std::string substituted(std::string text, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return text;
  } else {
    // The arguments' strings live until the end of the full expression.
    return substitute(text, {std::string_view(argument(args))...});
  }
}

}  // namespace interface_text

template <typename... Args>
std::string i18n(const char* text, const Args&... args) {
  return interface_text::substituted(interface_text::lookup(nullptr, text), args...);
}

template <typename... Args>
std::string i18nc(const char* context, const char* text, const Args&... args) {
  return interface_text::substituted(interface_text::lookup(context, text), args...);
}

template <typename... Args>
std::string i18n(const LazyText& text, const Args&... args) {
  return interface_text::substituted(interface_text::lookup(text.context, text.text), args...);
}

template <typename... Args>
std::string i18np(const char* singular, const char* plural, std::int64_t n, const Args&... args) {
  std::string text = interface_text::lookupPlural(nullptr, singular, plural, n);
  if constexpr (sizeof...(Args) == 0) return interface_text::substituted(std::move(text), n);
  else return interface_text::substituted(std::move(text), args...);
}

template <typename... Args>
std::string i18ncp(const char* context, const char* singular, const char* plural, std::int64_t n, const Args&... args) {
  std::string text = interface_text::lookupPlural(context, singular, plural, n);
  if constexpr (sizeof...(Args) == 0) return interface_text::substituted(std::move(text), n);
  else return interface_text::substituted(std::move(text), args...);
}

}  // namespace dorvu
