/*
 * Turns a text into chunks ready for a voice. chunks() drives the work: pieces() asks sentences()
 * for trimmed sentences, cuts the long ones with split() and regroups them, then language() tags
 * each piece and SpokenForm::apply rewrites it for that tag. Lengths are measured on the text as
 * written, before the rewriting, so a spoken chunk can come out longer than its limit. The only
 * state is the recognizer and the preferred-languages function. The language found for one piece
 * is the fallback for the next, so pieces have to be handled in reading order.
 */
#include "readaloud/read_aloud_plan.h"

#include "platform/language/language_recognizer.h"
#include "platform/unicode_text.h"
#include "readaloud/spoken_form.h"

namespace dorvu::readaloud {

namespace {

// Changes only A to Z; other bytes pass through, so UTF-8 sequences stay intact.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Looks at the first two bytes only, so "sv-SE" gives "sv", and "nb-NO" and "nn" both give "no".
std::optional<std::string> fourLanguages(std::string_view value) {
  const std::string two = lowerAscii(value.substr(0, std::min<size_t>(2, value.size())));
  if (two == "sv" || two == "da" || two == "en") return two;
  if (two == "no" || two == "nb" || two == "nn") return std::string("no");
  return std::nullopt;
}

// Only the blank character separates words. Runs of blanks, and blanks at either end, give no
// empty words.
std::vector<std::string> blankSplit(std::string_view s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    const size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > start) words.emplace_back(s.substr(start, i - start));
  }
  return words;
}

}  // namespace

// The recognizer is held by reference and must outlive the plan.
ReadAloudPlan::ReadAloudPlan(const platform::LanguageRecognizer& recognizer, PreferredLanguages preferred)
    : m_recognizer(recognizer), m_preferred(std::move(preferred)) {}

size_t ReadAloudPlan::characters(std::string_view text) { return unicode::graphemeCount(text); }

std::string ReadAloudPlan::baseLanguage(std::string_view value) const {
  std::string current(value);
  // Each round moves to the first preferred language; it ends there, since that entry then
  // equals the value given.
  for (int round = 0; round < 4; ++round) {
    // With "de-DE" given and "nb-NO" preferred first, round one finds nothing and round two
    // answers "no". With "fr-FR" first and "sv-SE" second the answer is "en", since later entries
    // are not consulted.
    if (auto l = fourLanguages(current)) return *l;
    const std::vector<std::string> preferred = m_preferred ? m_preferred() : std::vector<std::string>{};
    if (preferred.empty() || preferred.front() == current) return "en";
    current = preferred.front();
  }
  return "en";
}

std::vector<std::string> ReadAloudPlan::sentences(std::string_view text) const {
  std::vector<std::string> out;
  size_t i = 0;
  // The <= lets a text that ends in a line break have one last empty line, which is dropped like
  // any other empty line.
  while (i <= text.size()) {
    // Every line-break character ends a line.
    size_t end = i;
    while (end < text.size()) {
      // Decoding moves a copy, so that `end` stays on the first byte of the break and the break is
      // left out of the line.
      size_t next = end;
      if (unicode::isLineBreak(unicode::decode(text, next))) break;
      end = next;
    }
    const std::string line = unicode::trimSpacesTabs(text.substr(i, end - i));
    if (!line.empty())
      for (const auto& s : m_recognizer.sentences(line)) {
        std::string t = unicode::trimSpacesTabs(s);
        if (!t.empty()) out.push_back(std::move(t));
      }
    if (end >= text.size()) break;
    // A break may take several bytes in UTF-8, so it is decoded again to find where the next line
    // starts.
    size_t next = end;
    unicode::decode(text, next);
    i = next;
  }
  return out;
}

