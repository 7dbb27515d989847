/*
 * Finds the running apps that a spoken list of names means. apps() cuts the text with
 * spokenPieces(), brings the pieces and the apps' names to one form with nameKey(), and compares
 * the two. The answer is all or nothing: a single name that fits no app, or several, leaves the
 * caller with no list. neverQuit() stands apart, as apps() does not filter by it.
 */
#include "voiceactions/app_quitter.h"

#include <algorithm>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "platform/interface_text.h"
#include "platform/unicode_text.h"

namespace dorvu::AppQuitter {

const std::set<std::string>& neverQuit() {
  static const std::set<std::string> kNever = {
      "app.dorvu.app", "org.gnome.Nautilus", "nautilus", "pcmanfm", "thunar", "nemo", "caja"};
  return kNever;
}

// Each run of other characters between words becomes one space, with none at the ends: "-a--b1-"
// gives "a b1". Text without a letter, mark or number gives an empty key.
std::string nameKey(std::string_view text) {
  std::string key, piece;
  const std::string f = unicode::fold(text);
  auto flush = [&] {
    if (piece.empty()) return;
    if (!key.empty()) key += ' ';
    key += piece;
    piece.clear();
  };
  for (size_t i = 0; i < f.size();) {
    const size_t at = i;
    // decode() moves `i` past the character, which is why the loop has no step of its own and i -
    // at is the character's length in bytes.
    const char32_t c = unicode::decode(f, i);
    if (unicode::isLetterMarkOrNumber(c)) piece.append(f, at, i - at);
    else flush();
  }
  flush();
  return key;
}

namespace {

// The spoken text cut at "och", "og" and "and" with white space on both sides, and at commas
// and ampersands with or without it. A last "and" with nothing after it joins no second name.
std::vector<std::string> spokenPieces(std::string_view spoken) {
  // Compiled once, at the first call. If that fails, the whole text is treated as one name.
  static const std::unique_ptr<icu::RegexPattern> kSeparator = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(u"(?i)\\s+(och|og|and)\\s+|\\s*[,&]\\s*", 0, parse, status));
    return U_SUCCESS(status) ? std::move(p) : nullptr;
  }();
  if (!kSeparator) return {std::string(spoken)};
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(spoken.data(), int32_t(spoken.size())));
  std::unique_ptr<icu::RegexMatcher> m(kSeparator->matcher(text, status));
  if (U_FAILURE(status) || !m) return {std::string(spoken)};
  std::vector<std::string> pieces;
  // Each separator closes the piece before it, and the rest follows after the loop: "a, b and c"
  // gives "a", "b" and "c". Pieces can be empty, as between two commas; apps() drops those.
  int32_t from = 0;
  auto take = [&](int32_t to) {
    std::string piece;
    text.tempSubStringBetween(from, to).toUTF8String(piece);
    pieces.push_back(std::move(piece));
  };
  while (m->find(status) && U_SUCCESS(status)) {
    take(m->start(status));
    from = m->end(status);
  }
  take(text.length());
  return pieces;
}

bool isEdgeOf(const std::string& key, const std::string& nameKey) {
  // Equal keys are left to the exact match in apps(). The strict length test also keeps both index
  // expressions below in range.
  if (nameKey.size() <= key.size()) return false;
  // The space next to the match makes it end at a word boundary. For "a b c" both "a b" and "c"
  // pass, while "b" in the middle does not.
  return (nameKey.starts_with(key) && nameKey[key.size()] == ' ') ||
         (nameKey.ends_with(key) && nameKey[nameKey.size() - key.size() - 1] == ' ');
}

}  // namespace

std::optional<std::vector<App>> apps(std::string_view spoken, const std::vector<App>& running) {
  std::vector<std::string> keys;
  for (const auto& piece : spokenPieces(spoken))
    if (auto k = nameKey(piece); !k.empty()) keys.push_back(std::move(k));
  if (keys.empty()) return std::nullopt;

  // One list of keys per app, at the same index as in `running`, built once for all the spoken
  // names.
  std::vector<std::vector<std::string>> appKeys;
  for (const auto& app : running) {
    auto& ks = appKeys.emplace_back();
    ks.push_back(nameKey(app.name));
    for (const auto& n : app.otherNames) ks.push_back(nameKey(n));
  }
  auto matching = [&](auto&& test) {
    std::vector<const App*> found;
    // An app counts once here even when several of its names match, so its other names do not make
    // it ambiguous.
    for (size_t i = 0; i < running.size(); ++i)
      if (std::any_of(appKeys[i].begin(), appKeys[i].end(), test)) found.push_back(&running[i]);
    return found;
  };

  std::vector<App> out;
  for (const auto& key : keys) {
    // Whole names are tried first: with apps "a" and "a b" running, "a" means the first and is not
    // ambiguous.
    auto found = matching([&](const std::string& k) { return !k.empty() && k == key; });
    // Only whole leading or trailing words of a name stand for it: "word" is Microsoft Word,
    // "soft" is nothing.
    if (found.empty()) found = matching([&](const std::string& k) { return isEdgeOf(key, k); });
    // Two programs answering to one name: closing either could be the wrong one.
    if (found.size() != 1) return std::nullopt;
    // An app spoken twice, or under two of its names, is listed once, in the place of its first
    // mention.
    if (std::find(out.begin(), out.end(), *found.front()) == out.end()) out.push_back(*found.front());
  }
  return out;
}

std::string appNameList(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  if (names.size() == 1) return names.front();
  std::string out;
  // Joins all but the last name with commas; of three names, `out` holds "A, B" and the last goes
  // in as %2.
  for (size_t i = 0; i + 1 < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return i18nc("List of app names: the last one joined with and", "%1 and %2", out, names.back());
}

}  // namespace dorvu::AppQuitter
