/*
 * Finds the blocks of the `you` track that repeat the others' track, and silences them. Each block
 * is correlated with the others' samples over a range of lags, and its best normalised match
 * becomes a score; scores become flags, and only runs of flagged blocks become a mask. One path
 * works on samples in memory, the other on whole track files, read in pieces by several threads
 * and then cleaned in a copy. `isEcho` instead judges a stretch by its share of matching blocks.
 */
#include "audio/echo_check.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "audio/track_writer.h"
#include "platform/interface_text.h"
#include "speech/foundation/usable_processors.h"

namespace dorvu::audio::echo {

namespace {
// The limit is strict, so a peak of exactly 0.3 is not echo. `isEcho` repeats the same limit;
// change both together.
bool flagged(const BlockScore& s) { return s.peak > 0.3f && !s.quiet; }

// Lags are taken 64 at a time: their sums stay in registers while `you` and the others'
// stretch they read (about 64 KB) stay in the first-level caches.
constexpr int64_t kLagTile = 64;

// Every lag's sum runs over j in order with a rounded product and a rounded sum, as a scalar
// loop would, so the wide and the narrow forms give the same bits. No fused multiply-add for
// that reason.
void lagTileNarrow(const float* you, const float* others, int64_t a, int64_t lags, float* out) {
  // `lags` may be at most `kLagTile`, the size of this buffer. `others` must hold `a + lags - 1`
  // samples.
  float acc[kLagTile] = {};
  for (int64_t j = 0; j < a; ++j) {
    const float y = you[j];
    const float* o = others + j;
    for (int64_t t = 0; t < lags; ++t) acc[t] += o[t] * y;
  }
  std::copy(acc, acc + lags, out);
}

#if defined(__x86_64__)
// Does a full tile of 64 lags, eight to a register. It may be called only after `hasAvx2()` has
// said yes, as its instructions fault on other processors. The loads and stores are unaligned, so
// callers can pass any offset.
__attribute__((target("avx2"))) void lagTileWide(const float* you, const float* others, int64_t a, float* out) {
  __m256 c0 = _mm256_setzero_ps(), c1 = c0, c2 = c0, c3 = c0, c4 = c0, c5 = c0, c6 = c0, c7 = c0;
  for (int64_t j = 0; j < a; ++j) {
    const __m256 y = _mm256_broadcast_ss(you + j);
    const float* o = others + j;
    c0 = _mm256_add_ps(c0, _mm256_mul_ps(_mm256_loadu_ps(o), y));
    c1 = _mm256_add_ps(c1, _mm256_mul_ps(_mm256_loadu_ps(o + 8), y));
    c2 = _mm256_add_ps(c2, _mm256_mul_ps(_mm256_loadu_ps(o + 16), y));
    c3 = _mm256_add_ps(c3, _mm256_mul_ps(_mm256_loadu_ps(o + 24), y));
    c4 = _mm256_add_ps(c4, _mm256_mul_ps(_mm256_loadu_ps(o + 32), y));
    c5 = _mm256_add_ps(c5, _mm256_mul_ps(_mm256_loadu_ps(o + 40), y));
    c6 = _mm256_add_ps(c6, _mm256_mul_ps(_mm256_loadu_ps(o + 48), y));
    c7 = _mm256_add_ps(c7, _mm256_mul_ps(_mm256_loadu_ps(o + 56), y));
  }
  _mm256_storeu_ps(out, c0);
  _mm256_storeu_ps(out + 8, c1);
  _mm256_storeu_ps(out + 16, c2);
  _mm256_storeu_ps(out + 24, c3);
  _mm256_storeu_ps(out + 32, c4);
  _mm256_storeu_ps(out + 40, c5);
  _mm256_storeu_ps(out + 48, c6);
  _mm256_storeu_ps(out + 56, c7);
}

bool hasAvx2() {
  // Asked once; the static's initialisation is thread-safe, which matters because the threads of
  // `echoMask` come through here.
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// Gives the highest normalised correlation of `you` with the others over lags 0 to `kLags`.
// `others` must hold `a + kLags` samples and `a` must be above zero. `products` is scratch space
// that the caller reuses between blocks.
BlockScore scoreBlock(const float* you, const float* others, int64_t a, std::vector<float>& products) {
  double youEnergy = 0;
  for (int64_t j = 0; j < a; ++j) youEnergy += double(you[j]) * you[j];
  // A block with an RMS of 0.001 or less is quiet and counts neither for nor against echo. Leaving
  // here also keeps `youEnergy` above zero for the division below.
  if (std::sqrt(youEnergy / double(a)) <= 0.001) return {0, true};
  double othersEnergy = 0;
  for (int64_t j = 0; j < a + kLags; ++j) othersEnergy += double(others[j]) * others[j];
  // The others are silent but `you` is not, so this is a heard block with no match, not a quiet
  // one.
  if (std::sqrt(othersEnergy / double(a + kLags)) <= 0.001) return {0, false};
  products.resize(size_t(kLags + 1));
  lagProducts(you, others, a, kLags + 1, products.data());
  double e = 0;
  for (int64_t j = 0; j < a; ++j) e += double(others[j]) * others[j];
  double best = 0;
  for (int64_t k = 0; k <= kLags; ++k) {
    if (k > 0) {
      // Slides the energy window by one sample, adding the entering one and dropping the leaving
      // one, instead of summing `a` squares for each lag. With `a` = 4, going to lag 1 adds sample
      // 4 and drops sample 0.
      e += double(others[k + a - 1]) * others[k + a - 1];
      e -= double(others[k - 1]) * others[k - 1];
    }
    // The absolute value lets an echo with inverted sign match too. The floor keeps the root valid
    // when the running sum drifts to zero or just below.
    double score = std::fabs(double(products[size_t(k)])) / std::sqrt(std::max(e, 1e-12) * youEnergy);
    best = std::max(best, score);
  }
  return {float(std::min(best, 1.0)), false};
}
}  // namespace

// Splits the lags into tiles; 130 lags become 64, 64 and 2. Only full tiles can take the wide
// form, since it always writes 64 results.
void lagProducts(const float* you, const float* others, int64_t a, int64_t lags, float* out) {
  for (int64_t k = 0; k < lags; k += kLagTile) {
    const int64_t n = std::min(kLagTile, lags - k);
#if defined(__x86_64__)
    if (n == kLagTile && hasAvx2()) {
      lagTileWide(you, others + k, a, out + k);
      continue;
    }
#endif
    lagTileNarrow(you, others + k, a, n, out + k);
  }
}

// `others` is taken by value because it is padded with zeros to the length the last lag reads.
// Input shorter than `kBlock` is scored as one block of its own length; otherwise samples after
// the last whole block get no score.
std::vector<BlockScore> blockScores(const std::vector<float>& you, std::vector<float> others) {
  std::vector<BlockScore> out;
  int64_t L = int64_t(you.size());
  if (L == 0) return out;
  int64_t a = std::min(L, kBlock);
  if (int64_t(others.size()) < L + kLags) others.resize(size_t(L + kLags), 0.0f);
  std::vector<float> products;
  for (int64_t i = 0; i < L / a; ++i) out.push_back(scoreBlock(you.data() + i * a, others.data() + i * a, a, products));
  return out;
}

bool isEcho(const std::vector<float>& you, const std::vector<float>& others) {
  int64_t loud = 0, echoed = 0;
  for (const auto& s : blockScores(you, others)) {
    if (s.quiet) continue;
    ++loud;
    if (s.peak > 0.3f) ++echoed;
  }
  // Quiet blocks are left out of the share: with 5 loud blocks, 3 echoed ones are enough. A
  // stretch with no loud block is not echo.
  return loud > 0 && double(echoed) / double(loud) >= 0.6;
}

// Keeps only runs of at least three flags, so a chance match does not mute speech. Flags 1 1 1 0 1
// 1 become 1 1 1 0 0 0.
std::vector<bool> echoRuns(const std::vector<bool>& flags) {
  std::vector<bool> out(flags.size(), false);
  size_t runStart = 0;
  // Goes one step past the end, where `f` is false, so that a run reaching the last flag is closed
  // as well.
  for (size_t i = 0; i <= flags.size(); ++i) {
    bool f = i < flags.size() && flags[i];
    if (f) continue;
    if (i - runStart >= 3)
      for (size_t k = runStart; k < i; ++k) out[k] = true;
    runStart = i + 1;
  }
  return out;
}

// Answers `you` unchanged when it is under 24,000 samples or has no run of echo, a copy with the
// runs zeroed when something else is heard, and nothing when only echo and quiet remain.
std::optional<std::vector<float>> muteEcho(const std::vector<float>& you, const std::vector<float>& others) {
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
  // The samples after the last whole block were never judged; 2,000 or more of them may hold
  // speech, so the track is kept.
  if (int64_t(you.size()) - int64_t(scores.size()) * kBlock >= 2000) return out;
  return std::nullopt;
}

// Reads up to `count` 16-bit samples from `at` seconds, at 16,000 a second: 0.5 s skips 8,000
// samples, or 16,000 bytes after the header. A missing file gives an empty result and the end of
// the file a shorter one.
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
    // Joins the low byte first, whatever the machine's byte order. Going through `uint8_t` stops a
    // byte above 127 from spreading its sign into the high half.
    int16_t v = int16_t(uint16_t(uint8_t(bytes[2 * i])) | uint16_t(uint8_t(bytes[2 * i + 1])) << 8);
    out[i] = float(v) / 32767.0f;
  }
  return out;
}

