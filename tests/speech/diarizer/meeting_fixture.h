/*
 * Gives tests a synthetic meeting and a second scorer to compare with. A shell script writes the
 * audio and its reference, readReference turns the reference into segments, and mdEval writes two
 * segment lists as RTTM files, runs the Perl scorer over them and parses its printed total. A
 * missing tool shows up as false or nullopt, which a caller can tell from a bad score.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "speech/diarizer/diarization_der.h"
#include "support/temp_dir.h"

namespace sonvexa::diarizer::testing {

inline bool haveMeetingTools() {
  return std::system(
             "command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1 && "
             "command -v bc >/dev/null 2>&1") == 0;
}

// Builds the three-voice espeak-ng meeting into `folder` (meeting.wav, reference.txt).
inline bool makeMeeting(const std::filesystem::path& folder, const std::string& profile = "meeting") {
  // The quotes keep a folder with spaces as one argument; profile goes in bare, so it must be a
  // single plain word.
  const std::string cmd =
      std::string(DIARIZER_MEETING_SCRIPT) + " '" + folder.string() + "' " + profile + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

inline std::vector<DERSpeakerSegment> readReference(const std::filesystem::path& file) {
  std::vector<DERSpeakerSegment> out;
  std::ifstream in(file);
  // Reading ends at the first triple that does not parse, and an absent file gives an empty list.
  DERSpeakerSegment s;
  while (in >> s.speaker >> s.start >> s.end) out.push_back(s);
  return out;
}

// md-eval (Debian's sctk) on the same lists, with its collar on each side of a boundary.
inline std::optional<double> mdEval(const std::vector<DERSpeakerSegment>& ref,
                                    const std::vector<DERSpeakerSegment>& hyp, double collarEachSide) {
  const char* tool = "/usr/lib/sctk/bin/md-eval.pl";
  if (!std::ifstream(tool)) return std::nullopt;
  dorvu::test::TempDir dir;
  auto write = [](const std::filesystem::path& p, const std::vector<DERSpeakerSegment>& segs) {
    std::ofstream out(p);
    // RTTM holds a start and a duration, so a segment from 2.0 to 3.5 is written as "2 1.5".
    for (const auto& s : segs)
      out << "SPEAKER meeting 1 " << s.start << " " << (s.end - s.start) << " <NA> <NA> " << s.speaker
          << " <NA> <NA>\n";
  };
  write(dir / "ref.rttm", ref);
  write(dir / "hyp.rttm", hyp);
  // Without a scoring span md-eval scores only the reference's extent; ours scores everything.
  std::ofstream(dir / "all.uem") << "meeting 1 0.0 1000.0\n";
  const std::string cmd = std::string("perl ") + tool + " -c " + std::to_string(collarEachSide) + " -u '" +
                          (dir / "all.uem").string() + "' -r '" + (dir / "ref.rttm").string() + "' -s '" +
                          (dir / "hyp.rttm").string() + "' 2>/dev/null";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) output += buf;
  ::pclose(pipe);
  std::smatch m;
  if (!std::regex_search(output, m, std::regex("OVERALL SPEAKER DIARIZATION ERROR = +([0-9.]+) percent")))
    return std::nullopt;
  // The tool prints percent and callers get a fraction: 12.5 becomes 0.125.
  return std::stod(m[1]) / 100.0;
}

}  // namespace sonvexa::diarizer::testing
