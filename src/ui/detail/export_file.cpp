#include "ui/detail/export_file.h"

#include "platform/atomic_file.h"
#include "subtitles/subtitle_builder.h"
#include "subtitles/subtitle_formats.h"

namespace dorvu::ui::detail {

namespace {
using Format = TranscriptExporter::Format;

bool isSubtitles(Format f) { return f == Format::Srt || f == Format::Vtt; }
}  // namespace

TranscriptFileExport::Place TranscriptFileExport::proposed(const Transcript& t, Format format, bool translated) {
  const std::string extension(TranscriptExporter::rawValue(format));
  std::error_code ec;
  if (isSubtitles(format) && t.source.file && t.source.file->isVideo &&
      std::filesystem::exists(t.source.file->path, ec)) {
    const std::filesystem::path video(t.source.file->path);
    return {video.parent_path(), video.stem().string() + "." + extension};
  }
  std::string title = t.title;
  for (char& c : title)
    if (c == '/' || c == ':') c = '-';
  std::string name = title + " \u2013 " + TranscriptExporter::dayText(t.createdAt);
  if (translated && t.translation && !isSubtitles(format)) name += "." + t.translation->target;
  return {std::nullopt, name + "." + extension};
}

std::string TranscriptFileExport::content(const Transcript& t, Format format, bool translated,
                                          const std::optional<std::string>& firstName,
                                          const std::vector<std::string>& projects) {
  switch (format) {
    case Format::Txt: {
      Transcript source = t;
      if (translated && t.translation) {
        source = t.translatedCopy();
        // Short notes stay only when they are in the language of the translation.
        if (source.localSummary && source.localSummary->language != t.translation->target) source.localSummary.reset();
      }
      return TranscriptExporter::plainSummary(source).value_or("") + TranscriptExporter::plainText(source, true);
    }
    case Format::Md: return TranscriptExporter::markdown(t, translated, firstName, projects);
    case Format::Srt:
    case Format::Vtt: {
      const auto cues = subtitles::SubtitleBuilder::cues(
          t, [&t](const Transcript::Paragraph& p) { return t.speakerLabel(p); });
      if (format == Format::Srt) return subtitles::SubtitleText::srt(cues);
      std::string text = subtitles::SubtitleText::vtt(cues);
      const std::string header = "WEBVTT\n\n";
      if (auto note = TranscriptExporter::damagedMomentsNote(t.skipped); note && text.rfind(header, 0) == 0)
        text.replace(0, header.size(), header + "NOTE " + *note + "\n\n");
      return text;
    }
  }
  return {};
}

Result<void> TranscriptFileExport::write(const std::filesystem::path& path, const std::string& text) {
  return writeFileAtomically(path, text, 0644);
}

}  // namespace dorvu::ui::detail
