#pragma once

#include <optional>
#include <string>
#include <vector>

#include "storage/transcript.h"
#include "ui/main/navigation.h"

namespace dorvu {
class UserDefaults;
}

// The Transcribe guide without its layout: the tabs, the four steps that tick off as the user does
// them anywhere in the program, the places subtitles can go, the players it knows, and the rules
// that decide what is done, whether the page marks its guide as new and which video the
// subtitles tab works on. The marks are read afresh whenever a rule is asked.
namespace dorvu::ui {

struct TranscribeGuide {
  using Tab = TranscribeGuideTab;
  static std::string title(Tab tab);  // "How to use", "Subtitles (.srt)"
  static const std::vector<Tab>& tabs();

  struct Step {
    int number = 0;
    std::string symbol;
    std::string title;
    std::string detail;
    bool operator==(const Step&) const = default;
  };
  static std::vector<Step> steps();
  static std::string subtitlesExplainer();

  struct Destination {
    std::string id;
    std::string title;
    std::string symbol;
    std::vector<std::string> steps;
    std::string helpTitle;
    std::string helpURL;
    bool operator==(const Destination&) const = default;
  };
  static std::vector<Destination> destinations();

  // The video players the guide offers to open a video in, by their desktop entries.
  struct Player {
    std::string name;
    std::string desktopId;
  };
  static const std::vector<Player>& players();

  static bool isDone(int step, const std::vector<Transcript>& transcripts, const UserDefaults& defaults);
  // Never after the guide was opened; otherwise when a finished video file is among them.
  static bool shouldSuggest(const std::vector<Transcript>& transcripts, const UserDefaults& defaults);
  static bool shouldSuggest(const std::vector<const Transcript*>& transcripts, const UserDefaults& defaults);
  // The newest finished video with text; the earlier in the list on equal times.
  static std::optional<Transcript> latestFinishedVideo(const std::vector<Transcript>& transcripts);
  // The newest finished transcript of any kind, for the "Show it" button.
  static std::optional<Uuid> newestFinished(const std::vector<Transcript>& transcripts);
};

// What a transcript is good for, shown in the guide's how-to tab.
struct TranscribeIntro {
  struct Use {
    std::string symbol;
    std::string title;
    std::string detail;
  };
  static std::vector<Use> uses();
  static std::string subtitleFilesHint();
};

}  // namespace dorvu::ui
