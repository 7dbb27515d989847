/*
 * Turns Mandarin text into a phoneme string. The text is normalized and split into graphemes, then
 * cut into ordered segments: custom words win over dictionary phrases, and what is left is
 * gathered into runs that are segmented and looked up character by character. An optional model
 * may replace the reading of characters that have several. A last pass joins neighbouring
 * syllables, applies erhua and tone sandhi to each group and encodes it. The custom lexicon can be
 * swapped at run time, so each call works on its own snapshot.
 */
#include "speech/tts/kokoro/frontends/mandarin/mandarin_g2p.h"

#include <unicode/uchar.h>

#include <set>

#include "speech/tts/kokoro/frontends/common/kokoro_lexicon.h"
#include "speech/tts/kokoro/frontends/mandarin/mandarin_numbers.h"
#include "speech/tts/kokoro/kokoro_types.h"
#include "speech/tts/kokoro/kokoro_vocab.h"

namespace sonvexa::tts {

using MandarinPinyinNormalizer::Syllable;

namespace {

Unexpected lexiconError(const std::string& message) { return fail(KokoroErrors::inputProcessingFailed(message)); }

// Built once, on the first call, with one string per symbol. Lookups are made by grapheme, so a
// symbol with a combining mark attached doesn't match.
const std::set<std::string>& v11Symbols() {
  static const std::set<std::string> s = [] {
    std::set<std::string> out;
    const char* const symbols =
        "ㄅㄆㄇㄈㄉㄊㄋㄌㄍㄎㄏㄐㄑㄒㄓㄔㄕㄖㄗㄘㄙㄚㄛㄜㄝㄞㄟㄠㄡㄢㄣㄤㄥㄦㄧㄨㄩㄭ十月压言阳要阴应用又中穵外万王为文瓮我元云12345";
    for (char32_t c : utf8Scalars(symbols)) {
      std::string one;
      appendUtf8(one, c);
      out.insert(one);
    }
    for (const auto& p : MandarinBopomofoMap::allowedPunctuation()) out.insert(p);
    return out;
  }();
  return s;
}

// Judges a grapheme by its first scalar alone; an empty string is not whitespace.
bool isWhitespace(const std::string& c) {
  const auto s = utf8Scalars(c);
  return !s.empty() && u_isUWhiteSpace(static_cast<UChar32>(s[0]));
}

int64_t charCount(const std::string& s) { return static_cast<int64_t>(unicode_text::graphemes(s).size()); }

}  // namespace

MandarinCustomLexicon::MandarinCustomLexicon(std::map<std::string, std::vector<Token>> entries)
    : m_entries(std::move(entries)) {
  // The longest key, in graphemes, bounds the search in longestMatch. Merging goes through this
  // constructor too, so the bound is worked out anew for the joined entries.
  for (const auto& [w, _] : m_entries) m_maxKeyCharCount = std::max(m_maxKeyCharCount, charCount(w));
}

// A token is either '@' followed by bopomofo symbols, which are later output as they stand, or a
// pinyin syllable with a tone digit, which still goes through erhua and sandhi. The first bad
// token fails the whole lexicon, so no partial one is returned.
Result<MandarinCustomLexicon> MandarinCustomLexicon::fromTokenTexts(
    const std::map<std::string, std::vector<std::string>>& entries) {
  std::map<std::string, std::vector<Token>> out;
  for (const auto& [word, texts] : entries) {
    if (word.empty()) return lexiconError("MandarinCustomLexicon: empty word");
    if (texts.empty()) return lexiconError("MandarinCustomLexicon: '" + word + "' has no tokens");
    std::vector<Token> tokens;
    for (const auto& t : texts) {
      if (t.empty()) return lexiconError("MandarinCustomLexicon: '" + word + "' has an empty token");
      if (t[0] == '@') {
        const std::string body = t.substr(1);
        if (body.empty()) return lexiconError("MandarinCustomLexicon: '" + word + "' has a bare '@' token");
        for (const auto& c : unicode_text::graphemes(body))
          if (!v11Symbols().count(c))
            return lexiconError("MandarinCustomLexicon: '" + word + "' bopomofo token contains char '" + c +
                                "' that is not in the v1.1-zh vocab");
        tokens.emplace_back(Bopomofo{body});
        continue;
      }
      auto syl = MandarinPinyinNormalizer::parseDigitForm(t);
      if (!syl)
        return lexiconError("MandarinCustomLexicon: '" + word + "' has invalid pinyin token '" + t +
                            "' (expected base+tone-digit, e.g. 'zi4')");
      // Encoding is tried now and its result thrown away. A syllable that can't be encoded is
      // reported here with its word, where phonemize would only log a warning and drop it.
      if (!MandarinBopomofoMap::encode(syl->base, syl->tone, false))
        return lexiconError("MandarinCustomLexicon: '" + word + "' token '" + t +
                            "' parsed but MandarinBopomofoMap can't encode it");
      tokens.emplace_back(*syl);
    }
    out[word] = std::move(tokens);
  }
  return MandarinCustomLexicon(std::move(out));
}

// Each line is a word and its tokens, separated by whitespace. Blank lines are skipped but still
// counted, so line numbers in messages match the file.
Result<MandarinCustomLexicon> MandarinCustomLexicon::parse(std::string_view text) {
  std::map<std::string, std::vector<std::string>> entries;
  size_t lineNo = 0, from = 0;
  // from may equal the size: after a closing newline one last empty line is read, and the missing
  // newline then ends the loop.
  while (from <= text.size()) {
    const size_t nl = text.find('\n', from);
    const std::string_view raw = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    ++lineNo;
    std::vector<std::string> fields;
    std::string field, trimmed;
    // One pass builds both the fields and the trimmed line. Leading whitespace never enters
    // trimmed, while trailing whitespace does and is cut off after the loop. The carriage return
    // of a CRLF line goes the same way.
    for (const auto& c : unicode_text::graphemes(raw)) {
      if (isWhitespace(c)) {
        if (!field.empty()) fields.push_back(std::move(field));
        field.clear();
        if (!trimmed.empty()) trimmed += c;
      } else {
        field += c;
        trimmed += c;
      }
    }
    if (!field.empty()) fields.push_back(std::move(field));
    while (!trimmed.empty() && isWhitespace(unicode_text::graphemes(trimmed).back()))
      trimmed.resize(trimmed.size() - unicode_text::graphemes(trimmed).back().size());
    // A '#' marks a comment only as the first character after leading whitespace; further along
    // the line it is part of an ordinary field.
    if (!trimmed.empty() && trimmed[0] != '#') {
      if (fields.size() < 2)
        return lexiconError("MandarinCustomLexicon: line " + std::to_string(lineNo) + " has no tokens: '" + trimmed +
                            "'");
      // Within one text a repeated word is an error, whereas merged lets the second lexicon
      // replace it.
      if (entries.count(fields[0]))
        return lexiconError("MandarinCustomLexicon: duplicate word '" + fields[0] + "' on line " +
                            std::to_string(lineNo));
      entries[fields[0]] = std::vector<std::string>(fields.begin() + 1, fields.end());
    }
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return fromTokenTexts(entries);
}

Result<MandarinCustomLexicon> MandarinCustomLexicon::load(const std::filesystem::path& file) {
  auto bytes = readWholeFile(file);
  if (!bytes) return fail(bytes.error());
  for (char32_t c : utf8Scalars(*bytes))
    if (c == 0xFFFD && bytes->find("\xEF\xBF\xBD") == std::string::npos)
      return lexiconError("MandarinCustomLexicon: file is not valid UTF-8 at " + file.string());
  return parse(*bytes);
}

// On a shared word the entry of other wins. Both source lexicons stay as they were.
MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
  auto entries = m_entries;
  for (const auto& [w, t] : other.m_entries) entries[w] = t;
  return MandarinCustomLexicon(std::move(entries));
}

// Returns the number of graphemes matched, by which the caller advances, and a copy of the tokens.
std::optional<std::pair<size_t, std::vector<MandarinCustomLexicon::Token>>> MandarinCustomLexicon::longestMatch(
    const std::vector<std::string>& chars, size_t start) const {
  // The test on start also keeps the subtraction below from wrapping.
  if (m_entries.empty() || start >= chars.size()) return std::nullopt;
  const size_t longest = std::min(chars.size() - start, static_cast<size_t>(m_maxKeyCharCount));
  // Longest first, so a short key can't hide a longer one. With a longest key of 4 and 3
  // characters left, lengths 3, 2 and 1 are tried.
  for (size_t len = longest; len >= 1; --len) {
    std::string key;
    for (size_t i = start; i < start + len; ++i) key += chars[i];
    if (auto it = m_entries.find(key); it != m_entries.end()) return std::make_pair(len, it->second);
  }
  return std::nullopt;
}

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jieba, MandarinCustomLexicon lexicon,
                         std::shared_ptr<MandarinG2pwModel> g2pw)
    : m_dict(std::move(dict)),
      m_jieba(std::move(jieba)),
      m_g2pw(std::move(g2pw)),
      m_customLexicon(std::make_shared<const MandarinCustomLexicon>(std::move(lexicon))) {}

