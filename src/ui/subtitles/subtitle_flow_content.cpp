/*
 * Turns the state of a SubtitleFlowModel into plain content structs, one for the frame around the
 * steps and one for each step's page, with texts, button states and progress already worked out.
 * The functions take the model as const and return a fresh struct, so a view calls again after a
 * change and draws the result. The review page also needs a ReviewViewState, since the playing
 * time, the picked language, the text being edited and the selected place come from the view.
 * Small helpers beside it settle which cue is on screen, where playback starts and what the word
 * fixer answers.
 */
#include "ui/subtitles/subtitle_flow_content.h"

#include <algorithm>
#include <cmath>

#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "storage/transcript_exporter.h"
#include "storage/transcript_store.h"
#include "subtitles/subtitle_translation.h"
#include "platform/interface_text.h"

namespace dorvu::ui::subtitles {

using dorvu::subtitles::QueueStage;
using dorvu::subtitles::SharePackage;
using dorvu::subtitles::SubtitleReadability;
using dorvu::subtitles::SubtitleTranslation;
using Step = SubtitleFlow::Step;

// ---- The frame ----

int stepNumber(Step step) {
  // Working shares number 2 with What, so the bar keeps its second mark current while the film is
  // written out. The numbers must agree with the order in shownSteps and with the "of 4" in the
  // spoken labels.
  switch (step) {
    case Step::File: return 1;
    case Step::What:
    case Step::Working: return 2;
    case Step::Review: return 3;
    case Step::Share: return 4;
  }
  return 1;
}

// Working is left out because it has no mark of its own. Adding a step here also means changing
// stepNumber and the fixed 4 in frameContent's labels.
const std::vector<Step>& shownSteps() {
  static const std::vector<Step> steps{Step::File, Step::What, Step::Review, Step::Share};
  return steps;
}

namespace {
// The bar's Stop, of the writing out or of the folder being made: quiet, without a key.
BarButton stopButton(const std::string& tooltip) {
  // The first flag is whether the button is enabled. The second is set in frameContent just for
  // the buttons whose tooltips name Escape, so Stop leaves it off.
  return BarButton{i18nc("Button: stop the work under way", "Stop"),
                   BarButton::Look::Secondary,
                   BarButton::Action::Stop,
                   true,
                   false,
                   false,
                   tooltip,
                   {}};
}
}  // namespace

FrameContent frameContent(const SubtitleFlowModel& m) {
  FrameContent c;
  // Marks are compared by number, not by step. During Working the number is 2, so File is done,
  // What is current, and Review and Share lie ahead.
  const int current = stepNumber(m.step);
  for (Step s : shownSteps()) {
    StepMark mark;
    mark.step = s;
    mark.number = stepNumber(s);
    mark.title = SubtitleFlow::title(s);
    mark.state = mark.number == current  ? StepMark::State::Current
                 : mark.number < current ? StepMark::State::Done
                                         : StepMark::State::Ahead;
    // TRANSLATORS: read by a screen reader: %1 is the step's number, %2 its title.
    mark.accessibleLabel =
        mark.state == StepMark::State::Current ? i18n("Step %1 of 4, %2, current", mark.number, mark.title)
        // TRANSLATORS: read by a screen reader: %1 is the step's number, %2 its title.
        : mark.state == StepMark::State::Done ? i18n("Step %1 of 4, %2, done", mark.number, mark.title)
                                              // TRANSLATORS: %1 is the step's number, %2 its title.
                                              : i18n("Step %1 of 4, %2", mark.number, mark.title);
    c.marks.push_back(std::move(mark));
  }
  // The line holds one message, and the first match wins: a reason that Continue is off hides news
  // of outdated translations or of a folder being made, and the general hint comes last. The same
  // value also turns off the main button further down.
  const auto why = SubtitleFlowModel::whyContinueIsOff(m.step, m.choices);
  if (why) {
    c.line = *why;
    c.lineIsReason = true;
  } else if (m.step == Step::Review && m.translationsBehind) {
    c.line = i18n("Next: the subtitles changed, so Dorvu translates them again, then makes the folder.");
  } else if (m.step == Step::Share && m.packaging && !m.folder) {
    c.line = i18n("Next: the folder opens here with every file in it. Stop leaves nothing behind.");
  } else {
    c.line = SubtitleFlowModel::hint(m.step, m.choices, SubtitleFlowModel::estimatedMinutes(m.duration));
  }
  // The first step has nothing to go back to, so its left button closes the flow. Once the folder
  // exists neither branch is taken and no left button is set, which leaves Done as the way out.
  if (m.step == Step::File) {
    c.left = BarButton{i18n("Cancel"),
                       BarButton::Look::Secondary,
                       BarButton::Action::Close,
                       true,
                       true,
                       false,
                       i18n("Close without making anything (Escape)"),
                       {}};
  } else if (!(m.step == Step::Share && m.folder)) {
    c.left = BarButton{
        i18nc("Button: one step back", "Back"),
        BarButton::Look::Secondary,
        BarButton::Action::Back,
        !m.packaging,
        true,
        false,
        m.step == Step::Working ? i18n("Stop and go back to the choices (Escape)") : i18n("One step back (Escape)"),
        "chevron.left"};
  }
  // Share and Working are settled before the reason in why is looked at, so Stop is offered there
  // even if Continue would be off. Packaging is an optional fraction: a value of 0.0 still counts
  // as a folder being made.
  if (m.step == Step::Share) {
    if (m.folder)
      c.main = BarButton{i18n("Done"), BarButton::Look::Primary, BarButton::Action::Close, true, false, true, {}, {}};
    else if (m.packaging)
      c.main = stopButton(i18n("Stop making the folder and go back to the review. Nothing is left behind."));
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
  // Only the first step takes a dropped film.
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
  // An empty file means nothing has been chosen yet, and the page then invites a drop. The problem
  // and the language parts below are filled in either way.
  const auto& file = m.choices.file;
  if (!file) {
    c.symbol = "film.stack";
    c.headline = i18n("Drop a film here");
    c.detail = i18n("Or choose one. Sound alone works too; you then get the subtitle files without films.");
    c.detailWraps = true;
    c.chooseTitle = i18n("Choose Film\u2026");
    c.dropLabel = i18n("Drop a film here, or choose one");
  } else {
    c.symbol = m.choices.isVideo ? "film" : "waveform";
    c.headline = file->filename().string();
    c.detail =
        m.choices.isVideo ? i18nc("Kind of the chosen file", "Film") : i18nc("Kind of the chosen file", "Sound only");
    // The duration may still be unknown while the file is already chosen; the kind then stands
    // alone without the dot.
    if (m.duration) c.detail += " \u00B7 " + TranscriptExporter::clock(*m.duration);
    c.chooseTitle = i18n("Choose Another\u2026");
    // TRANSLATORS: read by a screen reader; %1 is the film's file name.
    c.dropLabel = i18n("Film: %1", c.headline);
  }
  // The code itself is the fallback label, kept when the language is not in filmLanguages.
  c.languageLabel = m.choices.language;
  for (const auto& l : filmLanguages())
    if (l.code == m.choices.language) {
      c.languageLabel = l.label;
      break;
    }
  // Two lookups that can both come up empty: a language may have no model, and a model may have no
  // name. Either one leads to the note that offers a download.
  const auto model = m.queue().modelID(m.choices.language);
  const auto name = model ? m.queue().modelName(*model) : std::nullopt;
  // TRANSLATORS: %1 is the speech model's name.
  c.speechModelNote = name
                          ? i18n("Written out on this computer with %1.", *name)
                          : i18n("No speech model for this language yet. Dorvu offers to download one when you go on.");
  c.problem = m.problem;
  return c;
}

// ---- The what step ----

WhatStepContent whatStepContent(const SubtitleFlowModel& m) {
  WhatStepContent c;
  const std::string spoken = SubtitleTranslation::languageName(m.choices.language);
  // TRANSLATORS: %1 is the language spoken in the film.
  c.originalTitle = i18n("Subtitles in %1", spoken);
  c.original = m.choices.original;
  c.translationHint =
      // TRANSLATORS: %1 is the language spoken in the film.
      i18n("Tick the languages. Names stay as they are, and each line is checked for words left in %1.", spoken);
  // Boxes follow the targets offered for the spoken language, not the ticks. A ticked code that is
  // not among those targets gets no box here.
  for (const auto& target : SubtitleTranslation::targets(m.choices.language)) {
    LanguageBox box;
    box.code = target.code;
    box.name = target.name;
    const auto& ticked = m.choices.translations;
    box.ticked = std::find(ticked.begin(), ticked.end(), target.code) != ticked.end();
    box.accessibleLabel = i18nc("A language's box of subtitles", "%1 subtitles", target.name);
    box.accessibleValue = box.ticked ? i18nc("State of a box", "on") : i18nc("State of a box", "off");
    c.boxes.push_back(std::move(box));
  }
  c.note = SubtitleFlowModel::translationNote();
  c.problem = m.problem;
  return c;
}

// ---- The working step ----

namespace {

// Says what the queue is doing for this transcript. The order matters: pausedReason,
// waitingForRecording and stage are asked only once t is known to be the current one, as otherwise
// they would describe another file.
std::string queueDetail(const Transcript& t, const dorvu::subtitles::TranscriptionWork& q) {
  if (q.current() != t.id) return i18n("Waiting for the file before it.");
  if (auto paused = q.pausedReason()) return *paused;
  if (q.waitingForRecording()) return i18n("Waits until you stop recording.");
  const QueueStage s = q.stage();
  const std::string model = q.modelName(t.modelID).value_or(i18n("the speech model"));
  switch (s.kind) {
    case QueueStage::Kind::Extracting:
    case QueueStage::Kind::Idle: return i18n("Reading the file\u2026");
    case QueueStage::Kind::Transcribing:
      // done counts finished parts, so the one being written is done + 1: with 3 of 9 finished the
      // text says part 4. The cap keeps it at 9 when all 9 are finished. Before the first part is
      // finished, the text explains the slow start instead.
      if (s.done > 0)
        // TRANSLATORS: %1 is the part being written, %2 the number of parts, %3 the speech model.
        return i18n("Part %1 of %2, with %3.", std::min(s.done + 1, s.of), s.of, model);
      // TRANSLATORS: %1 is the speech model, %2 the number of parts.
      return i18n("Starting %1. The first time since Dorvu started can take up to a minute. Part 1 of %2.", model,
                  s.of);
    case QueueStage::Kind::FindingSpeakers: return i18n("Telling the others apart by voice\u2026");
    case QueueStage::Kind::Finishing: return i18n("Finishing\u2026");
  }
  return {};
}

// The states in which a record still waits for or gets work; the working page uses them for the
// running mark and for the "Starting" text.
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
  writing.title = i18n("Writing out what is said, on this computer");
  // No transcript record yet: the row shows that the file is being read, and its status is not
  // looked at.
  if (!t) {
    writing.detail = i18n("Reading the file\u2026");
  } else {
    const auto k = t->status.kind;
    writing.isDone = k == TranscriptStatus::Kind::Done;
    writing.isRunning = inWork(k);
    if (writing.isDone) {
      writing.detail = i18nc("Progress of a step", "Done");
    } else if (k == TranscriptStatus::Kind::Failed || k == TranscriptStatus::Kind::Cancelled) {
      // An ended record waits for nothing; the problem under the card says what went wrong.
      writing.detail.clear();
    } else if (!q.current() && inWork(k)) {
      // Nothing is current in the queue yet. queueDetail would take that for another file being
      // ahead and say that this one waits for it.
      writing.detail = i18nc("Progress of a step", "Starting\u2026");
    } else {
      writing.detail = queueDetail(*t, q);
    }
  }
  // A finished record counts as full whatever the queue does now, since the queue may already have
  // moved on to another file. If this one is not current, the bar stays at 0.
  if (t && t->status.kind == TranscriptStatus::Kind::Done) {
    writing.fraction = 1;
  } else if (q.current() != m.transcriptID) {
    writing.fraction = 0;
  } else {
    const QueueStage s = q.stage();
    switch (s.kind) {
      // Reading the file fills the first tenth of the bar and transcribing the other nine, so the
      // bar does not jump back between them.
      case QueueStage::Kind::Extracting: writing.fraction = 0.1 * s.progress; break;
      case QueueStage::Kind::Transcribing:
        // With 3 of 9 parts done this gives 0.1 + 0.9 * 3 / 9 = 0.4. While the number of parts is
        // below 1 the bar rests at 0.1, which also avoids dividing by zero.
        writing.fraction = s.of < 1 ? 0.1 : 0.1 + 0.9 * static_cast<double>(s.done) / static_cast<double>(s.of);
        break;
      case QueueStage::Kind::Idle: writing.fraction = 0; break;
      case QueueStage::Kind::FindingSpeakers:
      case QueueStage::Kind::Finishing: writing.fraction = 1; break;
    }
  }
  c.rows.push_back(std::move(writing));
  for (const auto& code : m.choices.translations) {
    // The spoken language is what the first row writes out, so it gets no translation row even if
    // it is ticked.
    if (code == m.choices.language) continue;
    ProgressRow row;
    row.code = code;
    // TRANSLATORS: %1 is the language translated to.
    row.title = i18n("Translating to %1", SubtitleTranslation::languageName(code));
    row.isRunning = m.translating && m.translating->target.code == code;
    row.isDone = m.translations.count(code) != 0;
    if (row.isRunning) {
      // With 2 of 5 parts done the row says part 3 of 5 and the bar stands at 0.4. The divisor is
      // at least 1, so a total of 0 gives an empty bar instead of a division by zero.
      const auto& p = *m.translating;
      // TRANSLATORS: %1 is the part being translated, %2 the number of parts.
      row.detail = i18nc("Progress of a step", "Part %1 of %2", std::min(p.done + 1, p.total), p.total);
      row.fraction = static_cast<double>(p.done) / std::max(p.total, 1);
    } else if (row.isDone) {
      row.detail = i18nc("Progress of a step", "Done");
    } else {
      row.detail = i18n("Waits for the text");
    }
    if (row.isDone) row.fraction = 1;
    c.rows.push_back(std::move(row));
  }
  // Set when another language was heard than the one chosen. The box carries the heard code along
  // with its texts, so that the view can act on it.
  if (m.heardLanguage) {
    const std::string heard = SubtitleTranslation::languageName(*m.heardLanguage);
    const std::string chosen = SubtitleTranslation::languageName(m.choices.language);
    // TRANSLATORS: %1 is the language heard, %2 the language chosen.
    c.heard = HeardBox{
        i18n("This film sounds like %1, not %2. Subtitles made from it in %2 would come out wrong.", heard, chosen),
        // TRANSLATORS: %1 is the language heard.
        i18n("Write It Out in %1", heard),
        // TRANSLATORS: %1 is the language chosen.
        i18n("Keep %1", chosen), *m.heardLanguage};
  }
  c.problem = m.problem;
  return c;
}

// ---- The review step ----

std::string shownLanguage(const SubtitleFlowModel& m, const std::string& picked) {
  // A picked language wins as it is, without a check against the chosen ones. With nothing picked
  // it is the first chosen language, or the spoken one if none is chosen.
  if (!picked.empty()) return picked;
  const auto languages = m.choices.languages();
  return languages.empty() ? m.choices.language : languages.front();
}

// Searches from the back, so where two cues overlap the later one in the list wins. The
// millisecond of slack at the start catches a seek that lands just short of it: a cue from 5.0 to
// 7.0 shows at 4.9995 but no longer at 7.0.
std::optional<size_t> cueOnScreen(const std::vector<Cue>& cues, double t) {
  for (size_t i = cues.size(); i-- > 0;)
    if (cues[i].start <= t + 0.001 && cues[i].end > t) return i;
  return std::nullopt;
}

// Gives the cue as one line for the edit field. reviewStepContent compares the edited text with
// this same form, so the two have to be joined alike.
std::string joinedLines(const Cue& cue) {
  std::string out;
  for (size_t i = 0; i < cue.lines.size(); ++i) {
    if (i) out += ' ';
    out += cue.lines[i];
  }
  return out;
}

// Starts half a second early so that the place is not cut off: 12.0 plays from 11.5, and 0.3 from
// 0 rather than from a negative time.
double playFrom(const ReviewPlace& place) { return std::max(place.time - 0.5, 0.0); }

ReviewStepContent reviewStepContent(const SubtitleFlowModel& m, const ReviewViewState& state) {
  ReviewStepContent c;
  c.languages = m.choices.languages();
  for (const auto& code : c.languages) c.languageTitles.push_back(SubtitleTranslation::englishLanguageName(code));
  c.shownLanguage = shownLanguage(m, state.language);
  // The indexes below, for the cue on screen and for the one being edited, count in this
  // language's cues and mean nothing in another's.
  const auto cues = m.cues(c.shownLanguage);
  c.cueOnScreen = cueOnScreen(cues, state.time);
  if (c.cueOnScreen) {
    std::string text;
    // The overlay keeps the line breaks of the subtitle, unlike joinedLines.
    for (size_t i = 0; i < cues[*c.cueOnScreen].lines.size(); ++i) {
      if (i) text += '\n';
      text += cues[*c.cueOnScreen].lines[i];
    }
    c.overlay = text;
  }
  // The edited index comes from the view and can outlive a change of the cues, so it is checked
  // against their number before use. The number shown counts from 1: index 0 of 12 reads as
  // subtitle 1 of 12.
  const bool indexOk = state.editingIndex && *state.editingIndex < cues.size();
  c.whichSubtitle = indexOk
                        // TRANSLATORS: %1 is the subtitle's number, %2 how many there are, %3 its time.
                        ? i18n("Subtitle %1 of %2 \u00B7 %3", int64_t(*state.editingIndex + 1), int64_t(cues.size()),
                               TranscriptExporter::clock(cues[*state.editingIndex].start))
                        : i18n("No subtitle at this moment");
  const std::string name = SubtitleTranslation::languageName(c.shownLanguage);
  if (const auto own = m.ownSubtitles.find(c.shownLanguage); own != m.ownSubtitles.end()) {
    c.ownFile = own->second;
    // TRANSLATORS: %1 is the subtitles' language, %2 the user's file.
    c.ownHelp = i18n("The %1 subtitles are your own, from %2", name, own->second);
    c.ownButton = i18n("Use Dorvu's");
    // TRANSLATORS: %1 is the subtitles' language.
    c.ownButtonHelp = i18n("Go back to the %1 subtitles Dorvu made", name);
  } else {
    c.ownButton = i18n("Use My Own Subtitles\u2026");
    // TRANSLATORS: %1 is the subtitles' language.
    c.ownButtonHelp = i18n("Use an .srt file with your own %1 subtitles, or ones a reviewer corrected", name);
  }
  c.fieldEnabled = indexOk;
  // The fix is offered only once the text differs from the cue. indexOk has to be tested first, as
  // it guards the lookup behind it.
  c.fixEnabled = indexOk && state.editing != joinedLines(cues[*state.editingIndex]);
  // The note matters only when the user's file replaces the spoken language's subtitles and there
  // are other languages too, because those are still translated from Dorvu's text.
  if (c.shownLanguage == m.choices.language && m.ownSubtitles.count(c.shownLanguage) && c.languages.size() > 1)
    c.fileNote = i18n("Your file is used for these subtitles and their film. Translations are made from Dorvu's text.");
  c.problem = m.problem;

  const auto places = m.reviewPlaces();
  c.count = ReviewPlace::countText(places.size()).value_or(i18n("Nothing to review"));
  c.placesHint = places.empty()
                     ? i18n("Dorvu was sure of every word. Play it through once anyway before it goes out.")
                     : i18n("Places worth a second look. Click one to hear it, then fix it or say it is right.");
  const auto transcript = m.transcript();
  // Rows keep the order of reviewPlaces, because selectedPlace is an index into that list.
  for (size_t i = 0; i < places.size(); ++i) {
    const ReviewPlace& p = places[i];
    PlaceRow row;
    row.time = TranscriptExporter::clock(p.time);
    // The label is built from the transcript, so without one the row shows its time and no text.
    row.text = transcript ? ReviewPlace::label(p, *transcript) : std::string();
    row.selected = state.selectedPlace == i;
    // Only the selected row gets buttons.
    if (row.selected) {
      using K = PlaceAction::Kind;
      if (std::holds_alternative<ReviewPlace::Words>(p.kind) ||
          std::holds_alternative<ReviewPlace::Translation>(p.kind)) {
        row.actions.push_back({K::Keep, i18n("It's Right"), i18n("Keep it as written and stop marking it"), false});
      } else if (std::holds_alternative<ReviewPlace::Passage>(p.kind)) {
        row.actions.push_back(
            {K::Keep, i18nc("Button: keep the passage", "Keep"), i18n("Subtitle it as written"), false});
        row.actions.push_back({K::Remove, i18n("Remove from Subtitles"), i18n("Leave it out of the subtitles"), false});
      } else {
        // What remains is taken to be a Readability place; std::get throws for any other kind, so
        // a new kind needs its own branch above. The pause is offered only for a cue that goes by
        // too fast and has a longer end available, and it is looked up in the place's own
        // language, which need not be the one shown.
        const auto& r = std::get<ReviewPlace::Readability>(p.kind);
        if (r.issue == SubtitleReadability::Issue::Fast &&
            SubtitleReadability::lengthenedEnd(m.cues(r.language), r.line, m.filmDuration()))
          row.actions.push_back({K::Lengthen, i18n("Use the Pause"),
                                 i18n("Keep it on screen longer, into the quiet before the next subtitle"), true});
        row.actions.push_back({K::Keep, i18n("It's Right"), i18n("Keep it as it is and stop marking it"), false});
      }
    }
    c.places.push_back(std::move(row));
  }
  return c;
}

// ---- The share step ----

ShareStepContent shareStepContent(const SubtitleFlowModel& m) {
  ShareStepContent c;
  // A finished folder wins over a fraction that is still set. With neither, the block keeps its
  // default and only the problem is filled in.
  if (m.folder) {
    c.block = ShareStepContent::Block::Ready;
    c.folderName = m.folder->filename().string();
    using Case = SharePackage::Item::Kind::Case;
    for (const auto& item : m.items) {
      // The plain document symbol stands for the kinds of item not named below.
      std::string symbol = "doc.text";
      if (item.kind.which == Case::Srt) symbol = "captions.bubble";
      if (item.kind.which == Case::Film) symbol = "film";
      if (item.kind.which == Case::AllLanguages) symbol = "film.stack";
      c.rows.push_back({symbol, item.name, SubtitleFlowModel::purpose(item.kind)});
    }
  } else if (m.packaging) {
    c.block = ShareStepContent::Block::Making;
    // Kept between 0 and 1, so the bar can take it as it is.
    c.fraction = std::clamp(*m.packaging, 0.0, 1.0);
  }
  c.problem = m.problem;
  return c;
}

// ---- The word fixer ----

bool wordFixDisabled(const std::string& text, const std::string& heard) { return unicode::trimBlanks(text) == heard; }

// Compares without the blanks around the text, so "Oslo " for a heard "Oslo" answers Right and
// changes nothing. Any other text answers Fix and carries the trimmed form, not the one typed.
// Case counts: "oslo" is a fix.
WordFixAnswer wordFixSubmit(const std::string& text, const std::string& heard) {
  const std::string trimmed = unicode::trimWhitespace(text);
  if (trimmed == heard) return {WordFixAnswer::Kind::Right, {}};
  return {WordFixAnswer::Kind::Fix, trimmed};
}

}  // namespace dorvu::ui::subtitles