std::vector<std::string> ReadAloudPlan::split(std::string_view sentence, size_t limit) {
  // A sentence that fits comes back unchanged, inner runs of blanks included; a longer one is
  // rebuilt with single blanks.
  if (characters(sentence) <= limit) return {std::string(sentence)};
  std::vector<std::string> pieces;
  std::string current;
  size_t currentLength = 0;
  for (const auto& word : blankSplit(sentence)) {
    const size_t n = characters(word);
    if (current.empty()) {
      current = word;
      currentLength = n;
    } else if (currentLength + 1 + n > limit) {
      pieces.push_back(std::move(current));
      current = word;
      currentLength = n;
    } else {
      current += ' ';
      current += word;
      currentLength += 1 + n;
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::vector<std::string> ReadAloudPlan::pieces(std::string_view text, size_t first, size_t rest) const {
  const auto all = sentences(text);
  if (all.empty()) return {};
  std::vector<std::string> cut;
  // Only the first sentence is cut to the short limit. What is left of it after its first piece
  // joins the groups below.
  for (size_t i = 0; i < all.size(); ++i)
    for (auto& p : split(all[i], i == 0 ? first : rest)) cut.push_back(std::move(p));
  // `cut` can't be empty here: sentences() leaves out empty sentences, and split() gives at least
  // one piece for the rest.
  std::vector<std::string> out{cut.front()};
  std::string group;
  size_t groupLength = 0;
  for (size_t i = 1; i < cut.size(); ++i) {
    const size_t n = characters(cut[i]);
    if (group.empty()) {
      group = cut[i];
      groupLength = n;
    } else if (groupLength + 1 + n > rest) {
      out.push_back(std::move(group));
      group = cut[i];
      groupLength = n;
    } else {
      group += ' ';
      group += cut[i];
      groupLength += 1 + n;
    }
  }
  if (!group.empty()) out.push_back(std::move(group));
  return out;
}

// Kana and Chinese characters must make up at least half of the letters. Blanks, punctuation,
// symbols and digits are not letters, nor is anything from U+3000 up outside the listed ranges.
// "PCで買う" has 5 letters, 3 of them kana or Chinese, so 6 >= 5 and the kana make it "ja".
std::optional<std::string> ReadAloudPlan::scriptLanguage(std::string_view piece) {
  size_t letters = 0, kana = 0, han = 0;
  for (size_t i = 0; i < piece.size();) {
    const char32_t cp = unicode::decode(piece, i);
    const bool isKana =
        (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x31F0 && cp <= 0x31FF) || (cp >= 0xFF66 && cp <= 0xFF9F);
    const bool isHan =
        (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0xF900 && cp <= 0xFAFF);
    if (isKana) ++kana;
    if (isHan) ++han;
    if (isKana || isHan ||
        (cp < 0x3000 && !unicode::isWhiteSpace(cp) && !unicode::isPunctuation(cp) && !unicode::isSymbol(cp) &&
         !(cp >= '0' && cp <= '9')))
      ++letters;
  }
  // Mostly Chinese characters: with any kana it is Japanese, else Mandarin.
  if (letters == 0 || 2 * (kana + han) < letters) return std::nullopt;
  return std::string(kana > 0 ? "ja" : "zh");
}

std::string ReadAloudPlan::language(std::string_view piece, std::string_view fallback) const {
  // Japanese and Chinese are told by their script; they put no blanks between words.
  if (auto byScript = scriptLanguage(piece)) return *byScript;
  if (blankSplit(piece).size() < 3) return std::string(fallback);
  static const std::set<std::string> kFour{"sv", "no", "da", "en"};
  const auto guesses = m_recognizer.guesses(piece, kFour);
  // Only the first guess is weighed; a weak one gives the fallback, not the next guess.
  if (guesses.empty() || guesses.front().probability < kMinProbability) return std::string(fallback);
  const std::string& code = guesses.front().code;
  return code == "nb" || code == "nn" ? std::string("no") : code;
}

std::vector<ReadAloudChunk> ReadAloudPlan::chunks(std::string_view text, std::string_view baseLanguage) const {
  std::vector<ReadAloudChunk> out;
  // Used as given until a piece has a clear language of its own, which then replaces it for the
  // pieces after.
  std::string carried(baseLanguage);
  for (const auto& piece : pieces(text, kFirstLimit, kRestLimit)) {
    std::string l = language(piece, carried);
    out.push_back({SpokenForm::apply(piece, l), l});
    // Moved only after the chunk has taken its copy of the tag.
    carried = std::move(l);
  }
  return out;
}

}  // namespace dorvu::readaloud
