#pragma once
// What ffprobe reads in a subtitle file or a film: the tests check our files with a reader that
// is not ours.
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace dorvu::test {

inline std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The standard output of a shell command, and its exit status.
inline std::string capture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int rc = ::pclose(pipe);
  if (status) *status = rc;
  return out;
}

struct ProbedPacket {
  double start = 0;
  double duration = 0;
};

// The packets of the first subtitle stream of a file, as ffprobe's demuxer reads them.
inline std::vector<ProbedPacket> subtitlePackets(const std::filesystem::path& file) {
  const std::string json = capture(
      "ffprobe -v error -select_streams s:0 -show_entries packet=pts_time,duration_time "
      "-of json " +
      shellQuoted(file.string()));
  std::vector<ProbedPacket> out;
  const auto j = nlohmann::json::parse(json, nullptr, false);
  if (!j.is_object() || !j.contains("packets")) return out;
  for (const auto& p : j["packets"]) {
    ProbedPacket packet;
    packet.start = std::stod(p.value("pts_time", std::string("0")));
    packet.duration = std::stod(p.value("duration_time", std::string("0")));
    out.push_back(packet);
  }
  return out;
}

// ffprobe's description of a file's streams and container.
inline nlohmann::json probe(const std::filesystem::path& file) {
  const std::string json =
      capture("ffprobe -v error -show_streams -show_format -of json " + shellQuoted(file.string()));
  return nlohmann::json::parse(json, nullptr, false);
}

// One frame of a film as ffmpeg decodes it at `seconds`: rgb24 rows of `width` pixels.
struct ProbedFrame {
  int width = 0;
  int height = 0;
  std::string rgb;
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(rgb.data()) + (static_cast<size_t>(y) * width + x) * 3;
  }
};

inline ProbedFrame frameAt(const std::filesystem::path& film, double seconds, int width, int height,
                           const std::string& filter = {}) {
  ProbedFrame f;
  f.width = width;
  f.height = height;
  const std::string scale = "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=bicubic";
  f.rgb = capture("ffmpeg -v error -ss " + std::to_string(seconds) + " -i " + shellQuoted(film.string()) +
                  " -frames:v 1 -vf " + shellQuoted(filter.empty() ? scale : filter + "," + scale) +
                  " -f rawvideo -pix_fmt rgb24 -");
  if (f.rgb.size() != static_cast<size_t>(width) * height * 3) f.rgb.clear();
  return f;
}

}  // namespace dorvu::test
