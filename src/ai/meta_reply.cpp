/*
 * Decides whether an answer comments on the dictation rather than rewriting it. isMetaReply() asks
 * in turn for a long enough answer, a topic the user didn't raise and, if wanted, little of the
 * source left outside quotes. The comparisons use the lower-cased letter runs that words() makes.
 */
#include "ai/meta_reply.h"

#include <array>
#include <set>

#include "ai/internal/unicode_text.h"

namespace dorvu::ai::meta_reply {
namespace {

// Each group is one topic, matched by prefix: "dictionary" falls in the second group and not the
// first. Stems must be lower case, since words() lowers the text.
const std::array<std::vector<std::u32string>, 2>& topicStems() {
  static const std::array<std::vector<std::u32string>, 2> stems{{
      {U"dictati", U"dictate", U"transcri", U"dikteri", U"diktera", U"transkri", U"diktamen", U"utskrift"},
      {U"dictionar", U"ordlist", U"ordbok", U"ordböck", U"lexikon"},
  }};
  return stems;
}

bool matchesGroup(const std::u32string& word, const std::vector<std::u32string>& group) {
  for (const auto& stem : group)
    if (word.rfind(stem, 0) == 0) return true;
  return false;
}

// An apostrophe between two letters doesn't close a single-quoted span, so 'don't stop' goes as
// one piece.
const text::Regex& quotedSpans() {
  static const text::Regex re = *text::Regex::compile(
      "\"[^\"]*\""
      "|“[^”]*”"
      "|”[^”]*”"
      "|«[^»]*»"
      "|„[^“”]*[“”]"
      "|‘(?:[^’\\n]|(?<=\\p{L})’(?=\\p{L}))*’"
      "|(?<!\\p{L})’(?:[^’\\n]|(?<=\\p{L})’(?=\\p{L}))*’(?!\\p{L})"
      "|(?<!\\p{L})'(?:[^'\\n]|(?<=\\p{L})'(?=\\p{L}))*'(?!\\p{L})");
  return re;
}

}  // namespace

std::vector<std::u32string> words(std::string_view s) {
  const std::u32string lower = text::toUtf32(text::toLower(s));
  std::vector<std::u32string> out;
  std::u32string current;
  for (char32_t c : lower) {
    if (text::isLetter(c)) {
      current.push_back(c);
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

bool isScandinavian(std::string_view code) {
  return code == "sv" || code == "no" || code == "nb" || code == "nn" || code == "da";
}

bool isMetaReply(std::string_view source, std::string_view answer, std::string_view context, bool checkOverlap,
                 bool translating) {
  const auto S = words(source);
  const auto A = words(answer);
  // Needs six words and at least half as many again as the source: 4 source words accept 6, while
  // 5 need 8.
  if (!(A.size() >= 6 && static_cast<double>(S.size()) * 1.5 <= static_cast<double>(A.size()))) return false;
  std::vector<std::u32string> U = S;
  for (auto& w : words(context)) U.push_back(std::move(w));
  bool triggered = false;
  for (const auto& group : topicStems()) {
    bool userSaid = false;
    for (const auto& w : U)
      if (matchesGroup(w, group)) userSaid = true;
    // A topic the user named, in the source or the context, is no evidence; the other group can
    // still trigger.
    if (userSaid) continue;
    for (const auto& w : A)
      if (matchesGroup(w, group)) triggered = true;
    if (triggered) break;
  }
  if (!triggered) return false;
  if (!checkOverlap) return true;
  std::set<std::u32string> L;
  for (const auto& w : S)
    if (w.size() > 3) L.insert(w);
  if (L.empty()) return true;
  // Translated words can't be looked up in the answer, so the number of distinct long source words
  // decides alone.
  if (translating) return L.size() < 3;
  const std::string stripped =
      quotedSpans().replaceAll(answer, [](std::string_view, const text::Regex::Match&) { return " "; });
  const auto W = words(stripped);
  std::size_t found = 0;
  for (const auto& w : L) {
    // Five letters let inflected forms match. With four long words, one found gives 0.25 and true,
    // two give 0.5 and false.
    const std::u32string head = w.substr(0, 5);
    for (const auto& a : W)
      if (a.rfind(head, 0) == 0) {
        ++found;
        break;
      }
  }
  return static_cast<double>(found) / static_cast<double>(L.size()) < 0.5;
}

}  // namespace dorvu::ai::meta_reply
