#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The level series the meetings step plays: the two tracks of a made-up meeting that we
// recorded, one level per frame in percent of full scale, looped. Read once from
// "meeting-demo-levels.json" among the program's guide files; a missing or damaged file gives
// no movement, never an error.
namespace dorvu::ui {

class MeetingDemoLevels {
 public:
  static constexpr const char* kFileName = "meeting-demo-levels.json";
  // Longer series are cut: the file ships with the program, and a few minutes loop well.
  static constexpr size_t kMaxFrames = 100000;

  // {"fps": n, "you": [...], "others": [...]}; without contents, or with anything else, 30 fps
  // and two empty series.
  explicit MeetingDemoLevels(const std::optional<std::string>& contents);
  // The one series of the process, read on first use from the guide's files.
  static const MeetingDemoLevels& shared();

  double fps() const { return m_fps; }
  const std::vector<double>& you() const { return m_you; }
  const std::vector<double>& others() const { return m_others; }
  // The pair (you, others) as fractions at playback time t, looping; (0, 0) without a usable
  // series; frame 0 for a negative or unusable time.
  std::pair<double, double> levels(double t) const;

 private:
  double m_fps = 30;
  std::vector<double> m_you;
  std::vector<double> m_others;
};

// Where the program's guide files lie: "share/dorvu/Welcome" beside the program, else the
// system's share folder.
std::filesystem::path welcomeAssetFolder();
// A guide file's contents; none when it is missing or unreadable (or past 4 MiB).
std::optional<std::string> readWelcomeAsset(const std::string& name);

}  // namespace dorvu::ui
