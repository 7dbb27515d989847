/*
 * Carries a transcript out to a file in three independent steps: a proposed place, the text for
 * the chosen format, and the write. The first two leave the transcript and the disk unchanged, and
 * the text is complete before the write begins. The write settles what the path really is before
 * it replaces anything.
 */
#include "ui/detail/export_file.h"

#include "platform/atomic_file.h"
#include "subtitles/subtitle_builder.h"
#include "subtitles/subtitle_formats.h"
#include "platform/interface_text.h"

namespace dorvu::ui::detail {

namespace {
using Format = TranscriptExporter::Format;

bool isSubtitles(Format f) { return f == Format::Srt || f == Format::Vtt; }
}  // namespace

TranscriptFileExport::Place TranscriptFileExport::proposed(const Transcript& t, Format format, bool translated) {
  const std::string extension(TranscriptExporter::rawValue(format));
  // With an error code, a video path that cannot be examined counts as missing instead of
  // throwing, and the name then comes from the title.
  std::error_code ec;
  if (isSubtitles(format) && t.source.file && t.source.file->isVideo &&
      std::filesystem::exists(t.source.file->path, ec)) {
    const std::filesystem::path video(t.source.file->path);
    return {video.parent_path(), video.stem().string() + "." + extension};
  }
  std::string title = t.title;
  // "Plan 3/4: budget" becomes "Plan 3-4- budget". A slash left in would be read as a folder when
  // the name is joined to one.
  for (char& c : title)
    if (c == '/' || c == ':') c = '-';
  std::string name = title + " \u2013 " + TranscriptExporter::dayText(t.createdAt);
  // Subtitles get no language code because content() builds their cues without regard to the
  // translated flag.
  if (translated && t.translation && !isSubtitles(format)) name += "." + t.translation->target;
  return {std::nullopt, name + "." + extension};
}

std::string TranscriptFileExport::content(const Transcript& t, Format format, bool translated,
                                          const std::optional<std::string>& firstName,
                                          const std::vector<std::string>& projects, const ExportServices& services) {
  switch (format) {
    case Format::Txt: {
      // Works on a copy, as the short notes may be dropped below and the caller's transcript must
      // keep them.
      Transcript source = t;
      if (translated && t.translation) {
        source = t.translatedCopy();
        // Short notes stay only when they are in the language of the translation.
        if (source.localSummary && source.localSummary->language != t.translation->target) source.localSummary.reset();
      }
      return TranscriptExporter::plainSummary(source).value_or("") + TranscriptExporter::plainText(source, true);
    }
    case Format::Md: return TranscriptExporter::markdown(t, translated, firstName, projects, services);
    case Format::Srt:
    case Format::Vtt: {
      const auto cues =
          subtitles::SubtitleBuilder::cues(t, [&t](const Transcript::Paragraph& p) { return t.speakerLabel(p); });
      if (format == Format::Srt) return subtitles::SubtitleText::srt(cues);
      std::string text = subtitles::SubtitleText::vtt(cues);
      const std::string header = "WEBVTT\n\n";
      // The note goes between the header and the first cue, each parted by a blank line. If the
      // text does not begin with exactly this header, it is returned without the note.
      if (auto note = TranscriptExporter::damagedMomentsNote(t.skipped); note && text.rfind(header, 0) == 0)
        text.replace(0, header.size(), header + "NOTE " + *note + "\n\n");
      return text;
    }
  }
  return {};
}

Result<void> TranscriptFileExport::write(const std::filesystem::path& path, const std::string& text) {
  // Only a regular file is replaced: the atomic write would put a file in the place of a device,
  // a FIFO, a socket or a folder's link, and answer ok.
  std::error_code ec;
  std::filesystem::path target = path;
  // Looks at the path itself without following a link, so a link can be told from the file it
  // leads to.
  const auto own = std::filesystem::symlink_status(path, ec);
  if (own.type() == std::filesystem::file_type::symlink) {
    const auto pointed = std::filesystem::status(path, ec);
    // A link whose target is missing is refused too, since its status is not that of a regular
    // file.
    if (pointed.type() == std::filesystem::file_type::regular) {
      // The link stays a link: its file gets the new text.
      target = std::filesystem::canonical(path, ec);
      if (ec) target = path;
    } else {
      // TRANSLATORS: %1 is the file's name.
      return fail(FileError::WriteFailed, i18n("Could not save %1: it is not a file.", path.filename().string()),
                  path.string() + ": a link to something that is not a regular file");
    }
  } else if (own.type() != std::filesystem::file_type::not_found && own.type() != std::filesystem::file_type::regular) {
    return fail(FileError::WriteFailed, i18n("Could not save %1: it is not a file.", path.filename().string()),
                path.string() + ": exists and is not a regular file");
  }
  // Reached for a path that does not exist yet, a regular file, or a link to one.
  return writeFileAtomically(target, text, 0644);
}

}  // namespace dorvu::ui::detail
