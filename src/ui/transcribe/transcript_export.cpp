/*
 * Decides where an exported transcript goes, what the file holds and how it is written.
 * proposedPlace gives the save panel a folder and name, content renders the chosen format, write
 * replaces the file in one step, and markSaved records the export in the user's settings. The
 * functions keep no state between calls, so the caller carries the format and the translated flag
 * from one to the next.
 */
#include "ui/transcribe/transcript_export.h"

#include "meeting/commitments.h"
#include "platform/atomic_file.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "subtitles/setting_keys.h"
#include "subtitles/subtitle_formats.h"
#include "ui/transcribe/setting_keys.h"

namespace dorvu::ui {

namespace fs = std::filesystem;
using Format = TranscriptExport::Format;

namespace {

bool isSubtitle(Format f) { return f == Format::Srt || f == Format::Vtt; }

// The path of the source video, or none when the source is not a video file or the file has gone.
// The error_code overload makes a failed lookup count as missing instead of throwing.
std::optional<fs::path> existingVideo(const Transcript& t) {
  if (!t.source.file || !t.source.file->isVideo) return std::nullopt;
  const fs::path video = t.source.file->path;
  std::error_code ec;
  if (video.empty() || !fs::is_regular_file(video, ec)) return std::nullopt;
  return video;
}

}  // namespace

// A title "Q1/Q2: plan" becomes "Q1-Q2- plan" before the day is added. Replacing single bytes is
// sound in UTF-8, where '/' and ':' never occur inside a longer character.
std::string TranscriptExport::titleStem(const Transcript& t) {
  std::string title = t.title;
  for (char& c : title)
    if (c == '/' || c == ':') c = '-';
  return title + " \u2013 " + TranscriptExporter::dayText(t.createdAt);
}

TranscriptExport::Place TranscriptExport::proposedPlace(const Transcript& t, Format format, bool translated) {
  const std::string ext(TranscriptExporter::rawValue(format));
  if (isSubtitle(format)) {
    // stem() removes just the last extension, so a video "talk.final.mp4" gives "talk.final" plus
    // the format's own extension.
    if (auto video = existingVideo(t)) return Place{video->parent_path(), video->stem().string() + "." + ext};
  }
  // Subtitles without a video on disk end up here too, with no folder proposed.
  std::string stem = titleStem(t);
  // Subtitles always carry the spoken language, so only text names a translation.
  if (translated && t.translation && !isSubtitle(format)) stem += "." + t.translation->target;
  return Place{std::nullopt, stem + "." + ext};
}

std::string TranscriptExport::vttWithNote(const Transcript& t, const std::string& vtt) {
  const auto note = TranscriptExporter::damagedMomentsNote(t.skipped);
  static const std::string kHeader = "WEBVTT\n\n";
  // rfind with position 0 tests the prefix alone. Text that does not open with exactly this header
  // is returned unchanged, since the substr below relies on it.
  if (!note || vtt.rfind(kHeader, 0) != 0) return vtt;
  return "WEBVTT\n\nNOTE " + *note + "\n\n" + vtt.substr(kHeader.size());
}

std::string TranscriptExport::content(const Transcript& t, Format format, bool translated,
                                      const std::optional<std::string>& firstName,
                                      const std::vector<std::string>& projects, const ExportServices& services) {
  switch (format) {
    case Format::Txt: {
      // A copy, because the summary may be dropped below and the caller's transcript is const.
      Transcript source = t;
      if (translated && t.translation) {
        source = t.translatedCopy();
        // Notes stay only when they are in the language the text now reads.
        if (source.localSummary && source.localSummary->language != t.translation->target) source.localSummary.reset();
      }
      // The summary comes first; when there is none, the file starts with the transcript text.
      return TranscriptExporter::plainSummary(source).value_or("") + TranscriptExporter::plainText(source, true);
    }
    case Format::Md: return TranscriptExporter::markdown(t, translated, firstName, projects, services);
    case Format::Srt:
    case Format::Vtt: {
      // Cues are built from the transcript as passed in, so the translated flag has no effect
      // here.
      const auto cues =
          subtitles::SubtitleBuilder::cues(t, [&t](const Transcript::Paragraph& p) { return t.speakerLabel(p); });
      if (format == Format::Srt) return subtitles::SubtitleText::srt(cues);
      return vttWithNote(t, subtitles::SubtitleText::vtt(cues));
    }
  }
  // Reached when the value matches none of the cases; the result is then an empty string.
  return {};
}

Result<void> TranscriptExport::write(const fs::path& file, const std::string& content) {
  // Exports are the user's documents: readable like any file they save.
  return writeFileAtomically(file, std::string_view(content), 0644);
}

void TranscriptExport::markSaved(UserDefaults& defaults, Format format) {
  defaults.put(settings::kTranscribeGuideExported, true);
  if (isSubtitle(format)) defaults.put(settings::kTranscribeGuideSubtitlesSaved, true);
}

std::optional<std::string> TranscriptExport::userFirstName(const UserDefaults& defaults) {
  return meeting::Commitments::userFirstName(defaults);
}

}  // namespace dorvu::ui
