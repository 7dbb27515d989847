/*
 * Passes text to a C normalization library and takes care of the strings it returns. Sentence
 * normalization first swaps certain words, such as "period" or "dash", for private-use characters
 * when their neighbours suggest ordinary use, and puts them back afterwards. When the library
 * returns null, the normalizing calls give back the caller's text unchanged. Custom rules are kept
 * by the library and not by the object, so they are shared by all instances.
 */
#include "speech/tts/frontend/text_normalizer.h"

#include <array>
#include <memory>
#include <set>
#include <vector>

#include "speech/foundation/ascii_text.h"
#include "speech/foundation/utf8.h"
#include "speech/textnorm/textnorm.h"

namespace sonvexa::tts {

namespace {

// The library's strings must go back through its own free function; delete or free() could use a
// different allocator.
struct Freed {
  void operator()(char* p) const { nemo_free_string(p); }
};
using LibraryString = std::unique_ptr<char, Freed>;

// The library takes NUL-terminated text; a copy lives for the call.
std::optional<std::string> call(char* (*fn)(const char*), std::string_view text) {
  const std::string copy(text);
  LibraryString out(fn(copy.c_str()));
  // A null result becomes nullopt, so each caller picks its own fallback. Otherwise the text is
  // copied out before the library's string is released on return.
  if (!out) return std::nullopt;
  return std::string(out.get());
}

std::string ascii_lower(std::string_view s) { return asciiLowercased(s); }

// Entries are lower case because the lookup lowers its argument first. They are compared with
// whole space-separated pieces, so "dash," with its comma is not a match.
const std::set<std::string, std::less<>>& symbolWords() {
  static const std::set<std::string, std::less<>> kWords = {"period", "dash", "colon", "pipe",   "slash",
                                                            "dot",    "plus", "hash",  "percent"};
  return kWords;
}

// The views point into the argument, which must outlive them. Only the space character separates;
// runs of spaces give no empty entries.
std::vector<std::string_view> split_spaces(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Index 0 gives U+E000, index 1 gives U+E001, so each shielded word in a text has a mark of its
// own.
std::string placeholder(int index) {
  // U+E000 and up, in UTF-8.
  std::string s;
  appendUtf8(s, 0xE000 + static_cast<char32_t>(index));
  return s;
}

// Only the ends are stripped: "(the" becomes "the", while the apostrophe in "don't" stays and the
// word can still match the list of verb leads.
std::string_view strip_marks(std::string_view w) {
  while (!w.empty() && std::string_view(".,;:!?\"'()").find(w.back()) != std::string_view::npos) w.remove_suffix(1);
  while (!w.empty() && std::string_view("\"'(").find(w.front()) != std::string_view::npos) w.remove_prefix(1);
  return w;
}

}  // namespace

// Guesses the class from the neighbouring words alone. The offset must be the start of a word:
// inside one, the word's own first part would be taken for the previous word.
LexicalClass lexicalClassAt(std::string_view text, size_t at) {
  const auto before = split_spaces(text.substr(0, at));
  // Skips the rest of the word itself, so that the following text starts with its neighbour.
  size_t end = at;
  while (end < text.size() && text[end] != ' ') ++end;
  const auto after = split_spaces(text.substr(end));
  const std::string prev = before.empty() ? "" : ascii_lower(strip_marks(before.back()));
  const std::string next = after.empty() ? "" : ascii_lower(strip_marks(after.front()));
  static const std::set<std::string, std::less<>> kDeterminers = {
      "the", "a",   "an",    "this",    "that",  "each", "every", "my",    "your", "his", "her",
      "its", "our", "their", "another", "first", "last", "next",  "trial", "one",  "no",  "same"};
  static const std::set<std::string, std::less<>> kVerbLeads = {"to",    "will",   "would",  "can",  "could", "should",
                                                                "must",  "might",  "i",      "you",  "we",    "they",
                                                                "don't", "didn't", "please", "let's"};
  static const std::set<std::string, std::less<>> kAdverbLeads = {"very", "so", "too", "quite"};
  // The previous word decides first, and the next one counts only if that gave no answer. "The
  // period" is a noun through "the"; "dash of salt" has no previous word and is a noun through
  // "of".
  if (kDeterminers.contains(prev)) return LexicalClass::Noun;
  if (kVerbLeads.contains(prev)) return LexicalClass::Verb;
  if (kAdverbLeads.contains(prev)) return LexicalClass::Adjective;
  if (next == "of" || next == "is" || next == "was" || next == "ended" || next == "began") return LexicalClass::Noun;
  return LexicalClass::Other;
}

ShieldedText TextNormalizer::protectLexicalWords(std::string_view text) {
  const auto pieces = split_spaces(text);
  bool any = false;
  for (auto p : pieces) any = any || symbolWords().contains(ascii_lower(p));
  // Without a symbol word the text is returned exactly as given. Otherwise it is rebuilt from its
  // pieces, which turns runs of spaces into one and drops those at the ends.
  if (!any) return {std::string(text), {}};
  ShieldedText out;
  int counter = 0;
  std::string joined;
  for (auto p : pieces) {
    std::string emit(p);
    if (symbolWords().contains(ascii_lower(p))) {
      const size_t at = text.find(p);
      if (at != std::string_view::npos && pieces.size() >= 2 && lexicalClassAt(text, at) != LexicalClass::Other) {
        emit = placeholder(counter++);
        // The word is kept as written, capitals included, so that restore brings back the same
        // spelling.
        out.placeholders[emit] = std::string(p);
      }
    }
    if (!joined.empty()) joined += ' ';
    joined += emit;
  }
  out.text = std::move(joined);
  return out;
}

// Replaces each occurrence of a mark, should the library have repeated it. A word whose mark is
// not in the text cannot be put back.
std::string TextNormalizer::restore(std::string text, const std::map<std::string, std::string>& placeholders) {
  for (const auto& [mark, word] : placeholders) {
    size_t at = 0;
    while ((at = text.find(mark, at)) != std::string::npos) {
      text.replace(at, mark.size(), word);
      // Moving past the inserted word keeps the search from looking at it again.
      at += word.size();
    }
  }
  return text;
}

// Built on first use; the language makes that initialisation happen once even when threads race to
// it.
TextNormalizer& TextNormalizer::shared() {
  static TextNormalizer instance;
  return instance;
}

std::string TextNormalizer::normalize(std::string_view text) const {
  return call(nemo_normalize, text).value_or(std::string(text));
}

std::string TextNormalizer::tnNormalize(std::string_view text) const {
  return call(nemo_tn_normalize, text).value_or(std::string(text));
}

std::string TextNormalizer::tnNormalizeSentence(std::string_view text) const {
  return call(nemo_tn_normalize_sentence, text).value_or(std::string(text));
}

// The shielding must wrap the library call: the marks go in before it and come out after it.
std::string TextNormalizer::normalizeSentence(std::string_view text) const {
  const ShieldedText shielded = protectLexicalWords(text);
  const auto out = call(nemo_normalize_sentence, shielded.text);
  // Falls back to the caller's text and not to the shielded one, so no placeholder reaches the
  // output.
  if (!out) return std::string(text);
  return restore(*out, shielded.placeholders);
}

// Same shielding and fallback as the other overload, with the span limit handed on to the library.
// It calls the library directly because call() only takes functions with a single argument.
std::string TextNormalizer::normalizeSentence(std::string_view text, uint32_t maxSpanTokens) const {
  const ShieldedText shielded = protectLexicalWords(text);
  LibraryString out(nemo_normalize_sentence_with_options(shielded.text.c_str(), 0, maxSpanTokens, 0));
  if (!out) return std::string(text);
  return restore(out.get(), shielded.placeholders);
}

// Const because no member changes, though the library's rule set does. The temporary strings
// supply the terminating NUL and live until the call returns.
void TextNormalizer::addRule(std::string_view spoken, std::string_view written) const {
  nemo_add_rule(std::string(spoken).c_str(), std::string(written).c_str());
}

bool TextNormalizer::removeRule(std::string_view spoken) const {
  // The library answers with a number; anything but zero is reported as true.
  return nemo_remove_rule(std::string(spoken).c_str()) != 0;
}

void TextNormalizer::clearRules() const { nemo_clear_rules(); }

int64_t TextNormalizer::ruleCount() const { return static_cast<int64_t>(nemo_rule_count()); }

std::optional<std::string> TextNormalizer::version() const {
  const char* v = nemo_version();  // static; never released
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace NemoTextNormalizer {

namespace {
// The one table for both directions of the code lookup. A new language needs a row here and a
// larger array size; without a row it would be sent to the library as "en".
constexpr std::array<std::pair<Language, std::string_view>, 7> kCodes = {{{Language::english, "en"},
                                                                          {Language::mandarin, "zh"},
                                                                          {Language::japanese, "ja"},
                                                                          {Language::french, "fr"},
                                                                          {Language::spanish, "es"},
                                                                          {Language::german, "de"},
                                                                          {Language::hindi, "hi"}}};
}  // namespace

std::string_view rawValue(Language language) {
  for (const auto& [l, code] : kCodes)
    if (l == language) return code;
  return "en";
}

// The match is exact and case-sensitive: "de" gives German, "DE" gives nullopt.
std::optional<Language> languageFromRaw(std::string_view raw) {
  for (const auto& [l, code] : kCodes)
    if (code == raw) return l;
  return std::nullopt;
}

// Does no shielding of symbol words; the text goes to the library as given, and comes back
// unchanged if the result is null.
std::string normalize(std::string_view text, Language language) {
  const std::string copy(text);
  const std::string code(rawValue(language));
  LibraryString out(nemo_tn_fst(copy.c_str(), code.c_str()));
  return out ? std::string(out.get()) : copy;
}

}  // namespace NemoTextNormalizer

}  // namespace sonvexa::tts
