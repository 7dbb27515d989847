#include "ui/subtitles/subtitle_flow_content.h"

#include <algorithm>
#include <cmath>

#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "storage/transcript_exporter.h"
#include "storage/transcript_store.h"
#include "subtitles/subtitle_translation.h"

namespace dorvu::ui::subtitles {

using dorvu::subtitles::QueueStage;
using dorvu::subtitles::SharePackage;
using dorvu::subtitles::SubtitleReadability;
using dorvu::subtitles::SubtitleTranslation;
using Step = SubtitleFlow::Step;

// ---- The frame ----

int stepNumber(Step step) {
  switch (step) {
    case Step::File: return 1;
    case Step::What:
    case Step::Working: return 2;
    case Step::Review: return 3;
    case Step::Share: return 4;
  }
  return 1;
}

const std::vector<Step>& shownSteps() {
  static const std::vector<Step> steps{Step::File, Step::What, Step::Review, Step::Share};
  return steps;
}

namespace {
// The bar's Stop, of the writing out or of the folder being made: quiet, without a key.
BarButton stopButton(const std::string& tooltip) {
  return BarButton{"Stop", BarButton::Look::Secondary, BarButton::Action::Stop, true, false, false, tooltip, {}};
}
}  // namespace

FrameContent frameContent(const SubtitleFlowModel& m) {
  FrameContent c;
  const int current = stepNumber(m.step);
  for (Step s : shownSteps()) {
    StepMark mark;
    mark.step = s;
    mark.number = stepNumber(s);
    mark.title = SubtitleFlow::title(s);
    mark.state = mark.number == current  ? StepMark::State::Current
                 : mark.number < current ? StepMark::State::Done
                                         : StepMark::State::Ahead;
    mark.accessibleLabel = "Step " + std::to_string(mark.number) + " of 4, " + mark.title;
    if (mark.state == StepMark::State::Current) mark.accessibleLabel += ", current";
    if (mark.state == StepMark::State::Done) mark.accessibleLabel += ", done";
    c.marks.push_back(std::move(mark));
  }
  const auto why = SubtitleFlowModel::whyContinueIsOff(m.step, m.choices);
  if (why) {
    c.line = *why;
    c.lineIsReason = true;
  } else if (m.step == Step::Review && m.translationsBehind) {
    c.line = "Next: the subtitles changed, so Dorvu translates them again, then makes the folder.";
  } else if (m.step == Step::Share && m.packaging && !m.folder) {
    c.line = "Next: the folder opens here with every file in it. Stop leaves nothing behind.";
  } else {
    c.line = SubtitleFlowModel::hint(m.step, m.choices, SubtitleFlowModel::estimatedMinutes(m.duration));
  }
  if (m.step == Step::File) {
    c.left = BarButton{"Cancel",
                       BarButton::Look::Secondary,
                       BarButton::Action::Close,
                       true,
                       true,
                       false,
                       "Close without making anything (Escape)",
                       {}};
  } else if (!(m.step == Step::Share && m.folder)) {
    c.left = BarButton{"Back",
                       BarButton::Look::Secondary,
                       BarButton::Action::Back,
                       !m.packaging,
                       true,
                       false,
                       m.step == Step::Working ? "Stop and go back to the choices (Escape)" : "One step back (Escape)",
                       "chevron.left"};
  }
  if (m.step == Step::Share) {
    if (m.folder)
      c.main = BarButton{"Done", BarButton::Look::Primary, BarButton::Action::Close, true, false, true, {}, {}};
    else if (m.packaging)
      c.main = stopButton("Stop making the folder and go back to the review. Nothing is left behind.");
  } else if (m.step == Step::Working) {
    // TRANSLATORS: tooltip of the Stop button while the film is written out; "Subtitles" is the sidebar's page.
    c.main = stopButton(i18n("Stop. What is already written out stays under Subtitles."));
  } else if (why) {
    c.main = BarButton{SubtitleFlowModel::mainButtonTitle(m.step),
                       BarButton::Look::Secondary,
                       BarButton::Action::None,
                       false,
                       false,
                       false,
                       {},
                       {}};
  } else {
    c.main = BarButton{SubtitleFlowModel::mainButtonTitle(m.step),
                       BarButton::Look::Primary,
                       BarButton::Action::Advance,
                       true,
                       false,
                       true,
                       {},
                       {}};
  }
  c.acceptsDrops = m.step == Step::File;
  return c;
}

// ---- The file step ----

const std::vector<LanguageChoice>& filmLanguages() {
  static const std::vector<LanguageChoice> list{
      {"sv", "Svenska"},  {"no", "Norsk"},      {"da", "Dansk (new)"}, {"en", "English"},   {"de", "Deutsch"},
      {"fr", "Français"}, {"es", "Español"},    {"it", "Italiano"},    {"pt", "Português"}, {"nl", "Nederlands"},
      {"pl", "Polski"},   {"uk", "Українська"}, {"ru", "Русский"}};
  return list;
}

FileStepContent fileStepContent(const SubtitleFlowModel& m) {
  FileStepContent c;
  const auto& file = m.choices.file;
  if (!file) {
    c.symbol = "film.stack";
    c.headline = "Drop a film here";
    c.detail = "Or choose one. Sound alone works too; you then get the subtitle files without films.";
    c.detailWraps = true;
    c.chooseTitle = "Choose Film\u2026";
    c.dropLabel = "Drop a film here, or choose one";
  } else {
    c.symbol = m.choices.isVideo ? "film" : "waveform";
    c.headline = file->filename().string();
    c.detail = m.choices.isVideo ? "Film" : "Sound only";
    if (m.duration) c.detail += " \u00B7 " + TranscriptExporter::clock(*m.duration);
    c.chooseTitle = "Choose Another\u2026";
    c.dropLabel = "Film: " + c.headline;
  }
  c.languageLabel = m.choices.language;
  for (const auto& l : filmLanguages())
    if (l.code == m.choices.language) {
      c.languageLabel = l.label;
      break;
    }
  const auto model = m.queue().modelID(m.choices.language);
  const auto name = model ? m.queue().modelName(*model) : std::nullopt;
  c.speechModelNote = name ? "Written out on this computer with " + *name + "."
                           : "No speech model for this language yet. Dorvu offers to download one when you go on.";
  c.problem = m.problem;
  return c;
}

// ---- The what step ----

WhatStepContent whatStepContent(const SubtitleFlowModel& m) {
  WhatStepContent c;
  const std::string spoken = SubtitleTranslation::languageName(m.choices.language);
  c.originalTitle = "Subtitles in " + spoken;
  c.original = m.choices.original;
  c.translationHint =
      "Tick the languages. Names stay as they are, and each line is checked for words left in " + spoken + ".";
  for (const auto& target : SubtitleTranslation::targets(m.choices.language)) {
    LanguageBox box;
    box.code = target.code;
    box.name = target.name;
    const auto& ticked = m.choices.translations;
    box.ticked = std::find(ticked.begin(), ticked.end(), target.code) != ticked.end();
    box.accessibleLabel = target.name + " subtitles";
    box.accessibleValue = box.ticked ? "on" : "off";
    c.boxes.push_back(std::move(box));
  }
  c.note = SubtitleFlowModel::translationNote();
  c.problem = m.problem;
  return c;
}

// ---- The working step ----

namespace {

std::string queueDetail(const Transcript& t, const dorvu::subtitles::TranscriptionWork& q) {
  if (q.current() != t.id) return "Waiting for the file before it.";
  if (auto paused = q.pausedReason()) return *paused;
  if (q.waitingForRecording()) return "Waits until you stop recording.";
  const QueueStage s = q.stage();
  const std::string model = q.modelName(t.modelID).value_or("the speech model");
  switch (s.kind) {
    case QueueStage::Kind::Extracting:
    case QueueStage::Kind::Idle: return "Reading the file\u2026";
    case QueueStage::Kind::Transcribing:
      if (s.done > 0)
        return "Part " + std::to_string(std::min(s.done + 1, s.of)) + " of " + std::to_string(s.of) + ", with " +
               model + ".";
      return "Starting " + model + ". The first time since Dorvu started can take up to a minute. Part 1 of " +
             std::to_string(s.of) + ".";
    case QueueStage::Kind::FindingSpeakers: return "Telling the others apart by voice\u2026";
    case QueueStage::Kind::Finishing: return "Finishing\u2026";
  }
  return {};
}

bool inWork(TranscriptStatus::Kind k) {
  return k == TranscriptStatus::Kind::Transcribing || k == TranscriptStatus::Kind::Queued ||
         k == TranscriptStatus::Kind::Extracting;
}

}  // namespace

WorkingStepContent workingStepContent(const SubtitleFlowModel& m) {
  WorkingStepContent c;
  const auto& q = m.queue();
  const auto t = m.transcript();
  ProgressRow writing;
  writing.title = "Writing out what is said, on this computer";
  if (!t) {
    writing.detail = "Reading the file\u2026";
  } else {
    const auto k = t->status.kind;
    writing.isDone = k == TranscriptStatus::Kind::Done;
    writing.isRunning = inWork(k);
    if (writing.isDone) {
      writing.detail = "Done";
    } else if (k == TranscriptStatus::Kind::Failed || k == TranscriptStatus::Kind::Cancelled) {
      // An ended record waits for nothing; the problem under the card says what went wrong.
      writing.detail.clear();
    } else if (!q.current() && inWork(k)) {
      writing.detail = "Starting\u2026";
    } else {
      writing.detail = queueDetail(*t, q);
    }
  }
  if (t && t->status.kind == TranscriptStatus::Kind::Done) {
    writing.fraction = 1;
  } else if (q.current() != m.transcriptID) {
    writing.fraction = 0;
  } else {
    const QueueStage s = q.stage();
    switch (s.kind) {
      case QueueStage::Kind::Extracting: writing.fraction = 0.1 * s.progress; break;
      case QueueStage::Kind::Transcribing:
        writing.fraction = s.of < 1 ? 0.1 : 0.1 + 0.9 * static_cast<double>(s.done) / static_cast<double>(s.of);
        break;
      case QueueStage::Kind::Idle: writing.fraction = 0; break;
      case QueueStage::Kind::FindingSpeakers:
      case QueueStage::Kind::Finishing: writing.fraction = 1; break;
    }
  }
  c.rows.push_back(std::move(writing));
  for (const auto& code : m.choices.translations) {
    if (code == m.choices.language) continue;
    ProgressRow row;
    row.code = code;
    row.title = "Translating to " + SubtitleTranslation::languageName(code);
    row.isRunning = m.translating && m.translating->target.code == code;
    row.isDone = m.translations.count(code) != 0;
    if (row.isRunning) {
      const auto& p = *m.translating;
      row.detail = "Part " + std::to_string(std::min(p.done + 1, p.total)) + " of " + std::to_string(p.total);
      row.fraction = static_cast<double>(p.done) / std::max(p.total, 1);
    } else if (row.isDone) {
      row.detail = "Done";
    } else {
      row.detail = "Waits for the text";
    }
    if (row.isDone) row.fraction = 1;
    c.rows.push_back(std::move(row));
  }
  if (m.heardLanguage) {
    const std::string heard = SubtitleTranslation::languageName(*m.heardLanguage);
    const std::string chosen = SubtitleTranslation::languageName(m.choices.language);
    c.heard = HeardBox{"This film sounds like " + heard + ", not " + chosen + ". Subtitles made from it in " + chosen +
                           " would come out wrong.",
                       "Write It Out in " + heard, "Keep " + chosen, *m.heardLanguage};
  }
  c.problem = m.problem;
  return c;
}

// ---- The review step ----

std::string shownLanguage(const SubtitleFlowModel& m, const std::string& picked) {
  if (!picked.empty()) return picked;
  const auto languages = m.choices.languages();
  return languages.empty() ? m.choices.language : languages.front();
}

std::optional<size_t> cueOnScreen(const std::vector<Cue>& cues, double t) {
  for (size_t i = cues.size(); i-- > 0;)
    if (cues[i].start <= t + 0.001 && cues[i].end > t) return i;
  return std::nullopt;
}

std::string joinedLines(const Cue& cue) {
  std::string out;
  for (size_t i = 0; i < cue.lines.size(); ++i) {
    if (i) out += ' ';
    out += cue.lines[i];
  }
  return out;
}

double playFrom(const ReviewPlace& place) { return std::max(place.time - 0.5, 0.0); }

ReviewStepContent reviewStepContent(const SubtitleFlowModel& m, const ReviewViewState& state) {
  ReviewStepContent c;
  c.languages = m.choices.languages();
  for (const auto& code : c.languages) c.languageTitles.push_back(SubtitleTranslation::englishLanguageName(code));
  c.shownLanguage = shownLanguage(m, state.language);
  const auto cues = m.cues(c.shownLanguage);
  c.cueOnScreen = cueOnScreen(cues, state.time);
  if (c.cueOnScreen) {
    std::string text;
    for (size_t i = 0; i < cues[*c.cueOnScreen].lines.size(); ++i) {
      if (i) text += '\n';
      text += cues[*c.cueOnScreen].lines[i];
    }
    c.overlay = text;
  }
  const bool indexOk = state.editingIndex && *state.editingIndex < cues.size();
  c.whichSubtitle = indexOk
                        ? "Subtitle " + std::to_string(*state.editingIndex + 1) + " of " + std::to_string(cues.size()) +
                              " \u00B7 " + TranscriptExporter::clock(cues[*state.editingIndex].start)
                        : "No subtitle at this moment";
  const std::string name = SubtitleTranslation::languageName(c.shownLanguage);
  if (const auto own = m.ownSubtitles.find(c.shownLanguage); own != m.ownSubtitles.end()) {
    c.ownFile = own->second;
    c.ownHelp = "The " + name + " subtitles are your own, from " + own->second;
    c.ownButton = "Use Dorvu's";
    c.ownButtonHelp = "Go back to the " + name + " subtitles Dorvu made";
  } else {
    c.ownButton = "Use My Own Subtitles\u2026";
    c.ownButtonHelp = "Use an .srt file with your own " + name + " subtitles, or ones a reviewer corrected";
  }
  c.fieldEnabled = indexOk;
  c.fixEnabled = indexOk && state.editing != joinedLines(cues[*state.editingIndex]);
  if (c.shownLanguage == m.choices.language && m.ownSubtitles.count(c.shownLanguage) && c.languages.size() > 1)
    c.fileNote = "Your file is used for these subtitles and their film. Translations are made from Dorvu's text.";
  c.problem = m.problem;

  const auto places = m.reviewPlaces();
  c.count = ReviewPlace::countText(places.size()).value_or("Nothing to review");
  c.placesHint = places.empty() ? "Dorvu was sure of every word. Play it through once anyway before it goes out."
                                : "Places worth a second look. Click one to hear it, then fix it or say it is right.";
  const auto transcript = m.transcript();
  for (size_t i = 0; i < places.size(); ++i) {
    const ReviewPlace& p = places[i];
    PlaceRow row;
    row.time = TranscriptExporter::clock(p.time);
    row.text = transcript ? ReviewPlace::label(p, *transcript) : std::string();
    row.selected = state.selectedPlace == i;
    if (row.selected) {
      using K = PlaceAction::Kind;
      if (std::holds_alternative<ReviewPlace::Words>(p.kind) ||
          std::holds_alternative<ReviewPlace::Translation>(p.kind)) {
        row.actions.push_back({K::Keep, "It's Right", "Keep it as written and stop marking it", false});
      } else if (std::holds_alternative<ReviewPlace::Passage>(p.kind)) {
        row.actions.push_back({K::Keep, "Keep", "Subtitle it as written", false});
        row.actions.push_back({K::Remove, "Remove from Subtitles", "Leave it out of the subtitles", false});
      } else {
        const auto& r = std::get<ReviewPlace::Readability>(p.kind);
        if (r.issue == SubtitleReadability::Issue::Fast &&
            SubtitleReadability::lengthenedEnd(m.cues(r.language), r.line, m.filmDuration()))
          row.actions.push_back({K::Lengthen, "Use the Pause",
                                 "Keep it on screen longer, into the quiet before the next subtitle", true});
        row.actions.push_back({K::Keep, "It's Right", "Keep it as it is and stop marking it", false});
      }
    }
    c.places.push_back(std::move(row));
  }
  return c;
}

// ---- The share step ----

ShareStepContent shareStepContent(const SubtitleFlowModel& m) {
  ShareStepContent c;
  if (m.folder) {
    c.block = ShareStepContent::Block::Ready;
    c.folderName = m.folder->filename().string();
    using Case = SharePackage::Item::Kind::Case;
    for (const auto& item : m.items) {
      std::string symbol = "doc.text";
      if (item.kind.which == Case::Srt) symbol = "captions.bubble";
      if (item.kind.which == Case::Film) symbol = "film";
      if (item.kind.which == Case::AllLanguages) symbol = "film.stack";
      c.rows.push_back({symbol, item.name, SubtitleFlowModel::purpose(item.kind)});
    }
  } else if (m.packaging) {
    c.block = ShareStepContent::Block::Making;
    c.fraction = std::clamp(*m.packaging, 0.0, 1.0);
  }
  c.problem = m.problem;
  return c;
}

// ---- The word fixer ----

bool wordFixDisabled(const std::string& text, const std::string& heard) { return unicode::trimBlanks(text) == heard; }

WordFixAnswer wordFixSubmit(const std::string& text, const std::string& heard) {
  const std::string trimmed = unicode::trimWhitespace(text);
  if (trimmed == heard) return {WordFixAnswer::Kind::Right, {}};
  return {WordFixAnswer::Kind::Fix, trimmed};
}

}  // namespace dorvu::ui::subtitles
