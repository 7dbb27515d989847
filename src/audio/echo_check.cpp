#include "audio/echo_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "audio/track_writer.h"

namespace dorvu::audio::echo {

namespace {
bool flagged(const BlockScore& s) { return s.peak > 0.3f && !s.quiet; }

BlockScore scoreBlock(const float* you, const float* others, int64_t a) {
  double youEnergy = 0;
  for (int64_t j = 0; j < a; ++j) youEnergy += double(you[j]) * you[j];
  if (std::sqrt(youEnergy / double(a)) <= 0.001) return {0, true};
  double othersEnergy = 0;
  for (int64_t j = 0; j < a + kLags; ++j) othersEnergy += double(others[j]) * others[j];
  if (std::sqrt(othersEnergy / double(a + kLags)) <= 0.001) return {0, false};
  double e = 0;
  for (int64_t j = 0; j < a; ++j) e += double(others[j]) * others[j];
  double best = 0;
  for (int64_t k = 0; k <= kLags; ++k) {
    if (k > 0) {
      e += double(others[k + a - 1]) * others[k + a - 1];
      e -= double(others[k - 1]) * others[k - 1];
    }
    float c = 0;
    const float* o = others + k;
    for (int64_t j = 0; j < a; ++j) c += o[j] * you[j];
    double score = std::fabs(double(c)) / std::sqrt(std::max(e, 1e-12) * youEnergy);
    best = std::max(best, score);
  }
  return {float(std::min(best, 1.0)), false};
}
}  // namespace

std::vector<BlockScore> blockScores(const std::vector<float>& you, std::vector<float> others) {
  std::vector<BlockScore> out;
  int64_t L = int64_t(you.size());
  if (L == 0) return out;
  int64_t a = std::min(L, kBlock);
  if (int64_t(others.size()) < L + kLags) others.resize(size_t(L + kLags), 0.0f);
  for (int64_t i = 0; i < L / a; ++i)
    out.push_back(scoreBlock(you.data() + i * a, others.data() + i * a, a));
  return out;
}

bool isEcho(const std::vector<float>& you, const std::vector<float>& others) {
  int64_t loud = 0, echoed = 0;
  for (const auto& s : blockScores(you, others)) {
    if (s.quiet) continue;
    ++loud;
    if (s.peak > 0.3f) ++echoed;
  }
  return loud > 0 && double(echoed) / double(loud) >= 0.6;
}

std::vector<bool> echoRuns(const std::vector<bool>& flags) {
  std::vector<bool> out(flags.size(), false);
  size_t runStart = 0;
  for (size_t i = 0; i <= flags.size(); ++i) {
    bool f = i < flags.size() && flags[i];
    if (f) continue;
    if (i - runStart >= 3)
      for (size_t k = runStart; k < i; ++k) out[k] = true;
    runStart = i + 1;
  }
  return out;
}

std::optional<std::vector<float>> muteEcho(const std::vector<float>& you,
                                           const std::vector<float>& others) {
  if (you.size() < 24'000) return you;
  auto scores = blockScores(you, others);
  std::vector<bool> flags;
  for (const auto& s : scores) flags.push_back(flagged(s));
  auto runs = echoRuns(flags);
  if (std::none_of(runs.begin(), runs.end(), [](bool b) { return b; })) return you;
  std::vector<float> out = you;
  bool heard = false;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i]) {
      size_t from = i * kBlock, to = std::min(out.size(), (i + 1) * size_t(kBlock));
      std::fill(out.begin() + long(from), out.begin() + long(to), 0.0f);
    } else if (!scores[i].quiet) {
      heard = true;
    }
  }
  if (heard) return out;
  if (int64_t(you.size()) - int64_t(scores.size()) * kBlock >= 2000) return out;
  return std::nullopt;
}

std::vector<float> readTrackSamples(const std::filesystem::path& file, int64_t count, double at) {
  if (count <= 0) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  int64_t s = std::max<int64_t>(0, std::llround(at * 16000));
  in.seekg(std::streamoff(TrackWriter::kHeaderBytes + 2 * s));
  if (!in) return {};
  std::vector<char> bytes(size_t(count) * 2);
  in.read(bytes.data(), std::streamsize(bytes.size()));
  size_t got = size_t(in.gcount());
  std::vector<float> out(got / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int16_t v = int16_t(uint16_t(uint8_t(bytes[2 * i])) | uint16_t(uint8_t(bytes[2 * i + 1])) << 8);
    out[i] = float(v) / 32767.0f;
  }
  return out;
}

std::vector<float> othersWindow(const std::filesystem::path& file, int64_t count, double at) {
  double from = at - 0.08;
  int64_t leadIn = 0;
  if (from < 0) {
    leadIn = std::llround(-from * 16000);
    from = 0;
  }
  std::vector<float> out(size_t(std::max<int64_t>(leadIn, 0)), 0.0f);
  auto read = readTrackSamples(file, count + kLags - leadIn, from);
  out.insert(out.end(), read.begin(), read.end());
  return out;
}

std::vector<bool> echoMask(const std::filesystem::path& you, const std::filesystem::path& others) {
  std::vector<bool> flags;
  double duration = TrackWriter::trackDuration(you);
  // Pieces of 60 s bound the memory held for a long meeting.
  for (double d = 0; d < duration; d += 60) {
    auto y = readTrackSamples(you, 960'000, d);
    if (int64_t(y.size()) < kBlock) break;
    auto o = othersWindow(others, int64_t(y.size()), d);
    for (const auto& s : blockScores(y, std::move(o))) flags.push_back(flagged(s));
  }
  return echoRuns(flags);
}

Result<int64_t> writeCleanedYou(const std::filesystem::path& you,
                                const std::filesystem::path& others,
                                const std::filesystem::path& destination) {
  auto mask = echoMask(you, others);
  int64_t m = std::count(mask.begin(), mask.end(), true);
  std::error_code ec;
  if (std::filesystem::exists(destination, ec)) {
    std::filesystem::remove(destination, ec);
    if (ec)
      return fail(EchoError::CannotWrite, "The cleaned track could not be written.",
                  "remove " + destination.string() + ": " + ec.message());
  }
  if (m == 0) return int64_t(0);
  std::filesystem::copy_file(you, destination, ec);
  if (ec)
    return fail(EchoError::CannotWrite, "The cleaned track could not be written.",
                "copy to " + destination.string() + ": " + ec.message());
  std::fstream out(destination, std::ios::binary | std::ios::in | std::ios::out);
  if (!out)
    return fail(EchoError::CannotWrite, "The cleaned track could not be written.",
                "open " + destination.string());
  std::vector<char> zeros(size_t(kBlock) * 2, 0);
  for (size_t i = 0; i < mask.size(); ++i) {
    if (!mask[i]) continue;
    out.seekp(std::streamoff(TrackWriter::kHeaderBytes + int64_t(i) * kBlock * 2));
    out.write(zeros.data(), std::streamsize(zeros.size()));
    if (!out)
      return fail(EchoError::CannotWrite, "The cleaned track could not be written.",
                  "write " + destination.string());
  }
  return m;
}

}  // namespace dorvu::audio::echo