// Starts 0.08 s (1,280 samples) before `at`, so lag 1,280 is the same moment in both tracks and
// smaller lags are sound the others made earlier. At the start of the file the missing lead-in is
// zeros: `at` = 0 gives 1,280 of them, which keeps the lags aligned.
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
  const double duration = TrackWriter::trackDuration(you);
  // Pieces of 60 s bound the memory held for a long meeting; a few threads take them in turn,
  // each piece's flags kept in its own place so that the mask is the same as one thread's.
  const size_t pieces = duration > 0 ? size_t(std::ceil(duration / 60)) : 0;
  std::vector<std::vector<bool>> flags(pieces);
  // Chars rather than bools: `vector<bool>` packs its bits, and threads marking neighbouring
  // pieces would race.
  std::vector<char> complete(pieces, 0);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t p; (p = next.fetch_add(1)) < pieces;) {
      const double d = double(p) * 60;
      auto y = readTrackSamples(you, 960'000, d);
      if (int64_t(y.size()) < kBlock) continue;
      auto o = othersWindow(others, int64_t(y.size()), d);
      for (const auto& s : blockScores(y, std::move(o))) flags[p].push_back(flagged(s));
      complete[p] = 1;
    }
  };
  // A quarter of the usable processors, from one to four, and no more than there are pieces; 8
  // processors give two. The calling thread is one of them, so the loop below starts at 1.
  const size_t helpers = std::min<size_t>(pieces, std::clamp<size_t>(size_t(sonvexa::usableProcessors()) / 4, 1, 4));
  std::vector<std::thread> threads;
  for (size_t i = 1; i < helpers; ++i) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  std::vector<bool> all;
  // Stops at the first piece without a result, because a gap would shift later flags onto the
  // wrong blocks. Runs are sought only in the joined flags, so one that crosses a piece boundary
  // still counts.
  for (size_t p = 0; p < pieces && complete[p]; ++p) all.insert(all.end(), flags[p].begin(), flags[p].end());
  return echoRuns(all);
}

