/*
 * Shortens long quiet stretches of a recording and maps times in the shortened file back to the
 * original. Levels are measured per window, turned into the pieces to keep, and those pieces are
 * copied one after another. The same list of pieces then serves originalTime, so it must stay with
 * the file it was made for.
 */
#include "transcripts/quiet_squeeze.h"

#include <algorithm>
#include <cmath>

#include "audio/float_wav_writer.h"
#include "transcripts/meeting_audio_files.h"

namespace dorvu::transcripts {

namespace fs = std::filesystem;

namespace {

constexpr double kBlockSeconds = 30;  // read and copied a block at a time: memory stays flat

}  // namespace

// One root mean square per full window; samples left over at the end get no level.
Result<std::vector<float>> QuietSqueeze::levels(const fs::path& workFile) {
  std::vector<float> out;
  for (double at = 0;; at += kBlockSeconds) {
    auto block = readSamples(workFile, at, at + kBlockSeconds);
    if (!block) return fail(block.error());
    // A block is a whole number of windows, so no window straddles two reads.
    for (size_t i = 0; i + kWindowSamples <= block->size(); i += kWindowSamples) {
      double sum = 0;
      for (size_t k = i; k < i + kWindowSamples; ++k) sum += double((*block)[k]) * (*block)[k];
      out.push_back(float(std::sqrt(sum / kWindowSamples)));
    }
    // A short block, an empty one included, marks the end of the file.
    if (block->size() < size_t(kBlockSeconds * 16000)) break;
  }
  return out;
}

std::vector<QuietSqueeze::Piece> QuietSqueeze::pieces(const std::vector<float>& levels, double minimumQuiet) {
  const size_t n = levels.size();
  if (n == 0) return {};
  std::vector<float> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  const float p95 = sorted[std::min(n * 95 / 100, n - 1)];
  const float p10 = sorted[n / 10];
  // The threshold follows the recording: with p95 at 0.1 and p10 at 0.004 it is min(0.05, 0.012) =
  // 0.012, unless kFloor is higher. The lower bounds keep it from sinking to nothing in a very
  // quiet file.
  const float threshold = std::max({std::min(p95 * 0.5f, p10 * 3), p95 * 0.05f, kFloor});
  const size_t longest = size_t(std::lround(minimumQuiet / kWindow));
  // An odd count gives the extra window to the tail: 5 splits into 2 and 3. A quiet run of 12 then
  // keeps its first 2 and last 3 windows and loses 7.
  const size_t head = longest / 2, tail = longest - head;

  std::vector<std::pair<size_t, size_t>> kept;  // [first, end) windows
  // Ranges that touch are joined, so a new piece starts only where quiet was cut out.
  auto keep = [&kept](size_t a, size_t b) {
    if (b <= a) return;
    if (!kept.empty() && kept.back().second == a) kept.back().second = b;
    else kept.push_back({a, b});
  };
  for (size_t i = 0; i < n;) {
    const bool loud = levels[i] > threshold;
    size_t j = i;
    while (j < n && (levels[j] > threshold) == loud) ++j;
    if (loud || j - i <= longest) {
      keep(i, j);
    } else {
      keep(i, i + head);
      keep(j - tail, j);
    }
    i = j;
  }
  std::vector<Piece> out;
  size_t squeezed = 0;
  for (const auto& [a, b] : kept) {
    // For kept windows [0, 10) and [20, 25), the second piece starts at window 10 in the squeezed
    // file and 20 in the original.
    out.push_back({double(squeezed) * kWindow, double(a) * kWindow, double(b - a) * kWindow});
    squeezed += b - a;
  }
  return out;
}

Result<std::optional<std::vector<QuietSqueeze::Piece>>> QuietSqueeze::squeeze(const fs::path& workFile,
                                                                              const fs::path& destination) {
  auto measured = levels(workFile);
  if (!measured) return fail(measured.error());
  auto kept = pieces(*measured);
  const double whole = double(measured->size()) * kWindow;
  // Nothing to cut: success without a value, and the destination is left untouched. The margin
  // absorbs rounding.
  if (kept.empty() || (kept.size() == 1 && kept.front().length >= whole - 1e-6))
    return std::optional<std::vector<Piece>>();
  std::error_code ec;
  fs::remove(destination, ec);
  auto writer = audio::FloatWavWriter::create(destination);
  if (!writer) return fail(writer.error());
  for (const auto& p : kept) {
    // Whole windows only, as measured: the unmeasured tail is never copied.
    const double end = p.original + p.length;
    // The small margin prevents an extra pass when rounding leaves `at` just short of the end.
    for (double at = p.original; at < end - 1e-9; at += kBlockSeconds) {
      auto block = readSamples(workFile, at, std::min(end, at + kBlockSeconds));
      if (!block) return fail(block.error());
      if (block->empty()) break;
      if (auto w = (*writer)->write(*block); !w) return fail(w.error());
    }
  }
  (*writer)->close();
  return std::optional(std::move(kept));
}

double QuietSqueeze::originalTime(double squeezedTime, const std::vector<Piece>& pieces) {
  if (pieces.empty()) return squeezedTime;
  // Finds the first piece that starts after the time; the one before it holds the time. With
  // pieces at 0 and 10 seconds, the second from original second 20, time 12 gives 22.
  auto after = std::upper_bound(pieces.begin(), pieces.end(), squeezedTime,
                                [](double t, const Piece& p) { return t < p.squeezed; });
  const Piece& p = after == pieces.begin() ? pieces.front() : *std::prev(after);
  // Times before the first piece or beyond the last are held at its edge.
  return p.original + std::clamp(squeezedTime - p.squeezed, 0.0, p.length);
}

}  // namespace dorvu::transcripts
