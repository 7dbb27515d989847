/*
 * Applies the user's corrections during the review and lists the places that still need a look.
 * Cues have three sources: the user's own subtitle files, the translations, and the transcript,
 * from which the film language's cues are built. Own subtitles take precedence, so an edit goes to
 * them first, then to a translation, and otherwise into the transcript's words, which are saved to
 * the store. Translations match the film's cues by line number. A transcript change that alters
 * the number of cues therefore marks them all as behind, while a text edit that keeps the number
 * only flags the lines it touched.
 */
#include <algorithm>
#include <cmath>

#include "platform/unicode_text.h"
#include "platform/interface_text.h"
#include "storage/transcript_store.h"
#include "subtitles/subtitle_flow_internal.h"
#include "subtitles/subtitle_flow_model.h"
#include "subtitles/subtitle_formats.h"

namespace dorvu::subtitles {

namespace fs = std::filesystem;

namespace {

std::string joinedWithSpaces(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ' ';
    out += lines[i];
  }
  // Line breaks inside a line become spaces too, so two texts that differ only in where they break
  // compare as equal.
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// The part of `words` new words that falls to a run of `runWords` out of `total` old ones; `total`
// must not be zero. Halves round up: 2 of 4 old words and 5 new ones give 2.5, so 3.
size_t roundedShare(size_t runWords, size_t total, size_t words) {
  return static_cast<size_t>(
      std::lround(static_cast<double>(runWords) / static_cast<double>(total) * static_cast<double>(words)));
}

}  // namespace

// ---- Cue edits ----

std::vector<SubtitleBuilder::CueWords> SubtitleFlowModel::filmGroups(const Transcript& transcript) {
  return SubtitleBuilder::groups(transcript.paragraphs,
                                 [&transcript](const Transcript::Paragraph& p, const std::vector<TimedWord>& run) {
                                   return ReviewPlace::isUncertain(p, run, transcript);
                                 });
}

// Finds the transcript words behind a cue and joins neighbours into ranges whose upper end is
// exclusive. Words 4, 5 and 6 of one paragraph followed by 0 and 1 of the next give 4 to 7 and 0
// to 2. A cue number past the end gives no runs, and `applyEditedText` then changes nothing.
std::vector<SubtitleFlowModel::WordRun> SubtitleFlowModel::wordRanges(size_t cue, const Transcript& transcript) {
  std::vector<WordRun> runs;
  const auto groups = filmGroups(transcript);
  if (cue >= groups.size()) return runs;
  for (const auto& ref : groups[cue].words) {
    if (ref.paragraph >= transcript.paragraphs.size()) continue;
    const auto& p = transcript.paragraphs[ref.paragraph];
    if (!p.words || ref.word >= p.words->size()) continue;
    if (!runs.empty() && runs.back().paragraph == p.id && runs.back().range.upper == ref.word) {
      ++runs.back().range.upper;
    } else {
      runs.push_back({p.id, {ref.word, ref.word + 1}});
    }
  }
  return runs;
}

// Spreads the new words over the cue's runs in proportion to their old lengths. With runs of 3 and
// 1 words and 5 new words, the first gets 3.75 rounded to 4 and the last gets the remaining 1.
void SubtitleFlowModel::applyEditedText(const std::string& text, size_t cue, Transcript& transcript) {
  const auto runs = wordRanges(cue, transcript);
  if (runs.empty()) return;
  const std::vector<std::string> words = unicode::splitWhitespace(text);
  size_t total = 0;
  for (const auto& r : runs) total += r.range.size();
  std::vector<std::string> texts;
  size_t position = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    const size_t left = words.size() - position;
    // The last run takes whatever is left, so no word is lost to rounding. The cap keeps rounding
    // up from handing out too many: four runs of one word and 2 new words give 1, 1, 0 and 0.
    const size_t share =
        i + 1 == runs.size() ? left : std::min(roundedShare(runs[i].range.size(), total, words.size()), left);
    std::string piece;
    for (size_t k = 0; k < share; ++k) {
      if (k) piece += ' ';
      piece += words[position + k];
    }
    texts.push_back(std::move(piece));
    position += share;
  }
  // The last run first, so that the positions of earlier runs in the same paragraph hold.
  for (size_t i = runs.size(); i-- > 0;)
    TranscriptEdits::replaceWords(transcript, runs[i].paragraph, runs[i].range, texts[i]);
}

