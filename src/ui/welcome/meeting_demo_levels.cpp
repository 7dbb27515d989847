/*
 * Reads two level series from a JSON file and answers which pair of levels belongs to a playback
 * time. shared() fetches the text through readWelcomeAsset, which looks in welcomeAssetFolder, and
 * the constructor parses it; levels() then only reads. A failed read or parse leaves both series
 * empty, which levels() answers with zeros.
 */
#include "ui/welcome/meeting_demo_levels.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

namespace dorvu::ui {

namespace fs = std::filesystem;

namespace {

// A single entry that is not a number rejects the whole array, even past kMaxFrames, because the
// loop keeps checking after it stops storing.
std::optional<std::vector<double>> numbers(const nlohmann::json& j) {
  if (!j.is_array()) return std::nullopt;
  std::vector<double> out;
  out.reserve(std::min(j.size(), MeetingDemoLevels::kMaxFrames));
  for (const auto& v : j) {
    if (!v.is_number()) return std::nullopt;
    if (out.size() < MeetingDemoLevels::kMaxFrames) out.push_back(v.get<double>());
  }
  return out;
}

}  // namespace

MeetingDemoLevels::MeetingDemoLevels(const std::optional<std::string>& contents) {
  if (!contents) return;
  // With exceptions turned off, a parse error gives a discarded value, which the is_object check
  // below turns away.
  const auto j = nlohmann::json::parse(*contents, nullptr, false);
  if (!j.is_object() || !j.contains("fps") || !j["fps"].is_number()) return;
  auto you = j.contains("you") ? numbers(j["you"]) : std::nullopt;
  auto others = j.contains("others") ? numbers(j["others"]) : std::nullopt;
  if (!you || !others) return;
  // Assigned only after all checks have passed, so a half-valid file cannot leave a mix of its
  // values and the defaults.
  m_fps = j["fps"].get<double>();
  m_you = std::move(*you);
  m_others = std::move(*others);
}

const MeetingDemoLevels& MeetingDemoLevels::shared() {
  // Built once; a failed read is kept as well and not tried again in this process.
  static const MeetingDemoLevels levels(readWelcomeAsset(kFileName));
  return levels;
}

std::pair<double, double> MeetingDemoLevels::levels(double t) const {
  const size_t n = m_you.size();
  // Series of unequal length count as unusable. The zero test also protects the remainder below
  // from dividing by zero.
  if (n == 0 || m_others.size() != n) return {0, 0};
  const double frame = std::floor(t * m_fps);
  // Only a damaged file gives a frame outside the 64-bit range or no number; it holds frame 0.
  int64_t k = 0;
  if (std::isfinite(frame) && frame > double(std::numeric_limits<int64_t>::min()) &&
      frame < double(std::numeric_limits<int64_t>::max()))
    k = int64_t(frame);
  // With 30 fps and 90 frames, t = 3.5 gives frame 105 and index 15. A negative frame keeps its
  // sign in the remainder, hence the clamp to 0.
  int64_t i = k % int64_t(n);
  if (i < 0) i = 0;
  return {m_you[size_t(i)] / 100.0, m_others[size_t(i)] / 100.0};
}

fs::path welcomeAssetFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // Two levels up from the program: /opt/x/bin/dorvu leads to /opt/x/share/dorvu/Welcome.
    const fs::path beside = exe.parent_path().parent_path() / "share" / "dorvu" / "Welcome";
    if (fs::is_directory(beside, ec)) return beside;
  }
  return "/usr/share/dorvu/Welcome";
}

std::optional<std::string> readWelcomeAsset(const std::string& name) {
  constexpr std::uintmax_t kMaxBytes = 4u << 20;
  const fs::path file = welcomeAssetFolder() / name;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxBytes || ec) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace dorvu::ui
