/*
 * Builds the texts of the Transcribe guide and works out its state from two inputs, the transcript
 * list and the stored settings. The text functions take no input beyond a tab and put their lists
 * together from literals and translated strings. The rule functions keep nothing between calls and
 * only read the settings, so a mark has to be stored elsewhere before an answer changes. The step
 * numbers join the two halves: a number given out with a step's text is the one to ask about when
 * ticking it off.
 */
#include "ui/transcribe/transcribe_guide.h"

#include "platform/user_defaults.h"
#include "subtitles/setting_keys.h"
#include "ui/setting_keys.h"
#include "ui/transcribe/setting_keys.h"
#include "platform/interface_text.h"

namespace dorvu::ui {

using Kind = TranscriptStatus::Kind;

std::string TranscribeGuide::title(Tab tab) {
  return tab == Tab::HowTo ? i18nc("Tab of the guide", "How to use") : i18nc("Tab of the guide", "Subtitles (.srt)");
}

// The order here is the order callers get. The list holds only enum values, so one static copy
// serves every call, while the translated names come from title() on each call.
const std::vector<TranscribeGuide::Tab>& TranscribeGuide::tabs() {
  static const std::vector<Tab> all = {Tab::HowTo, Tab::Subtitles};
  return all;
}

// The numbers 1 to 4 are the cases of isDone(): renumbering or inserting a step means changing
// that switch too, or a tick lands on the wrong step. Built anew on each call, so the texts are
// looked up each time.
std::vector<TranscribeGuide::Step> TranscribeGuide::steps() {
  return {
      {1, "doc.badge.plus", i18n("Open a recording"),
       i18n(
           "Drop or open an audio or video file: a meeting, an interview, a lecture. Pick the language people speak in it.")},
      {2, "waveform", i18n("Let Dorvu write it out"),
       i18n(
           "It runs on your computer, and you can keep dictating meanwhile. A long meeting usually takes under a minute; "
           "a model not used yet takes longer to start.")},
      {3, "text.magnifyingglass", i18n("Read it against the sound"),
       i18n("Click a paragraph to hear it from there, and Space to pause. Double-click a paragraph to fix a word.")},
      {4, "square.and.arrow.up", i18n("Keep it"),
       i18n("Copy it all, or Export it as text, or as subtitles for the video.")},
  };
}

std::string TranscribeGuide::subtitlesExplainer() {
  return i18n(
      "Subtitles are the words shown at the bottom of a video. Dorvu saves them as a small file (.srt) that sits "
      "next to the video, in the language that is spoken.");
}

// In most entries the steps follow one another, but under "editor" each line stands alone for one
// program. The ids and help addresses are plain literals that do not go through translation.
std::vector<TranscribeGuide::Destination> TranscribeGuide::destinations() {
  return {
      {"mac",
       i18n("On my computer"),
       "play.rectangle",
       {i18n("Save the subtitles next to the video. Dorvu gives them the video's name."),
        i18n("Open the video in VLC or mpv, both free. The subtitles show by themselves."),
        i18n("Not showing? In VLC, choose Subtitle, then Add Subtitle File."),
        i18n("Some players don't read subtitle files, so use VLC or mpv to watch them.")},
       i18n("VLC's help on subtitles"),
       "https://docs.videolan.me/vlc-user/desktop/3.0/en/basic/subtitles.html"},
      {"youtube",
       "YouTube",
       "play.tv",
       {i18n("Open YouTube Studio and choose Subtitles on the left."),
        i18n("Pick the video, then Add language, and choose the language that is spoken."),
        i18n("Under Subtitles, click Add, then Upload file, then With timing."),
        i18n("Choose the .srt file from Dorvu and click Save.")},
       i18n("YouTube's help on subtitles"),
       "https://support.google.com/youtube/answer/2734796"},
      {"linkedin",
       "LinkedIn",
       "person.2",
       {i18n("On a computer, start a post and add the video."), i18n("Click Edit on the video, then Select caption."),
        i18n("Choose the .srt file from Dorvu."), i18n("Post it. People watching can turn the subtitles on and off.")},
       i18n("LinkedIn's help on captions"),
       "https://www.linkedin.com/help/linkedin/answer/a564184"},
      {"editor",
       i18n("Video editor"),
       "film",
       {i18n("Final Cut Pro: choose File, then Import, then Captions, and pick the .srt file."),
        i18n("Premiere Pro: import the .srt file like any clip and drag it onto the sequence."),
        i18n("DaVinci Resolve: choose File, then Import, then Subtitle.")},
       i18n("Final Cut Pro's help on captions"),
       "https://support.apple.com/guide/final-cut-pro/import-captions-ver1fd3bb3ec/mac"},
  };
}

const std::vector<TranscribeGuide::Player>& TranscribeGuide::players() {
  static const std::vector<Player> all = {{"VLC", "vlc.desktop"}, {"mpv", "mpv.desktop"}};
  return all;
}

// Steps 1 and 2 follow the list as it is now, so they lose their tick when the list is emptied;
// steps 3 and 4 rest on stored marks and do not look at the list.
bool TranscribeGuide::isDone(int step, const std::vector<Transcript>& transcripts, const UserDefaults& defaults) {
  switch (step) {
    // Any entry counts, whatever its status: one that is not Done ticks step 1 but not step 2.
    case 1: return !transcripts.empty();
    case 2:
      return std::any_of(transcripts.begin(), transcripts.end(),
                         [](const Transcript& t) { return t.status.kind == Kind::Done; });
    // Either mark is enough, since the step's text offers both playing a paragraph and fixing a
    // word.
    case 3: return defaults.get(settings::kTranscribeGuidePlayed) || defaults.get(settings::kTranscribeGuideEdited);
    case 4: return defaults.get(settings::kTranscribeGuideExported);
    default: return false;
  }
}

namespace {

// Tests that there is a source file before reading isVideo, so a transcript without one is simply
// not a match. Text is not required here, unlike in latestFinishedVideo().
bool finishedVideo(const Transcript& t) {
  return t.source.file && t.source.file->isVideo && t.status.kind == Kind::Done;
}

}  // namespace

bool TranscribeGuide::shouldSuggest(const std::vector<Transcript>& transcripts, const UserDefaults& defaults) {
  if (defaults.get(settings::kTranscribeGuideOpened)) return false;
  return std::any_of(transcripts.begin(), transcripts.end(), finishedVideo);
}

// The same rule for a list of pointers. Each one looked at is dereferenced unchecked, so the list
// must hold no null.
bool TranscribeGuide::shouldSuggest(const std::vector<const Transcript*>& transcripts, const UserDefaults& defaults) {
  if (defaults.get(settings::kTranscribeGuideOpened)) return false;
  return std::any_of(transcripts.begin(), transcripts.end(), [](const Transcript* t) { return finishedVideo(*t); });
}

// Stricter than shouldSuggest(): a finished video without paragraphs can get the guide suggested
// and still give no result here.
std::optional<Transcript> TranscribeGuide::latestFinishedVideo(const std::vector<Transcript>& transcripts) {
  const Transcript* best = nullptr;
  for (const Transcript& t : transcripts) {
    if (!(t.source.file && t.source.file->isVideo && t.status.kind == Kind::Done && !t.paragraphs.empty())) continue;
    // Strictly later, so an equal time does not replace the first found: with times 10, 30, 30 the
    // second entry wins.
    if (!best || t.createdAt > best->createdAt) best = &t;
  }
  // The result is a copy of the whole transcript, so it stays valid after the list changes.
  return best ? std::optional(*best) : std::nullopt;
}

// Audio and transcripts without text count too, so this can name another transcript than
// latestFinishedVideo() does. Equal times keep the earlier in the list, and only the id is handed
// back.
std::optional<Uuid> TranscribeGuide::newestFinished(const std::vector<Transcript>& transcripts) {
  const Transcript* best = nullptr;
  for (const Transcript& t : transcripts)
    if (t.status.kind == Kind::Done && (!best || t.createdAt > best->createdAt)) best = &t;
  return best ? std::optional(best->id) : std::nullopt;
}

std::string TranscribeIntro::subtitleFilesHint() {
  return i18n(
      "Dorvu saves them next to the video under its name, so VLC and mpv show them on their own. Some players "
      "don't read .srt files.");
}

// The last entry joins two translated texts directly; the space that ends the first is all that
// separates them, so a translation has to keep it.
std::vector<TranscribeIntro::Use> TranscribeIntro::uses() {
  return {
      {"text.magnifyingglass", i18n("Read it against the sound"),
       i18n("Search the text, click a time to hear that moment, and fix a word where it's wrong.")},
      {"doc.text", i18n("Text to keep"), i18n("Copy it all, or export it as plain text or Markdown with the times.")},
      {"captions.bubble", i18n("Subtitles for the video"),
       i18n("Export as .srt or .vtt, in the language that is spoken. ") + subtitleFilesHint()},
  };
}

}  // namespace dorvu::ui
