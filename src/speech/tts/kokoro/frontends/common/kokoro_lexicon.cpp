/*
 * Reads a pronunciation cache in JSON into word tables and answers queries from them, next to a
 * few Unicode helpers that take and return UTF-8. Loading reads the whole file and passes the text
 * to the parser, so the caller gets either a complete lexicon or an error, never a half-filled
 * one. A query tries the spelling as given before its lower-case form, which relies on the keys of
 * the lower table being lower case already.
 */
#include "speech/tts/kokoro/frontends/common/kokoro_lexicon.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "speech/foundation/string_utils.h"
#include "speech/tts/kokoro/kokoro_types.h"
#include "speech/tts/kokoro/kokoro_vocab.h"

namespace sonvexa::tts {

namespace unicode_text {

namespace {
std::string utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}
// An ICU failure hands the input back unchanged, so a caller can't tell it from text that was
// already normalised. ICU owns the normaliser instance, so it must not be deleted.
std::string normalized(std::string_view s, bool compose) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n =
      compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::string(s);
  icu::UnicodeString out =
      n->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))), status);
  if (U_FAILURE(status)) return std::string(s);
  return utf8(out);
}
}  // namespace

std::string nfc(std::string_view s) { return normalized(s, true); }
std::string nfd(std::string_view s) { return normalized(s, false); }
std::string lower(std::string_view s) { return sonvexa::lowercased(s); }
std::string upper(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the machine's language. The length may change:
  // ß becomes SS.
  u.toUpper(icu::Locale::getRoot());
  return utf8(u);
}

// Returns an empty list both for empty text and when ICU can't create the iterator. A letter
// followed by a combining accent comes back as one element.
std::vector<std::string> graphemes(std::string_view s) {
  std::vector<std::string> out;
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return out;
  // The iterator refers to this string instead of owning it, so the string has to stay alive and
  // unmodified until the loop ends.
  it->setText(text);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
    out.push_back(utf8(text.tempSubStringBetween(start, end)));
  return out;
}

}  // namespace unicode_text

const KokoroLexicon& KokoroLexicon::empty() {
  static const KokoroLexicon e;
  return e;
}

Result<KokoroLexicon> KokoroLexicon::load(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  auto text = readWholeFile(file);
  if (!text)
    return fail(
        KokoroErrors::inputProcessingFailed("Failed to load lexicon cache " + name + ": " + text.error().message));
  return parse(*text, name);
}

Result<KokoroLexicon> KokoroLexicon::parse(std::string_view json, const std::string& fileName) {
  const auto bad = [&](const std::string& why) {
    return fail(KokoroErrors::inputProcessingFailed("Failed to load lexicon cache " + fileName + ": " + why));
  };
  // With exceptions turned off, malformed JSON yields a discarded value, which the next test turns
  // into an error.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return bad("The data couldn't be read because it isn't in the correct format.");
  KokoroLexicon out;
  // Joins each phoneme array without a separator, so ["b", "o"] is stored as "bo". An absent key
  // counts as an empty table; only a wrong shape returns false.
  const auto readMap = [&](const char* key, std::map<std::string, std::string, std::less<>>& into) -> bool {
    const auto m = doc.find(key);
    if (m == doc.end()) return true;
    if (!m->is_object()) return false;
    for (auto it = m->begin(); it != m->end(); ++it) {
      if (!it.value().is_array()) return false;
      std::string joined;
      for (const auto& p : it.value()) {
        if (!p.is_string()) return false;
        joined += p.get<std::string>();
      }
      into[it.key()] = std::move(joined);
    }
    return true;
  };
  // Needed because readMap accepts an absent key; the other two keys may be left out.
  if (!doc.contains("lower")) return bad("No value associated with key \"lower\".");
  if (!readMap("lower", out.lower)) return bad("\"lower\" is not a map of words to arrays of strings.");
  if (!readMap("caseSensitive", out.caseSensitive))
    return bad("\"caseSensitive\" is not a map of words to arrays of strings.");
  if (const auto h = doc.find("hAspire"); h != doc.end()) {
    if (!h->is_array()) return bad("\"hAspire\" is not an array of strings.");
    for (const auto& w : *h) {
      if (!w.is_string()) return bad("\"hAspire\" is not an array of strings.");
      out.hAspireWords.insert(w.get<std::string>());
    }
  }
  return out;
}

std::optional<std::string> KokoroLexicon::lookup(std::string_view word) const {
  if (auto it = caseSensitive.find(word); it != caseSensitive.end()) return it->second;
  if (auto it = lower.find(unicode_text::lower(word)); it != lower.end()) return it->second;
  return std::nullopt;
}

}  // namespace sonvexa::tts
