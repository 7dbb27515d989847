/*
 * Gathers doubtful words, doubtful phrases, flagged translation lines and hard-to-read cues as
 * places with a time, sorts them and words them for the user. Confidence is judged twice: a phrase
 * by the mean of its words, then single words outside the doubtful phrases. Readability is worked
 * out apart from this, for one language at a time, and ReviewPlace::places takes in such results
 * through its last argument. Cue and word positions count from 0 throughout and become 1-based
 * numbers just in the label texts.
 */
#include "subtitles/subtitle_review.h"

#include <algorithm>
#include <limits>

#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "subtitles/subtitle_translation.h"

namespace dorvu::subtitles {

namespace {

// Where the markup match that starts at `i` ends (one past it), or npos when none starts there.
size_t markupEnd(std::string_view text, size_t i) {
  const char open = text[i];
  if (open != '<' && open != '{') return std::string_view::npos;
  const char close = open == '<' ? '>' : '}';
  for (size_t j = i + 1; j < text.size(); ++j) {
    if (text[j] == close) return j + 1;
    // A second opener before the closer cancels the match: in "a < b <i>" the first '<' stays as
    // text, and the tag is then matched from its own '<'.
    if (text[j] == open) return std::string_view::npos;
  }
  return std::string_view::npos;
}

// Folds a word to its lowercase letters and numbers in composed form, so "Anna," and "anna"
// compare equal. A word of punctuation alone becomes empty.
std::string normalisedWord(std::string_view text) {
  const std::string lowered = unicode::lowercased(unicode::nfc(text));
  std::string out;
  for (size_t i = 0; i < lowered.size();) {
    const char32_t cp = unicode::decode(lowered, i);
    if (unicode::isLetterOrNumber(cp)) unicode::append(out, cp);
  }
  return out;
}

// The pointer leads into `t` and lasts only as long as its paragraph list is left unchanged.
const Transcript::Paragraph* findParagraph(const Transcript& t, const Uuid& id) {
  for (const auto& p : t.paragraphs)
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace

// Goes through the text once; an opener without its closer is kept. Copying single bytes keeps
// UTF-8 whole, since neither '<' nor '{' occurs inside a multi-byte character.
std::string SubtitleReadability::withoutMarkup(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t end = markupEnd(text, i);
    if (end != std::string_view::npos) {
      i = end;
      continue;
    }
    out += text[i++];
  }
  return out;
}

// Markup is removed after joining, so a tag that opens on one line and closes on the next is not
// counted here, though lineCharacters counts both of its halves.
size_t SubtitleReadability::subtitleCharacters(const SubtitleBuilder::Cue& cue) {
  std::string joined;
  for (size_t i = 0; i < cue.lines.size(); ++i) {
    if (i) joined += ' ';
    joined += cue.lines[i];
  }
  std::replace(joined.begin(), joined.end(), '\n', ' ');
  return unicode::graphemeCount(withoutMarkup(joined));
}

size_t SubtitleReadability::lineCharacters(std::string_view line) {
  return unicode::graphemeCount(withoutMarkup(line));
}

std::vector<ReviewPlace> SubtitleReadability::places(const std::vector<SubtitleBuilder::Cue>& cues,
                                                     const std::string& language, const std::set<size_t>& accepted,
                                                     const std::set<size_t>& flagged) {
  std::vector<ReviewPlace> out;
  for (size_t i = 0; i < cues.size(); ++i) {
    // Both sets hold positions in `cues`, not cue numbers as shown to the user.
    if (accepted.count(i) || flagged.count(i)) continue;
    const auto& cue = cues[i];
    const double duration = cue.end - cue.start;
    std::optional<Issue> issue;
    // The duration test stands first so that a cue of no or negative length counts as fast and is
    // never divided by. With 2 s on screen, 35 characters give 17.5 and are fast, while 34 give
    // 17.0 and pass.
    if (duration <= 0 || static_cast<double>(subtitleCharacters(cue)) / duration > kReadingLimit) {
      issue = Issue::Fast;
    } else {
      for (const auto& line : cue.lines)
        if (lineCharacters(line) > kLineLimit) {
          issue = Issue::LongLine;
          break;
        }
    }
    if (issue) out.push_back({cue.start, ReviewPlace::Readability{language, i, *issue}});
  }
  return out;
}

std::optional<double> SubtitleReadability::lengthenedEnd(const std::vector<SubtitleBuilder::Cue>& cues, size_t index,
                                                         std::optional<double> filmEnd) {
  if (index >= cues.size()) return std::nullopt;
  const auto& cue = cues[index];
  const double n = static_cast<double>(subtitleCharacters(cue));
  // 34 characters ask for 34 / 17 = 2 s; 10 characters would ask for 0.59 s and get the shortest
  // display of 1.2 s instead.
  const double wanted = cue.start + std::max(n / kLengthenSpeed, kShortestDisplay);
  // The next cue's start less the gap is the limit. The last cue has none unless a film end above
  // 0 is known.
  double limit = index + 1 < cues.size() ? cues[index + 1].start - kGap : std::numeric_limits<double>::infinity();
  if (filmEnd && *filmEnd > 0 && *filmEnd < limit) limit = *filmEnd;
  const double newEnd = std::min(limit, wanted);
  // Also keeps a cue from being shortened when the limit lies before its present end. A cue from
  // 10.0 to 11.5 with 34 characters gets 12.0 if the next starts at 12.5; if that starts at 11.6,
  // the limit of 11.52 gains too little.
  if (cue.end + kWorthwhileGain < newEnd) return newEnd;
  return std::nullopt;
}

bool ReviewPlace::isUncertainRun(const std::vector<TimedWord>& words) {
  if (words.empty()) return false;
  float sum = 0;
  for (const auto& w : words) {
    if (!w.confidence) return false;
    sum += *w.confidence;
  }
  return sum / static_cast<float>(words.size()) < kUncertainMean;
}

bool ReviewPlace::isUncertain(const Transcript::Paragraph& paragraph, const std::vector<TimedWord>& words,
                              const Transcript& transcript) {
  if (paragraph.subtitles == SubtitleChoice::Keep) return false;
  if (transcript.timing == TimingQuality::Approximate) return false;
  return isUncertainRun(words);
}

// Pays no heed to the paragraph's subtitle choice; places and leftOutPassageCount test that first.
// One doubtful phrase is enough, so a paragraph gives at most one Passage.
bool ReviewPlace::hasUncertainPassage(const Transcript::Paragraph& paragraph, TimingQuality timing) {
  if (timing == TimingQuality::Approximate || !paragraph.words) return false;
  for (const auto& run : SubtitleBuilder::phrases(*paragraph.words))
    if (isUncertainRun(run)) return true;
  return false;
}

std::set<size_t> ReviewPlace::vocabularyMatches(const std::vector<TimedWord>& words,
                                                const std::vector<std::string>& vocabulary) {
  std::vector<std::string> normal;
  normal.reserve(words.size());
  // Words that fold to nothing keep their slot, so positions here equal positions in `words`. Such
  // a slot also parts its neighbours: "North", "-", "Sea" does not match the phrase "North Sea".
  for (const auto& w : words) normal.push_back(normalisedWord(w.text));
  std::set<size_t> out;
  for (const auto& phrase : vocabulary) {
    std::vector<std::string> pieces;
    for (const auto& piece : unicode::splitWhitespace(phrase)) {
      std::string n = normalisedWord(piece);
      if (!n.empty()) pieces.push_back(std::move(n));
    }
    if (pieces.empty() || pieces.size() > normal.size()) continue;
    for (size_t k = 0; k + pieces.size() <= normal.size(); ++k) {
      if (std::equal(pieces.begin(), pieces.end(), normal.begin() + static_cast<std::ptrdiff_t>(k)))
        for (size_t j = 0; j < pieces.size(); ++j) out.insert(k + j);
    }
  }
  return out;
}

// Ranges are half-open and ascending. Words matched by the vocabulary or lacking a confidence are
// left out.
std::vector<WordRange> ReviewPlace::unsureRanges(const Transcript::Paragraph& paragraph, TimingQuality timing,
                                                 const std::vector<std::string>& vocabulary) {
  std::vector<WordRange> out;
  if (!paragraph.words) return out;
  const auto& words = *paragraph.words;
  const std::set<size_t> matched = vocabularyMatches(words, vocabulary);
  std::set<size_t> inPassage;
  if (timing == TimingQuality::Exact) {
    // Position of the phrase's first word in the paragraph. This relies on phrases() handing back
    // the words in order with none dropped.
    size_t at = 0;
    for (const auto& run : SubtitleBuilder::phrases(words)) {
      if (isUncertainRun(run))
        for (size_t k = 0; k < run.size(); ++k) inPassage.insert(at + k);
      at += run.size();
    }
  }
  // With timing other than exact no phrase was set aside above, and a word must fall below the
  // lower threshold to count.
  const float threshold = timing == TimingQuality::Exact ? kUnsureExact : kUnsureApproximate;
  for (size_t i = 0; i < words.size(); ++i) {
    const bool unsure =
        !inPassage.count(i) && words[i].confidence && *words[i].confidence < threshold && !matched.count(i);
    if (!unsure) continue;
    // Neighbouring unsure words grow one range: words 3, 4 and 6 give [3, 5) and [6, 7).
    if (!out.empty() && out.back().upper == i) {
      out.back().upper = i + 1;
    } else {
      out.push_back({i, i + 1});
    }
  }
  return out;
}

std::vector<ReviewPlace> ReviewPlace::places(const Transcript& transcript,
                                             const std::map<std::string, std::vector<size_t>>& flagged,
                                             const std::optional<std::vector<SubtitleBuilder::Cue>>& cues,
                                             const std::vector<ReviewPlace>& extra) {
  std::vector<ReviewPlace> out;
  for (const auto& p : transcript.paragraphs) {
    if (!p.subtitles && hasUncertainPassage(p, transcript.timing)) out.push_back({p.start, Passage{p.id}});
    // unsureRanges returns nothing for a paragraph without words, so the dereference below is
    // reached only when they exist.
    for (const auto& range : unsureRanges(p, transcript.timing, transcript.vocabulary))
      out.push_back({(*p.words)[range.lower].start, Words{p.id, range}});
  }
  if (!flagged.empty()) {
    // Cues are built from the transcript only when something is flagged and no list was given. An
    // index past the end of the list is skipped.
    const std::vector<SubtitleBuilder::Cue> list = cues ? *cues : SubtitleBuilder::cues(transcript);
    // std::map walks its codes in ascending order.
    for (const auto& [language, lines] : flagged)
      for (size_t index : lines)
        if (index < list.size()) out.push_back({list[index].start, Translation{language, index}});
  }
  out.insert(out.end(), extra.begin(), extra.end());
  // Places with equal times keep the order they were added in: transcript, then translations, then
  // extras.
  std::stable_sort(out.begin(), out.end(), [](const ReviewPlace& a, const ReviewPlace& b) { return a.time < b.time; });
  return out;
}

std::string ReviewPlace::label(const ReviewPlace& place, const Transcript& transcript) {
  if (const auto* w = std::get_if<Words>(&place.kind)) {
    const Transcript::Paragraph* p = findParagraph(transcript, w->paragraph);
    // The range may come from an earlier state of the transcript, so it is checked against the
    // present words; if it no longer fits, the general text below is used.
    if (p && p->words && w->range.upper <= p->words->size()) {
      std::string heard;
      for (size_t i = w->range.lower; i < w->range.upper; ++i) {
        if (i > w->range.lower) heard += ' ';
        heard += (*p->words)[i].text;
      }
      return i18nc("Subtitle review", "Unsure: \u201c%1\u201d", heard);
    }
    return i18nc("Subtitle review", "Unsure words");
  }
  if (std::holds_alternative<Passage>(place.kind)) return i18nc("Subtitle review", "Uncertain passage");
  if (const auto* t = std::get_if<Translation>(&place.kind))
    return i18nc("Subtitle review", "%1 subtitle %2 needs a look", SubtitleTranslation::languageName(t->language),
                 static_cast<std::int64_t>(t->line + 1));
  // Readability is the one kind left at this point. A new kind in the variant needs its own branch
  // above, or std::get throws here.
  const auto& r = std::get<Readability>(place.kind);
  const auto line = static_cast<std::int64_t>(r.line + 1);
  if (r.issue == SubtitleReadability::Issue::Fast)
    return i18nc("Subtitle review", "Fast to read: %1 subtitle %2", SubtitleTranslation::languageName(r.language),
                 line);
  return i18nc("Subtitle review", "Long line: %1 subtitle %2", SubtitleTranslation::languageName(r.language), line);
}

std::optional<std::string> ReviewPlace::countText(size_t count) {
  if (count == 0) return std::nullopt;
  return i18ncp("Subtitle review", "%1 place to review", "%1 places to review", static_cast<std::int64_t>(count));
}

// Steps round the list in a circle. A missing or outdated position starts at the first place going
// forward and at the last going back.
std::optional<size_t> ReviewPlace::nextIndex(std::optional<size_t> current, size_t count, bool forward) {
  if (count == 0) return std::nullopt;
  if (!current || *current >= count) return forward ? 0 : count - 1;
  // Going back adds `count` before taking 1 away, because an unsigned 0 - 1 would wrap: from 0 of
  // 5, (0 + 5 - 1) % 5 = 4.
  return forward ? (*current + 1) % count : (*current + count - 1) % count;
}

// Uses the same test as places, so the number equals that of the Passage places there. It counts
// paragraphs, not phrases.
size_t ReviewPlace::leftOutPassageCount(const Transcript& transcript) {
  size_t n = 0;
  for (const auto& p : transcript.paragraphs)
    if (!p.subtitles && hasUncertainPassage(p, transcript.timing)) ++n;
  return n;
}

std::optional<ReviewPlace::Banner> ReviewPlace::leftOutBanner(size_t count) {
  if (count < 1) return std::nullopt;
  Banner b;
  b.title = i18ncp("Subtitle review", "%1 uncertain passage is left out of the subtitles",
                   "%1 uncertain passages are left out of the subtitles", static_cast<std::int64_t>(count));
  b.explanation = i18nc("Subtitle review",
                        "Dorvu wasn't sure anything was said there (talk in the background, a radio call, music). "
                        "Review lets you keep or remove each one.");
  return b;
}

std::vector<std::pair<size_t, size_t>> ReviewPlace::textWordRanges(std::u16string_view text) {
  // Tab, line feed, space, no-break space and line separator part words; a carriage return does
  // not. None of them is a surrogate, so a pair is never split. "ab  c" gives (0, 2) and (4, 1).
  auto blank = [](char16_t u) { return u == 9 || u == 10 || u == 32 || u == 160 || u == 0x2028; };
  std::vector<std::pair<size_t, size_t>> out;
  size_t i = 0;
  while (i < text.size()) {
    if (blank(text[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    out.emplace_back(start, i - start);
  }
  return out;
}

}  // namespace dorvu::subtitles