// Identifies a cue by the start of its first word in thousandths and its text: a start of 1.5 with
// the lines "Hello" and "there" gives "1500|Hello there". `start` is used when there is no such
// word. Since the text is part of the key, an edit changes it.
std::string SubtitleFlowModel::cueKey(const std::vector<std::string>& lines,
                                      const std::vector<SubtitleBuilder::WordRef>& refs, const Transcript& transcript,
                                      double start) {
  double time = start;
  if (!refs.empty() && refs[0].paragraph < transcript.paragraphs.size()) {
    const auto& p = transcript.paragraphs[refs[0].paragraph];
    if (p.words && refs[0].word < p.words->size()) time = (*p.words)[refs[0].word].start;
  }
  return std::to_string(std::llround(time * 1000)) + "|" + joinedWithSpaces(lines);
}

// ---- Own subtitles ----

void SubtitleFlowModel::chooseOwnSubtitles(const std::string& language) {
  std::optional<fs::path> start;
  if (choices.file) start = choices.file->parent_path();
  if (!pickSubtitleFile) return;
  const auto file = pickSubtitleFile(language, start);
  // A cancelled choice leaves an earlier problem on show.
  if (!file) return;
  problem.reset();
  if (auto used = useOwnSubtitles(*file, language); !used) {
    problem = i18nc("Subtitle flow: problem", "%1 wasn't used. %2", file->filename().string(), used.error().message);
    changed();
  }
}

Result<void> SubtitleFlowModel::useOwnSubtitles(const fs::path& file, const std::string& language) {
  auto read = SRTFile::read(file);
  if (!read) return fail(read.error());
  // Checked before anything is stored, so a refused file leaves the language's earlier subtitles
  // as they were.
  if (auto checked = SRTFile::check(read->cues, read->numbers, filmDuration()); !checked) return checked;
  // Counted here because the cues are moved away on the next line.
  const size_t count = read->cues.size();
  own[language] = std::move(read->cues);
  ownSubtitles[language] = file.filename().string();
  // Accepted and flagged lines are stored by number and belonged to the previous cues.
  acceptedReadability.erase(language);
  flagged.erase(language);
  log("SubtitleFlow: own subtitles for " + language + ", " + std::to_string(count) + " lines");
  changed();
  return {};
}

void SubtitleFlowModel::removeOwnSubtitles(const std::string& language) {
  own.erase(language);
  ownSubtitles.erase(language);
  acceptedReadability.erase(language);
  changed();
}

// ---- Review ----

void SubtitleFlowModel::editCue(const std::string& language, size_t index, const std::string& raw) {
  const std::string text = unicode::trimWhitespace(raw);
  if (text.empty()) return;
  // Own subtitles hide the other sources, also for the film language, so the transcript isn't
  // touched here, even when the index is out of range.
  if (const auto it = own.find(language); it != own.end()) {
    if (index < it->second.size()) {
      it->second[index].lines = SubtitleBuilder::lines(text);
      changed();
    }
    return;
  }
  if (language != choices.language) {
    const auto it = translations.find(language);
    if (it == translations.end() || index >= it->second.size()) return;
    std::vector<Cue> list = it->second;
    list[index].lines = SubtitleBuilder::lines(text);
    // The edit is also kept under the key of the film cue it translates, not just under its line
    // number.
    if (const auto made = madeFor.find(language); made != madeFor.end() && index < made->second.size())
      edits[language][made->second[index]] = text;
    translations[language] = std::move(list);
    // Editing a flagged line settles it. An emptied list is removed, so that `flagged` holds only
    // languages with open lines.
    if (auto f = flagged.find(language); f != flagged.end()) {
      f->second.erase(std::remove(f->second.begin(), f->second.end(), index), f->second.end());
      if (f->second.empty()) flagged.erase(f);
    }
    changed();
    return;
  }
  // The film language has no cue list of its own to edit: the words in the record change and the
  // cues are built again, so both states are needed for the comparison.
  const std::vector<Cue> before = cues(language);
  if (index >= before.size()) return;
  auto record = transcript();
  if (!record) return;
  applyEditedText(text, index, *record);
  m_services.store.save(*record);
  const std::vector<Cue> after = cues(language);
  if (after.size() != before.size()) {
    markTranslationsBehind();
  } else if (!translationsBehind) {
    std::vector<size_t> changedLines;
    for (size_t i = 0; i < after.size(); ++i)
      if (joinedWithSpaces(before[i].lines) != joinedWithSpaces(after[i].lines)) changedLines.push_back(i);
    const std::vector<std::string> keys = cueKeys();
    for (auto& [code, list] : translations) {
      // The text is part of the cue key, so the keys are renewed after the edit.
      madeFor[code] = keys;
      for (size_t i : changedLines) {
        // A translation may have fewer lines than the film; only lines it has are flagged.
        if (i >= list.size()) continue;
        auto& lines = flagged[code];
        if (std::find(lines.begin(), lines.end(), i) == lines.end()) lines.push_back(i);
      }
      if (auto f = flagged.find(code); f != flagged.end()) {
        if (f->second.empty()) {
          flagged.erase(f);
        } else {
          std::sort(f->second.begin(), f->second.end());
        }
      }
    }
  }
  changed();
}

