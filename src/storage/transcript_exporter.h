#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/transcript.h"

namespace dorvu {

// A time zone as the exports need it: the device's, or a fixed offset from UTC.
struct TimeZone {
  std::optional<int> fixedOffsetSeconds;  // nothing: the device's zone at each moment

  static TimeZone current() { return {}; }
  static TimeZone fixed(int offsetSeconds) { return {offsetSeconds}; }
  int offsetAt(Date date) const;
};

// What the Markdown export asks of subsystems above this library; empty hooks leave the
// model line out and the notes unchanged.
struct ExportServices {
  // The short display name of a speech model, or nothing for an id that names none.
  std::function<std::optional<std::string>(const std::string& modelID)> modelShortName;
  // The meeting notes with the user's own actions named after them.
  std::function<std::string(const std::string& notes, const std::optional<std::string>& firstName)> nameOwnActions;
};

// Plain text and Markdown forms of a transcript, and the small texts screens and mails share.
// Pure functions; none fails.
struct TranscriptExporter {
  enum class Format { Txt, Md, Srt, Vtt };
  static const std::vector<Format>& allFormats();
  static std::string_view rawValue(Format f);  // also the file extension
  static std::string label(Format f);

  // "m:ss" below an hour, "h:mm:ss" from there; negative times count as 0, fractions are cut.
  static std::string clock(double seconds);
  // "yyyy-MM-dd" in the device's time zone.
  static std::string dayText(Date date);
  static std::optional<std::string> damagedMomentsNote(const std::vector<double>& skipped);
  static std::vector<std::string> linesWithDamagedMoments(const Transcript& t,
                                                          const std::vector<std::pair<double, std::string>>& lines);
  static std::string plainText(const Transcript& t, bool withTimes);
  static std::string plainText(const Transcript& t, bool withTimes, std::optional<double> lastSeconds);
  static std::optional<std::string> plainSummary(const Transcript& t);
  static std::string markdownEscaped(std::string_view text);
  static std::string markdownFrontMatter(const Transcript& t, const std::vector<std::string>& projects, TimeZone zone);
  static std::string markdown(const Transcript& t, const std::optional<std::string>& firstName,
                              const std::optional<std::vector<std::string>>& projects,
                              const std::optional<std::string>& language, const ExportServices& services = {});
  static std::string markdown(const Transcript& t, bool translated, const std::optional<std::string>& firstName,
                              const std::optional<std::vector<std::string>>& projects,
                              const ExportServices& services = {});
};

// Display name of one of the 13 offered dictation languages; the code itself for others.
std::string languageName(std::string_view code);
// The same language named inside a sentence the user reads: its own name with the English texts
// ("Transcribing in Svenska"), the Swedish name in lower case with the Swedish ones ("på engelska"),
// as a Swedish sentence names a language; the code itself for others.
std::string languageNameInSentence(std::string_view code);

}  // namespace dorvu