// Answers the number of silenced blocks. Zero means no cleaned file exists, as an earlier one is
// removed even when there is nothing to mute.
Result<int64_t> writeCleanedYou(const std::filesystem::path& you, const std::filesystem::path& others,
                                const std::filesystem::path& destination) {
  auto mask = echoMask(you, others);
  int64_t m = std::count(mask.begin(), mask.end(), true);
  std::error_code ec;
  if (std::filesystem::exists(destination, ec)) {
    std::filesystem::remove(destination, ec);
    if (ec)
      return fail(EchoError::CannotWrite, i18n("The cleaned track could not be written."),
                  "remove " + destination.string() + ": " + ec.message());
  }
  if (m == 0) return int64_t(0);
  std::filesystem::copy_file(you, destination, ec);
  if (ec)
    return fail(EchoError::CannotWrite, i18n("The cleaned track could not be written."),
                "copy to " + destination.string() + ": " + ec.message());
  // Opened for reading and writing, since writing alone would empty the copy. Blocks are zeroed in
  // place, so the timing stays that of the original track.
  std::fstream out(destination, std::ios::binary | std::ios::in | std::ios::out);
  if (!out)
    return fail(EchoError::CannotWrite, i18n("The cleaned track could not be written."),
                "open " + destination.string());
  std::vector<char> zeros(size_t(kBlock) * 2, 0);
  for (size_t i = 0; i < mask.size(); ++i) {
    if (!mask[i]) continue;
    out.seekp(std::streamoff(TrackWriter::kHeaderBytes + int64_t(i) * kBlock * 2));
    out.write(zeros.data(), std::streamsize(zeros.size()));
    if (!out)
      return fail(EchoError::CannotWrite, i18n("The cleaned track could not be written."),
                  "write " + destination.string());
  }
  return m;
}

}  // namespace dorvu::audio::echo
