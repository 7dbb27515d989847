/*
 * Turns marked-up input into plain text plus pronunciation overrides tied to word positions.
 * Regular expressions find the three supported elements, and the parser returns them last first.
 * The processor works out each element's spoken text, then walks the list backwards to rebuild the
 * output from the front, copying the text between elements as it stands. Word positions are
 * counted on that growing output, so an element's override must be recorded before its own
 * replacement is appended.
 */
#include "speech/tts/frontend/ssml.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "speech/tts/frontend/say_as.h"
#include "speech/tts/frontend/unicode_text.h"

namespace sonvexa::tts {

namespace {

// Gives the first match, or nullopt when the attribute is absent; a present but empty value comes
// back as an empty string. The \b keeps "ph" from matching inside "alphabet". The name goes into
// the pattern unescaped, so it must hold no regex metacharacters.
std::optional<std::string> attribute(std::string_view attributes, std::string_view name) {
  // Compiled per element: attribute texts are short and elements few.
  const text::Regex pattern("\\b" + std::string(name) + "\\s*=\\s*[\"']([^\"']*)[\"']", true);
  const auto m = pattern.findFirst(attributes);
  if (m.empty()) return std::nullopt;
  return std::string(m[0].groups[0].of(attributes));
}

bool isWordScalar(char32_t c) {
  // Apostrophe-like marks count as part of a word, so "don't" is one word and not two.
  if (c == U'\'' || c == U'\u02BC' || c == U'\u201B' || c == U'\u2035' || c == U'\u2032') return true;
  const auto u = static_cast<UChar32>(c);
  const int32_t mask = U_GC_L_MASK | U_GC_N_MASK;
  if ((U_GET_GC_MASK(u) & mask) != 0) return true;
  return false;
}

bool isEmojiScalar(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_EMOJI) || u_hasBinaryProperty(u, UCHAR_EMOJI_PRESENTATION);
}

// Letters and numbers are judged by the cluster's first scalar, so combining marks after it don't
// matter; an emoji may stand anywhere in the cluster.
bool isWordCharacter(std::string_view character) {
  const std::u32string s = text::scalars(character);
  if (s.empty()) return false;
  if (isWordScalar(s[0])) return true;
  return std::any_of(s.begin(), s.end(), isEmojiScalar);
}

std::vector<std::string> overrideTokens(const std::string& ph) {
  const std::string trimmed = text::trimBlanks(ph);
  // Without a space the text is one token, even when it is empty, so the result never starts out
  // as an empty list here. Otherwise runs of spaces make no empty tokens: "a  b" gives "a" and
  // "b".
  if (trimmed.find(' ') == std::string::npos) return {trimmed};
  std::vector<std::string> out;
  size_t i = 0;
  while (i < trimmed.size()) {
    size_t j = trimmed.find(' ', i);
    if (j == std::string::npos) j = trimmed.size();
    if (j > i) out.push_back(trimmed.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

namespace SSMLTagParser {

std::vector<SSMLParsedTag> parseTags(std::string_view input) {
  // Content may not contain "<", so an element wrapped around another is not matched, only the
  // inner one. This also keeps matches from overlapping, which the rebuilding in process needs.
  static const text::Regex kPhoneme("<phoneme\\s+([^>]+)>([^<]*)</phoneme>", true);
  static const text::Regex kSub("<sub\\s+([^>]+)>([^<]*)</sub>", true);
  static const text::Regex kSayAs("<say-as\\s+([^>]+)>([^<]*)</say-as>", true);
  std::vector<SSMLParsedTag> tags;
  for (const auto& m : kPhoneme.findAll(input)) {
    const auto attrs = m.groups[0].of(input);
    auto ph = attribute(attrs, "ph");
    // An element without its required attribute is not recorded, so its markup stays in the text.
    if (!ph) continue;
    SSMLParsedTag::Phoneme p{attribute(attrs, "alphabet").value_or("ipa"), std::move(*ph),
                             std::string(m.groups[1].of(input))};
    tags.push_back({std::move(p), m.whole.begin, m.whole.end});
  }
  for (const auto& m : kSub.findAll(input)) {
    auto alias = attribute(m.groups[0].of(input), "alias");
    if (!alias) continue;
    tags.push_back(
        {SSMLParsedTag::Sub{std::move(*alias), std::string(m.groups[1].of(input))}, m.whole.begin, m.whole.end});
  }
  for (const auto& m : kSayAs.findAll(input)) {
    const auto attrs = m.groups[0].of(input);
    auto kind = attribute(attrs, "interpret-as");
    if (!kind) continue;
    tags.push_back(
        {SSMLParsedTag::SayAs{std::move(*kind), attribute(attrs, "format"), std::string(m.groups[1].of(input))},
         m.whole.begin, m.whole.end});
  }
  // The three passes each append in text order, so the joined list has to be sorted by position.
  std::stable_sort(tags.begin(), tags.end(),
                   [](const SSMLParsedTag& a, const SSMLParsedTag& b) { return a.begin > b.begin; });
  return tags;
}

}  // namespace SSMLTagParser

namespace SSMLProcessor {

// Counts steps from a word cluster to a non-word one. A word still open at the cut is not counted:
// in "ab cd" offset 4 gives 1, the index of "cd".
int wordIndexAt(std::string_view text, size_t at) {
  int count = 0;
  bool inWord = false;
  for (const std::string& c : text::graphemes(text.substr(0, at))) {
    const bool word = isWordCharacter(c);
    if (inWord && !word) ++count;
    inWord = word;
  }
  return count;
}

SSMLProcessingResult process(std::string_view input) {
  SSMLProcessingResult result;
  // Without a "<" no element can match, so the input is returned as it is, with no overrides.
  if (input.find('<') == std::string_view::npos) {
    result.text = std::string(input);
    return result;
  }
  const auto tags = SSMLTagParser::parseTags(input);
  // Each element's spoken text, in the parser's order (last element first).
  std::vector<std::string> replacements;
  replacements.reserve(tags.size());
  for (const auto& tag : tags) {
    if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
      replacements.push_back(sub->alias);
    } else if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
      replacements.push_back(SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs, sayAs->format));
    } else {
      replacements.push_back(std::get<SSMLParsedTag::Phoneme>(tag.type).content);
    }
  }
  // The text is rebuilt from the front so that a phoneme element's word index counts the words
  // of the returned text before it: the spoken forms of earlier elements, not their markup.
  std::string out;
  size_t pos = 0;
  std::vector<std::pair<size_t, TtsPhoneticOverride>> recorded;  // parser order, for ties
  // The list runs from last to first, so counting k down visits the elements in text order; pos is
  // the end of the element handled before.
  for (size_t k = tags.size(); k-- > 0;) {
    const auto& tag = tags[k];
    out.append(input.substr(pos, tag.begin - pos));
    if (const auto* p = std::get_if<SSMLParsedTag::Phoneme>(&tag.type)) {
      TtsPhoneticOverride o;
      // With "I", a sub element spoken as "New York" and then a phoneme element, separated by
      // spaces, out is "I New York " here and the index is 3.
      o.wordIndex = wordIndexAt(out, out.size());
      o.tokens = overrideTokens(p->ph);
      for (char32_t c : text::scalars(p->ph)) o.scalarTokens.push_back(text::utf8(c));
      o.raw = p->ph;
      o.word = text::trimBlanks(p->content);
      recorded.emplace_back(k, std::move(o));
    }
    out += replacements[k];
    pos = tag.end;
  }
  out.append(input.substr(pos));
  // First back to parser order, then a stable sort by word index: overrides that share an index
  // end up with the later element first.
  std::sort(recorded.begin(), recorded.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& r : recorded) result.phoneticOverrides.push_back(std::move(r.second));
  std::stable_sort(
      result.phoneticOverrides.begin(), result.phoneticOverrides.end(),
      [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });
  result.text = std::move(out);
  return result;
}

}  // namespace SSMLProcessor

}  // namespace sonvexa::tts