void SubtitleFlowModel::extendCue(const std::string& language, size_t index) {
  const std::vector<Cue> list = cues(language);
  // Nothing comes back when the cue can't be lengthened, and observers aren't told.
  const auto end = SubtitleReadability::lengthenedEnd(list, index, filmDuration());
  if (!end) return;
  if (auto it = own.find(language); it != own.end()) {
    it->second[index].end = *end;
  } else if (auto t = translations.find(language);
             language != choices.language && t != translations.end() && index < t->second.size()) {
    t->second[index].end = *end;
  } else {
    return;  // the film language's times come from its words
  }
  changed();
}

// Records the user's answer that a place is fine as it is. Readability and translation answers
// live only in the model, while passages and words are saved with the transcript.
void SubtitleFlowModel::keep(const ReviewPlace& place) {
  if (!transcriptID) return;
  if (const auto* r = std::get_if<ReviewPlace::Readability>(&place.kind)) {
    acceptedReadability[r->language].insert(r->line);
  } else if (const auto* t = std::get_if<ReviewPlace::Translation>(&place.kind)) {
    if (auto f = flagged.find(t->language); f != flagged.end()) {
      f->second.erase(std::remove(f->second.begin(), f->second.end(), t->line), f->second.end());
      if (f->second.empty()) flagged.erase(f);
    }
  } else if (const auto* p = std::get_if<ReviewPlace::Passage>(&place.kind)) {
    auto record = transcript();
    if (!record) return;
    // The film language's cues as shown: its own subtitles, when it has them, do not move.
    const size_t n = cues(choices.language).size();
    TranscriptEdits::setSubtitleChoice(*record, SubtitleChoice::Keep, p->paragraph);
    m_services.store.save(*record);
    // Keeping a passage can add cues, which shifts the lines after it; an unchanged number leaves
    // the translations valid.
    if (cues(choices.language).size() != n) markTranslationsBehind();
  } else if (const auto* w = std::get_if<ReviewPlace::Words>(&place.kind)) {
    auto record = transcript();
    if (!record) return;
    TranscriptEdits::acceptWords(*record, w->paragraph, w->range);
    m_services.store.save(*record);
  }
  changed();
}

// Only passages can be removed; for any other kind nothing happens.
void SubtitleFlowModel::remove(const ReviewPlace& place) {
  const auto* p = std::get_if<ReviewPlace::Passage>(&place.kind);
  if (!p || !transcriptID) return;
  auto record = transcript();
  if (!record) return;
  // Counted before the choice is saved, since `cues` reads the record from the store.
  const size_t n = cues(choices.language).size();
  TranscriptEdits::setSubtitleChoice(*record, SubtitleChoice::Remove, p->paragraph);
  m_services.store.save(*record);
  if (cues(choices.language).size() != n) markTranslationsBehind();
  changed();
}

bool SubtitleFlowModel::hasNoOwnSubtitles(const std::string& language) const { return own.count(language) == 0; }

std::vector<ReviewPlace> SubtitleFlowModel::reviewPlaces() const {
  const auto record = transcript();
  if (!record) return {};
  std::map<std::string, std::vector<size_t>> shown;
  // While translations are behind, their flagged line numbers no longer fit the film's cues, so
  // none are shown. Languages with own subtitles are left out as well.
  if (!translationsBehind)
    for (const auto& [code, lines] : flagged)
      if (hasNoOwnSubtitles(code)) shown[code] = lines;
  std::vector<ReviewPlace> extra;
  for (const auto& code : choices.languages()) {
    // The film language gets readability places only for own subtitles, not for cues built from
    // the transcript.
    if (code == choices.language && hasNoOwnSubtitles(code)) continue;
    std::set<size_t> accepted;
    if (const auto a = acceptedReadability.find(code); a != acceptedReadability.end()) accepted = a->second;
    std::set<size_t> flags;
    // Passes on the lines already flagged as translation places, next to those the user has
    // accepted.
    if (const auto f = shown.find(code); f != shown.end()) flags.insert(f->second.begin(), f->second.end());
    for (auto& place : SubtitleReadability::places(cues(code), code, accepted, flags))
      extra.push_back(std::move(place));
  }
  return ReviewPlace::places(*record, shown, std::nullopt, extra);
}

}  // namespace dorvu::subtitles