// The new lexicon is built before the lock is taken, so the mutex covers just the pointer swap. A
// phonemize call already running keeps the lexicon it started with.
void MandarinG2P::setCustomLexicon(MandarinCustomLexicon lexicon) {
  auto next = std::make_shared<const MandarinCustomLexicon>(std::move(lexicon));
  std::lock_guard lock(m_lexiconMutex);
  m_customLexicon = std::move(next);
}

bool MandarinG2P::looksLikeHanzi(std::string_view text) {
  // Stops at the first ideograph, so one in a long Latin text is enough. U+3007, the ideographic
  // zero, lies outside the ranges and is tested by itself.
  for (char32_t c : utf8Scalars(text))
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
        (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007)
      return true;
  return false;
}

// Folds full-width marks to the forms in the table and each stretch of whitespace to one space,
// dropping it at both ends. "  你好，\n 世界 " becomes "你好, 世界".
std::string MandarinG2P::normalizePunctuation(std::string_view text) {
  static const std::map<std::string, std::string> fold = {
      {"，", ","}, {"、", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"}, {"：", ":"},
      {"（", "("}, {"）", ")"}, {"／", "/"}, {"「", "“"}, {"『", "“"}, {"」", "”"}, {"』", "”"}};
  std::string out;
  bool inWhitespace = false;
  for (const auto& c : unicode_text::graphemes(text)) {
    if (auto it = fold.find(c); it != fold.end()) {
      out += it->second;
      inWhitespace = false;
    } else if (isWhitespace(c) || c == "\r\n") {
      // While out is still empty no space is written, which is what removes leading whitespace.
      if (!inWhitespace && !out.empty()) out += " ";
      inWhitespace = true;
    } else {
      out += c;
      inWhitespace = false;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

Result<std::string> MandarinG2P::phonemize(std::string_view input) const {
  std::shared_ptr<const MandarinCustomLexicon> customLexicon;
  {
    // The copied pointer keeps this lexicon alive for the whole call, even if setCustomLexicon
    // replaces it meanwhile.
    std::lock_guard lock(m_lexiconMutex);
    customLexicon = m_customLexicon;
  }
  const std::string text = normalizePunctuation(MandarinNumberNormalizer::normalize(input));
  if (text.empty()) return fail(KokoroErrors::inputProcessingFailed("(empty input)"));
  // Every position below is an index into chars, and so refers to the normalized text, not to the
  // input.
  const auto chars = unicode_text::graphemes(text);

  // kind decides which field counts: readings for pinyin, syls for syllables, text for the other
  // two.
  struct Segment {
    enum Kind { pinyin, syllables, punctuation, literal } kind;
    std::vector<std::string> readings;
    std::vector<Syllable> syls;
    std::string text;
  };
  std::vector<Segment> segments;
  // Ties a character with several readings to the segment that holds its first reading. The index
  // stays good because segments are only appended until the model has answered.
  struct Target {
    size_t segmentIdx;
    int64_t charPos;
  };
  std::vector<Target> targets;
  std::string literal;
  std::vector<std::string> run;
  size_t runStart = 0;
  // In graphemes, and at least 2, the shortest phrase the scan below looks for.
  const int64_t window = std::max<int64_t>(m_dict.maxPhraseCharCount(), 2);
  const auto flushLiteral = [&] {
    if (literal.empty()) return;
    segments.push_back({Segment::literal, {}, {}, literal});
    literal.clear();
  };
  // Settles the characters gathered since the last match. It has to run before a later segment is
  // pushed, or the output would leave text order.
  const auto flushRun = [&] {
    if (run.empty()) return;
    // A waiting literal was read before the run began, so it goes out first.
    flushLiteral();
    std::string runText;
    for (const auto& c : run) runText += c;
    // Without the segmenter each character is a word of its own.
    std::vector<std::string> words = m_jieba ? m_jieba->segment(runText) : run;
    // Counts graphemes from the start of the run. With runStart at 5 and words of two and one
    // characters, the second word has wordStart 2 and its character sits at 5 + 2 + 0 = 7 in
    // chars.
    size_t offset = 0;
    for (const auto& w : words) {
      const auto wchars = unicode_text::graphemes(w);
      const size_t wordStart = offset;
      offset += wchars.size();
      if (wchars.size() > 1)
        if (auto it = m_dict.phrases().find(w); it != m_dict.phrases().end()) {
          segments.push_back({Segment::pinyin, it->second, {}, {}});
          continue;
        }
      for (size_t j = 0; j < wchars.size(); ++j) {
        const std::string& c = wchars[j];
        const auto it = m_dict.singles().find(static_cast<uint32_t>(utf8Scalars(c).front()));
        // A dictionary record may hold no readings, and front() needs one.
        if (it != m_dict.singles().end() && !it->second.empty()) {
          // Several readings: the polyphone model may choose; the first reading stands otherwise.
          if (it->second.size() > 1)
            targets.push_back({segments.size(), static_cast<int64_t>(runStart + wordStart + j)});
          // The target above took segments.size() before this push, so its index names this
          // segment.
          segments.push_back({Segment::pinyin, {it->second.front()}, {}, {}});
        } else {
          // A character without a reading is passed through unchanged as a literal.
          literal += c;
          flushLiteral();
        }
      }
    }
    run.clear();
  };
  const auto& punct = MandarinBopomofoMap::allowedPunctuation();
  // The order of the tests sets the priority: punctuation and ASCII, custom word, dictionary
  // phrase, then the run. A custom word is therefore only looked up from a character that is
  // neither allowed punctuation nor ASCII.
  for (size_t i = 0; i < chars.size();) {
    const std::string& ch = chars[i];
    if (punct.count(ch) || utf8Scalars(ch).front() < 0x80) {
      flushRun();
      if (punct.count(ch)) {
        flushLiteral();
        segments.push_back({Segment::punctuation, {}, {}, ch});
      } else {
        literal += ch;
      }
      ++i;
      continue;
    }
    if (auto m = customLexicon->longestMatch(chars, i)) {
      flushRun();
      flushLiteral();
      std::vector<Syllable> syls;
      std::string bopo;
      // Tokens are batched by form, and a change of form pushes the batch so far, which keeps
      // their order. A pinyin token, a bopomofo token and another pinyin token give three
      // segments: syllables, literal, syllables.
      for (const auto& tok : m->second) {
        if (const auto* s = std::get_if<Syllable>(&tok)) {
          if (!bopo.empty()) segments.push_back({Segment::literal, {}, {}, std::exchange(bopo, {})});
          syls.push_back(*s);
        } else {
          if (!syls.empty()) segments.push_back({Segment::syllables, {}, std::exchange(syls, {}), {}});
          bopo += std::get<MandarinCustomLexicon::Bopomofo>(tok).text;
        }
      }
      if (!syls.empty()) segments.push_back({Segment::syllables, {}, syls, {}});
      if (!bopo.empty()) segments.push_back({Segment::literal, {}, {}, bopo});
      i += m->first;
      continue;
    }
    bool phrase = false;
    if (chars.size() - i >= 2) {
      // The longest phrase wins: with a window of 4 and 3 characters left, lengths 3 and 2 are
      // tried.
      for (size_t len = std::min<size_t>(chars.size() - i, static_cast<size_t>(window)); len >= 2 && !phrase; --len) {
        std::string key;
        for (size_t k = i; k < i + len; ++k) key += chars[k];
        if (auto it = m_dict.phrases().find(key); it != m_dict.phrases().end()) {
          flushRun();
          flushLiteral();
          segments.push_back({Segment::pinyin, it->second, {}, {}});
          // Moving i inside the loop is fine because phrase ends it before another key is built.
          i += len;
          phrase = true;
        }
      }
    }
    if (phrase) continue;
    // Noted only for the first character of a run, as the basis for the positions given to the
    // model.
    if (run.empty()) runStart = i;
    run.push_back(ch);
    ++i;
  }
  // flushRun writes an earlier literal itself; the second call is for text that ends in a literal
  // with no run after it.
  flushRun();
  flushLiteral();

  if (m_g2pw && !targets.empty()) {
    std::vector<int64_t> positions;
    for (const auto& t : targets) positions.push_back(t.charPos);
    // The model gets the whole normalized text as context and answers only for the listed
    // positions.
    auto chosen = m_g2pw->disambiguate(chars, positions);
    if (chosen) {
      // A position absent from the answer keeps the dictionary's first reading.
      for (const auto& t : targets)
        if (auto it = chosen->find(t.charPos); it != chosen->end())
          segments[t.segmentIdx] = {Segment::literal, {}, {}, MandarinPolyphoneCatalog::toneDigitForm(it->second)};
    } else {
      m_logger.warning("g2pW disambiguation failed (" + chosen.error().message + ") \u2014 falling back to dict pick");
    }
  }

  std::string out;
  std::vector<Syllable> pending;
  // Erhua and sandhi look at neighbouring syllables, so these are held back until a literal, a
  // punctuation mark or the end of the text closes the group.
  const auto flushPending = [&] {
    if (pending.empty()) return;
    // Merging comes first, so sandhi works on the syllables that remain after it.
    MandarinErhua::merge(pending);
    MandarinToneSandhi::apply(pending);
    for (const auto& s : pending) {
      if (auto enc = MandarinBopomofoMap::encode(s.base, s.tone, s.erhua)) out += *enc;
      else m_logger.warning("Mandarin G2P dropped untranslatable syllable '" + s.base + std::to_string(s.tone) + "'");
    }
    pending.clear();
  };
  for (const auto& seg : segments) {
    switch (seg.kind) {
      case Segment::pinyin:
        // Dictionary readings are normalized only here, while syllables from the custom lexicon
        // were parsed when it was built.
        for (const auto& r : seg.readings) pending.push_back(MandarinPinyinNormalizer::normalize(r));
        break;
      case Segment::syllables: pending.insert(pending.end(), seg.syls.begin(), seg.syls.end()); break;
      // Punctuation and literals both land here. The flush must come before the text is added, or
      // the syllables would end up behind it.
      default: flushPending(); out += seg.text;
    }
  }
  flushPending();
  // Reached, for instance, when every syllable was dropped as untranslatable; the caller gets an
  // error and not an empty string.
  if (out.empty())
    return fail(KokoroErrors::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" +
                                                    std::string(input) + "'"));
  return out;
}

}  // namespace sonvexa::tts
