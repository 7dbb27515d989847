/*
 * Turns speech samples into text with an encoder model and a cache-based decoder model. A window
 * of audio becomes a normalised log-mel matrix, the encoder turns that into hidden states, and the
 * decoder then picks one token at a time while its key and value caches are passed from step to
 * step. Audio longer than one window is cut into overlapping chunks whose token lists are merged
 * before they become text. A window that fills the decoder cache is split at a quiet point and
 * decoded again in two parts. The public transcription calls hold one lock for the whole run, and
 * the helpers below them rely on that lock already being held.
 */
#include "speech/asr/cohere.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "speech/asr/asr_types.h"
#include "speech/asr/recogniser_support.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/real_fft.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/foundation/ml/runtime/compiled_model.h"

namespace sonvexa::asr {

namespace {

const AppLogger& logger() {
  static const AppLogger log("CoherePipeline");
  return log;
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Mel input width, the encoder output length that corresponds to it, and the distance in samples
// between chunk starts. The first two are used as a ratio in encoderValidFrames, so they must
// change together. The hop must not exceed CohereAsrConfig::maxSamples, or the audio between two
// chunks would never be decoded.
constexpr int kMelFrames = 3500, kEncoderFrames = 438, kChunkHop = 480000;
// Written into attention masks at blocked positions. It stays finite in Float16, whose largest
// magnitude is 65504, so it works for either cache type. Only blocked entries are written, which
// relies on fresh mask arrays holding zeros elsewhere.
constexpr float kMasked = -10000.0f;

struct LanguageRow {
  CohereAsrConfig::Language language;
  const char* code;
  const char* name;
  int token;
};
// The first row is the fallback of row(), and the row order is the order allLanguages() reports.
// allLanguages() reads exactly 14 rows, so adding or removing a language means changing that array
// size as well.
constexpr LanguageRow kLanguages[] = {
    {CohereAsrConfig::Language::english, "en", "English", 62},
    {CohereAsrConfig::Language::french, "fr", "French", 69},
    {CohereAsrConfig::Language::german, "de", "German", 76},
    {CohereAsrConfig::Language::spanish, "es", "Spanish", 169},
    {CohereAsrConfig::Language::italian, "it", "Italian", 97},
    {CohereAsrConfig::Language::portuguese, "pt", "Portuguese", 149},
    {CohereAsrConfig::Language::dutch, "nl", "Dutch", 60},
    {CohereAsrConfig::Language::polish, "pl", "Polish", 148},
    {CohereAsrConfig::Language::greek, "el", "Greek", 77},
    {CohereAsrConfig::Language::arabic, "ar", "Arabic", 28},
    {CohereAsrConfig::Language::japanese, "ja", "Japanese", 98},
    {CohereAsrConfig::Language::chinese, "zh", "Chinese", 50},
    {CohereAsrConfig::Language::vietnamese, "vi", "Vietnamese", 194},
    {CohereAsrConfig::Language::korean, "ko", "Korean", 110},
};

// Returns a reference into the static table, so the code and name views built from it stay valid
// for the life of the program. A value without a row yields the English one instead of an error.
const LanguageRow& row(CohereAsrConfig::Language l) {
  for (const auto& r : kLanguages)
    if (r.language == l) return r;
  return kLanguages[0];
}

// UTF-8 text with every invalid sequence replaced by U+FFFD.
std::string decodeUtf8Lossy(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  std::size_t i = 0;
  const std::string replacement = "\xef\xbf\xbd";
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    int len = 0;
    std::uint32_t cp = 0;
    // The lead byte fixes the length. C0 and C1 could only start overlong forms and F5 upwards
    // would exceed U+10FFFF, so they match no branch; neither does a stray continuation byte. In
    // those cases len stays 0 and the byte is rejected.
    if (b < 0x80) len = 1, cp = b;
    else if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1Fu;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0Fu;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07u;
    // The length test comes first so that a sequence cut off by the end of the input is rejected
    // before its missing bytes are read.
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= bytes.size();
    for (int k = 1; ok && k < len; ++k) {
      const std::uint8_t c = bytes[i + static_cast<std::size_t>(k)];
      ok = (c & 0xC0u) == 0x80u;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // Rejects overlong three-byte forms and UTF-16 surrogates. For example E0 80 80 has valid
    // continuation bytes but yields 0, which is below 0x800.
    if (ok && len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok && len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ok = false;
    // Only one byte is skipped after a failure, so decoding can pick up again inside the broken
    // sequence. E2 96 41 gives two replacement characters, one for E2 and one for 96, and then a
    // plain "A".
    if (!ok) {
      out += replacement;
      ++i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(&bytes[i]), static_cast<std::size_t>(len));
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// Fills element 0 only, so the shape must describe a single element, as {1} and {1, 1} do here.
// The value is narrowed to 32 bits without a check.
Result<MultiArray> scalarInt32(std::int64_t v, const Shape& shape) {
  auto a = MultiArray::make(shape, DataType::Int32);
  if (a) a->dataAs<std::int32_t>()[0] = static_cast<std::int32_t>(v);
  return a;
}

// The quietest 100 ms within the middle third: a split there cuts the fewest words.
std::size_t quietSplitPoint(std::span<const float> audio) {
  const std::size_t n = audio.size(), step = 1600;
  // The midpoint is the answer when the middle third is too short to hold one full step, or when
  // no energy compares below infinity.
  std::size_t best = n / 2;
  double bestEnergy = std::numeric_limits<double>::infinity();
  // Candidates overlap by half a step. For 48000 samples they start at 16000, 16800 and so on up
  // to 30400, and the result is the centre of the winner. On equal energy the earliest one stays,
  // because the comparison is strict.
  for (std::size_t at = n / 3; at + step <= 2 * n / 3; at += step / 2) {
    double e = 0;
    for (std::size_t i = at; i < at + step; ++i) e += static_cast<double>(audio[i]) * audio[i];
    if (e < bestEnergy) {
      bestEnergy = e;
      best = at + step / 2;
    }
  }
  return best;
}

}  // namespace

// ---- configuration ----

const std::array<CohereAsrConfig::Language, 14>& CohereAsrConfig::allLanguages() {
  // Built once on first use; C++ makes this initialisation of a local static thread-safe.
  static const std::array<Language, 14> all = [] {
    std::array<Language, 14> a{};
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = kLanguages[i].language;
    return a;
  }();
  return all;
}
std::string_view CohereAsrConfig::rawValue(Language l) { return row(l).code; }
std::string_view CohereAsrConfig::englishName(Language l) { return row(l).name; }
int CohereAsrConfig::tokenId(Language l) { return row(l).token; }
// The match is exact and case-sensitive: "en" is found, while "EN" and "English" give nullopt.
std::optional<CohereAsrConfig::Language> CohereAsrConfig::languageFromRawValue(std::string_view raw) {
  for (const auto& r : kLanguages)
    if (raw == r.code) return r.language;
  return std::nullopt;
}
// The decoder is fed these ten ids in this order at positions 0 to 9, so the order is part of the
// model's input. The language id fills two adjacent slots. generateTokens takes the prompt length
// from the size of this list, so its step budget follows any change made here.
std::vector<std::int32_t> CohereAsrConfig::promptSequence(Language l) {
  using T = SpecialTokens;
  const std::int32_t id = tokenId(l);
  return {T::wordBoundary, T::startOfContext, T::startToken,  T::emoUndefined, id, id,
          T::pnc,          T::noitn,          T::notimestamp, T::nodiarize};
}

// The error carries both the prefixed text and the bare message. The prefix starts out as the
// generation one, so that case, or a code outside the switch, keeps it.
Error cohereError(CohereAsrError code, const std::string& message) {
  const char* prefix = "Generation failed: ";
  switch (code) {
    case CohereAsrError::modelNotFound: prefix = "Model not found: "; break;
    case CohereAsrError::encodingFailed: prefix = "Encoding failed: "; break;
    case CohereAsrError::decodingFailed: prefix = "Decoding failed: "; break;
    case CohereAsrError::invalidInput: prefix = "Invalid input: "; break;
    case CohereAsrError::generationFailed: break;
  }
  return Error::of(code, prefix + message, message);
}

// ---- mel spectrogram ----

CohereMelSpectrogram::Config CohereMelSpectrogram::cohereDefaults() {
  using M = CohereAsrConfig::MelSpec;
  // These values are positional, so their order has to follow the declaration of Config.
  return {CohereAsrConfig::sampleRate, 400,  M::hopLength, M::nMels, M::fMin, M::fMax, M::preemphasis, 2.0f,
          5.960464477539063e-08f,      1e-5f};
}

// Checks what the later arithmetic depends on: the window formula divides by winLength - 1, the
// frame counts divide by hopLength, and the band and sample-rate values size and scale the
// filterbank. Construct through here so that those divisors cannot be zero.
Result<std::unique_ptr<CohereMelSpectrogram>> CohereMelSpectrogram::make(const Config& config) {
  if (config.winLength < 2)
    return fail(cohereError(CohereAsrError::invalidInput, "mel window must hold at least 2 samples"));
  if (config.hopLength < 1) return fail(cohereError(CohereAsrError::invalidInput, "mel hop must be at least 1 sample"));
  if (config.nMels < 1 || config.sampleRate < 1)
    return fail(cohereError(CohereAsrError::invalidInput, "mel bands and sample rate must be positive"));
  return std::unique_ptr<CohereMelSpectrogram>(new CohereMelSpectrogram(config));
}

// Builds one triangular filter per band over the FFT bins. nMels + 2 points are spaced evenly in
// mel and converted back to Hz; band i rises from point i to point i + 1 and falls to point i + 2,
// so neighbouring bands overlap.
std::vector<std::vector<float>> CohereMelSpectrogram::makeMelFilterbank(int sampleRate, int nFFT, int nMels, float fMin,
                                                                        float fMax) {
  // The scale is linear below 1000 Hz and logarithmic above it. Both parts meet at 15 mel: 500 Hz
  // maps to 7.5 and 1000 Hz to 15. The hz lambda is the inverse and must keep the same constants
  // and break point.
  auto mel = [](float f) { return f < 1000.0f ? f / 66.666664f : 15.0f + std::log(f / 1000.0f) / 0.068751775f; };
  auto hz = [](float m) { return m < 15.0f ? 66.666664f * m : 1000.0f * std::exp(0.068751775f * (m - 15.0f)); };
  const int bins = nFFT / 2 + 1;
  std::vector<float> freqs(static_cast<std::size_t>(bins));
  for (int k = 0; k < bins; ++k)
    freqs[static_cast<std::size_t>(k)] =
        static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
  const float lo = mel(fMin), hi = mel(fMax);
  std::vector<float> points(static_cast<std::size_t>(nMels + 2));
  for (int j = 0; j < nMels + 2; ++j)
    points[static_cast<std::size_t>(j)] = hz(lo + static_cast<float>(j) * (hi - lo) / static_cast<float>(nMels + 1));
  std::vector<std::vector<float>> filters(static_cast<std::size_t>(nMels),
                                          std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
  for (int i = 0; i < nMels; ++i) {
    const float left = points[static_cast<std::size_t>(i)], centre = points[static_cast<std::size_t>(i + 1)],
                right = points[static_cast<std::size_t>(i + 2)];
    // A triangle of height 1 has area (right - left) / 2, so this factor gives each band unit area
    // in Hz and stops wide high bands from outweighing narrow low ones. A band of almost no width
    // takes a fixed factor instead of a division by zero.
    const float area = right - left <= 1e-10f ? 2e10f : 2.0f / (right - left);
    for (int k = 0; k < bins; ++k) {
      const float f = freqs[static_cast<std::size_t>(k)];
      float w = 0;
      // The floor on both divisors covers points that coincide, where a slope would otherwise
      // divide by zero.
      if (f < left || f > right) w = 0;
      else if (f <= centre) w = (f - left) / std::max(centre - left, 1e-10f);
      else w = (right - f) / std::max(right - centre, 1e-10f);
      filters[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = w * area;
    }
  }
  return filters;
}

// Doubles m_nFFT until it holds the window, then prepares the Hann window and the filterbank once,
// so compute only reads them. The window is symmetric: dividing by winLength - 1 makes its first
// and last samples zero.
CohereMelSpectrogram::CohereMelSpectrogram(const Config& config) : m_config(config) {
  while (m_nFFT < config.winLength) m_nFFT *= 2;
  std::vector<float> window(static_cast<std::size_t>(config.winLength));
  for (int i = 0; i < config.winLength; ++i)
    window[static_cast<std::size_t>(i)] =
        0.5f * (1.0f - std::cos(6.2831855f * static_cast<float>(i) / static_cast<float>(config.winLength - 1)));
  if (config.winLength >= m_nFFT) {
    m_paddedWindow = window;
  } else {
    // Centres the shorter window inside the FFT frame with zeros on both sides. For a 400-sample
    // window and an FFT size of 512 it begins at index 56.
    m_paddedWindow.assign(static_cast<std::size_t>(m_nFFT), 0.0f);
    std::copy(window.begin(), window.end(), m_paddedWindow.begin() + (m_nFFT - config.winLength) / 2);
  }
  m_melFilter = makeMelFilterbank(config.sampleRate, m_nFFT, config.nMels, config.fMin, config.fMax);
}

// Counts whole hops and treats a negative sample count as 0. With a hop of 160, 400 samples give 2
// valid frames. For an even FFT size compute produces one frame more than this, and that last one
// is blanked there.
int CohereMelSpectrogram::validFrameCount(std::int64_t samples) const {
  return static_cast<int>(std::max<std::int64_t>(samples, 0) / m_config.hopLength);
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
  const int n = m_nFFT, half = n / 2, bins = half + 1, hop = m_config.hopLength;
  // Half an FFT frame of zeros on either side centres frame t on sample t * hop and lets even
  // empty audio yield one frame.
  std::vector<float> padded(audio.size() + static_cast<std::size_t>(2 * half), 0.0f);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    float y = audio[i];
    // Pre-emphasis subtracts a share of the previous input sample. It reads from audio and not
    // from padded, so the filter does not feed back on its own output. The first sample has no
    // predecessor and passes unchanged.
    if (m_config.preemph != 0.0f && audio.size() >= 2 && i > 0) y = audio[i] - m_config.preemph * audio[i - 1];
    padded[i + static_cast<std::size_t>(half)] = y;
  }
  const int frames =
      static_cast<int>((padded.size() - static_cast<std::size_t>(n)) / static_cast<std::size_t>(hop)) + 1;
  Output out;
  out.mel.assign(static_cast<std::size_t>(m_config.nMels), std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
  // Each filter is non-zero on a short run of bins; only that run is summed.
  std::vector<std::pair<int, int>> span(static_cast<std::size_t>(m_config.nMels), {0, -1});
  for (int m = 0; m < m_config.nMels; ++m) {
    const auto& f = m_melFilter[static_cast<std::size_t>(m)];
    // A band that covers no bin keeps first at -1. The k >= 0 test in the summing loop then skips
    // it, and its output is the log of the guard alone.
    int first = -1, last = -1;
    for (int k = 0; k < bins; ++k)
      if (f[static_cast<std::size_t>(k)] != 0.0f) {
        if (first < 0) first = k;
        last = k;
      }
    span[static_cast<std::size_t>(m)] = {first, last};
  }
  internal::RealFft fft(n);
  std::vector<float> frame(static_cast<std::size_t>(n)), re(static_cast<std::size_t>(bins)),
      im(static_cast<std::size_t>(bins)), power(static_cast<std::size_t>(bins));
  for (int t = 0; t < frames; ++t) {
    const float* src = padded.data() + static_cast<std::ptrdiff_t>(t) * hop;
    for (int i = 0; i < n; ++i)
      frame[static_cast<std::size_t>(i)] = src[i] * m_paddedWindow[static_cast<std::size_t>(i)];
    fft.forward(frame.data(), re.data(), im.data());
    for (int k = 0; k < bins; ++k) {
      const float mag = std::sqrt(re[static_cast<std::size_t>(k)] * re[static_cast<std::size_t>(k)] +
                                  im[static_cast<std::size_t>(k)] * im[static_cast<std::size_t>(k)]);
      // The square is the common case and avoids a std::pow call per bin.
      power[static_cast<std::size_t>(k)] = m_config.magPower == 2.0f ? mag * mag : std::pow(mag, m_config.magPower);
    }
    for (int m = 0; m < m_config.nMels; ++m) {
      const auto [first, last] = span[static_cast<std::size_t>(m)];
      float sum = 0;
      for (int k = first; k >= 0 && k <= last; ++k)
        sum +=
            m_melFilter[static_cast<std::size_t>(m)][static_cast<std::size_t>(k)] * power[static_cast<std::size_t>(k)];
      // The guard keeps the logarithm finite when the band energy is zero, as it is for digital
      // silence.
      out.mel[static_cast<std::size_t>(m)][static_cast<std::size_t>(t)] = std::log(m_config.logZeroGuard + sum);
    }
  }
  out.validFrames = validFrameCount(static_cast<std::int64_t>(audio.size()));
  // Mean and deviation are taken over valid frames only, so the extra frame at the end does not
  // shift them.
  const int valid = std::min(out.validFrames, frames);
  for (auto& band : out.mel) {
    // The sample variance divides by valid - 1, so at least two frames are needed. With exactly
    // one valid frame the raw log value is left in place.
    if (valid > 1) {
      double mean = 0;
      for (int t = 0; t < valid; ++t) mean += band[static_cast<std::size_t>(t)];
      mean /= valid;
      double var = 0;
      for (int t = 0; t < valid; ++t)
        var += (band[static_cast<std::size_t>(t)] - mean) * (band[static_cast<std::size_t>(t)] - mean);
      double sigma = std::sqrt(var / (valid - 1));
      if (!std::isfinite(sigma)) sigma = 0;
      // The epsilon keeps a band that is constant over time from dividing by zero; such a band
      // comes out as zeros.
      const double denominator = m_config.cmvnEpsilon + sigma;
      for (int t = 0; t < valid; ++t)
        band[static_cast<std::size_t>(t)] =
            static_cast<float>((band[static_cast<std::size_t>(t)] - mean) / denominator);
    }
    // Frames past the valid ones become 0, the same value padOrTruncate uses for padding.
    std::fill(band.begin() + std::max(valid, 0), band.end(), 0.0f);
  }
  return out;
}

// Brings each row to fixedFrames, cutting or zero-filling at the end. The width is read from the
// first row, so the rows must be equally long. featureLength counts real frames only: 1000 valid
// frames padded to 3500 still report 1000, and an empty matrix reports 0.
CohereMelSpectrogram::Padded CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel, int validFrames,
                                                                 int fixedFrames) {
  Padded out;
  out.featureLength = mel.empty() ? 0 : std::min(fixedFrames, validFrames);
  if (!mel.empty()) {
    const auto width = static_cast<int>(mel.front().size());
    if (fixedFrames < width) {
      for (auto& r : mel) r.resize(std::min(r.size(), static_cast<std::size_t>(fixedFrames)));
    } else if (fixedFrames > width) {
      for (auto& r : mel) r.resize(r.size() + static_cast<std::size_t>(fixedFrames - width), 0.0f);
    }
  }
  out.mel = std::move(mel);
  return out;
}

// ---- models, vocabulary and text ----

std::string_view CoherePipeline::compiledFileName(DecoderVariant v) {
  return v == DecoderVariant::v1 ? "cohere_decoder_cache_external.mlmodelc"
                                 : "cohere_decoder_cache_external_v2.mlmodelc";
}

// Loads encoder, decoder and vocabulary and stops at the first failure. The variant is stored with
// the models because decodeWindow later derives the self-attention mask layout from it; it has to
// match the decoder file that was loaded.
Result<CoherePipeline::LoadedModels> CoherePipeline::loadModels(const std::filesystem::path& encoderDir,
                                                                const std::filesystem::path& decoderDir,
                                                                const std::filesystem::path& vocabDir,
                                                                DecoderVariant variant, ComputeUnits computeUnits) {
  const ModelConfiguration config = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
  const std::filesystem::path encoderPath = encoderDir / "cohere_encoder.mlmodelc";
  const std::filesystem::path decoderPath = decoderDir / compiledFileName(variant);
  std::error_code ec;
  // Checked before the encoder is loaded, so a wrong decoder path fails early. The error_code
  // overload does not throw, and a path that cannot be examined counts as not found.
  if (!std::filesystem::exists(decoderPath, ec))
    return fail(cohereError(
        CohereAsrError::modelNotFound,
        "Decoder not found at " + decoderPath.string() + " (variant: " + std::string(variantName(variant)) + ")."));
  logger().info("Loading encoder from " + encoderPath.string());
  auto encoder = CompiledModel::load(encoderPath, config);
  if (!encoder) return fail(encoder.error());
  logger().info("Loading decoder from " + decoderPath.string());
  auto decoder = CompiledModel::load(decoderPath, config);
  if (!decoder) return fail(decoder.error());
  // generateTokens passes the caches in as named inputs. A decoder without k_cache_0 is refused
  // here instead of failing at the first prediction.
  const FunctionDescription* f = (*decoder)->description().function();
  if (f == nullptr || f->input("k_cache_0") == nullptr)
    return fail(cohereError(CohereAsrError::decodingFailed,
                            "Decoder at " + decoderPath.string() + " is not cache-external (missing k_cache_0)."));
  auto vocabulary = loadVocabulary(vocabDir);
  if (!vocabulary) return fail(vocabulary.error());
  return LoadedModels{*encoder, *decoder, std::move(*vocabulary), variant};
}

Result<std::map<std::int64_t, std::string>> CoherePipeline::loadVocabulary(const std::filesystem::path& vocabDir) {
  const std::filesystem::path file = vocabDir / "vocab.json";
  std::ifstream in(file, std::ios::binary);
  if (!in) return failAsr(AsrError::FileAccessFailed, file.string(), "cannot be read");
  std::stringstream buffer;
  buffer << in.rdbuf();
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(buffer.str());
  } catch (const nlohmann::json::parse_error& e) {
    // Bytes that are not JSON at all are the parser's failure, passed on as such.
    return fail(std::errc::invalid_argument, "The data couldn't be read because it isn't in the correct format.",
                file.string() + ": " + e.what());
  }
  // One value that is not a string rejects the whole file. An empty object passes and gives an
  // empty vocabulary, for which detokenize returns no text from any id.
  bool ok = parsed.is_object();
  for (auto it = parsed.begin(); ok && it != parsed.end(); ++it) ok = it->is_string();
  if (!ok) return fail(cohereError(CohereAsrError::modelNotFound, "Invalid vocab.json format"));
  std::map<std::int64_t, std::string> vocabulary;
  // The JSON keys are token ids written as decimal text. Keys that do not parse as such are
  // skipped silently, so the logged count can be lower than the number of entries.
  for (const auto& [k, v] : parsed.items()) {
    std::int64_t id = 0;
    if (detail::parseDecimalId(k, id)) vocabulary[id] = v.get<std::string>();
  }
  logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
  return vocabulary;
}

// Recognises byte pieces of the exact form "<0xNN>", six characters with hex digits in either
// case. "<0xE2>" gives 14 * 16 + 2 = 226; other pieces give nullopt and are treated as ordinary
// text.
std::optional<std::uint8_t> CoherePipeline::byteValue(std::string_view piece) {
  if (piece.size() != 6 || piece.substr(0, 3) != "<0x" || piece.back() != '>') return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  const int hi = digit(piece[3]), lo = digit(piece[4]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

std::string CoherePipeline::detokenize(const std::vector<std::int64_t>& ids,
                                       const std::map<std::int64_t, std::string>& vocabulary) {
  std::string text;
  // Byte pieces wait here until ordinary text or the end arrives, because one character can span
  // several tokens: <0xC3> followed by <0xA9> has to be decoded together to give "é".
  std::vector<std::uint8_t> pending;
  for (std::int64_t id : ids) {
    // Ids below 5, unknown ids, empty pieces and pieces starting with "<|" add nothing. They also
    // leave pending untouched, so bytes on either side of a skipped token still join.
    if (id < 5 || vocabulary.empty()) continue;
    auto it = vocabulary.find(id);
    if (it == vocabulary.end() || it->second.empty() || it->second.rfind("<|", 0) == 0) continue;
    if (auto b = byteValue(it->second)) {
      pending.push_back(*b);
      continue;
    }
    // Flush before appending, otherwise the collected bytes would land after text that follows
    // them.
    if (!pending.empty()) {
      text += decodeUtf8Lossy(pending);
      pending.clear();
    }
    text += it->second;
  }
  if (!pending.empty()) text += decodeUtf8Lossy(pending);
  // UTF-8 for U+2581, the mark that stands for a blank in the pieces. It is replaced after
  // joining, so a mark assembled from byte pieces is caught too.
  const std::string mark = "\xe2\x96\x81";
  for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos;) text.replace(at, mark.size(), " ");
  return detail::trimBlanks(text);
}

// ---- encoder and decoder ----

int CoherePipeline::encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames) {
  // Scales the mel length to encoder frames and rounds up so a partly covered frame counts. With
  // 3500 mel and 438 encoder frames, a length of 1000 gives 125.14 and so 126. The result is
  // capped at the actual output length and is at least 1, which leaves one frame unmasked.
  const double scaled = std::ceil(static_cast<double>(featureLength) * encoderFrames / melFrames);
  return std::max(1, static_cast<int>(std::min<double>(encoderSeqLen, scaled)));
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& scores, const std::vector<std::int64_t>& history,
                                            float penalty) {
  if (penalty == 1.0f || history.empty()) return;
  // The set makes the penalty apply once per distinct id, however often the id occurs in history.
  for (std::int64_t id : std::set<std::int64_t>(history.begin(), history.end())) {
    if (id < 0 || id >= static_cast<std::int64_t>(scores.size())) continue;
    float& s = scores[static_cast<std::size_t>(id)];
    // Dividing a negative score would raise it, so the sign decides the operation. With a penalty
    // of 1.25, 2 becomes 1.6 and -2 becomes -2.5; both move down.
    s = s >= 0 ? s / penalty : s * penalty;
  }
}

// Bans each id that earlier followed the last size - 1 ids of history. With size 3 and history 5 7
// 9 5 7 the key is 5 7, which also occurs at the start, so 9 is banned. A size below 1 switches
// this off.
void CoherePipeline::applyNoRepeatNgram(std::vector<float>& scores, const std::vector<std::int64_t>& history,
                                        int size) {
  if (size < 1 || history.size() < static_cast<std::size_t>(size - 1)) return;
  auto ban = [&](std::int64_t id) {
    if (id >= 0 && id < static_cast<std::int64_t>(scores.size())) scores[static_cast<std::size_t>(id)] = -1e9f;
  };
  if (size == 1) {
    for (std::int64_t id : history) ban(id);
    return;
  }
  const std::size_t keyLength = static_cast<std::size_t>(size - 1);
  const auto key = history.end() - static_cast<std::ptrdiff_t>(keyLength);
  // The bound keeps i + keyLength inside history, which also leaves out the key's own position at
  // the end, since nothing follows it yet.
  for (std::size_t i = 0; i + keyLength < history.size(); ++i)
    if (std::equal(key, history.end(), history.begin() + static_cast<std::ptrdiff_t>(i))) ban(history[i + keyLength]);
}

// Joins two token lists whose audio overlapped. It finds the longest run of equal ids shared by
// the tail of existing and the head of incoming, then appends incoming from just after that run.
// For 1 2 3 4 5 6 and 3 4 5 6 7 8 the run is 3 4 5 6, and the result is 1 to 8. existing is always
// kept whole.
std::vector<std::int64_t> CoherePipeline::mergeTokens(const std::vector<std::int64_t>& existing,
                                                      const std::vector<std::int64_t>& incoming, std::size_t maxOverlap,
                                                      std::size_t minOverlap) {
  if (existing.empty()) return incoming;
  if (incoming.empty()) return existing;
  const std::size_t na = std::min(maxOverlap, existing.size()), nb = std::min(maxOverlap, incoming.size());
  const auto a = existing.end() - static_cast<std::ptrdiff_t>(na);
  std::vector<std::size_t> prev(nb + 1, 0), cur(nb + 1, 0);
  std::size_t best = 0, bestEnd = 0;
  for (std::size_t i = 1; i <= na; ++i) {
    for (std::size_t j = 1; j <= nb; ++j) {
      // cur[j] is the length of the common run ending at this pair, so two rows are enough. After
      // the swap the stale row is fully overwritten from j = 1, and index 0 stays 0.
      cur[j] = a[static_cast<std::ptrdiff_t>(i - 1)] == incoming[j - 1] ? prev[j - 1] + 1 : 0;
      if (cur[j] > best) {
        best = cur[j];
        bestEnd = j;
      }
    }
    std::swap(prev, cur);
  }
  std::vector<std::int64_t> out = existing;
  // A run shorter than minOverlap may be chance, so nothing is dropped and incoming is appended in
  // full.
  out.insert(out.end(), incoming.begin() + static_cast<std::ptrdiff_t>(best < minOverlap ? 0 : bestEnd),
             incoming.end());
  return out;
}

Result<std::pair<MultiArray, int>> CoherePipeline::runEncoder(const std::vector<std::vector<float>>& features,
                                                              int featureLength, const Model& encoder) const {
  auto input = MultiArray::make({1, CohereAsrConfig::numMelBins, kMelFrames}, DataType::Float32);
  auto length = scalarInt32(featureLength, {1});
  if (!input || !length) return fail(!input ? input.error() : length.error());
  float* dst = input->dataAs<float>();
  // Rows are laid out one after another, kMelFrames apart. The limits on rows and columns keep a
  // matrix of another size from writing outside the input or reading past a source row.
  for (int r = 0; r < CohereAsrConfig::numMelBins && r < static_cast<int>(features.size()); ++r) {
    const auto& src = features[static_cast<std::size_t>(r)];
    std::copy_n(src.begin(), std::min<std::size_t>(src.size(), kMelFrames),
                dst + static_cast<std::ptrdiff_t>(r) * kMelFrames);
  }
  auto out = encoder.predict(
      DictionaryFeatureProvider({{"input_features", FeatureValue(*input)}, {"feature_length", FeatureValue(*length)}}));
  if (!out) return fail(out.error());
  const MultiArray* hidden = out->multiArray("hidden_states");
  if (hidden == nullptr)
    return fail(cohereError(CohereAsrError::encodingFailed, "Encoder output missing 'hidden_states'"));
  // Dimension 1 is read as the frame count here and again in generateTokens, which does no rank
  // check of its own.
  if (hidden->rank() < 2)
    return fail(cohereError(CohereAsrError::encodingFailed, "Encoder 'hidden_states' has fewer than two dimensions"));
  const int frames = static_cast<int>(hidden->shape()[1]);
  return std::pair<MultiArray, int>{*hidden, encoderValidFrames(featureLength, frames, kMelFrames, kEncoderFrames)};
}

Result<CoherePipeline::Generation> CoherePipeline::generateTokens(
    const MultiArray& encoderHiddenStates, int encoderValidFrames, CohereAsrConfig::Language language, int maxNewTokens,
    int noRepeatNgram, const Model& decoder, bool usesStaticSelfMask, float repetitionPenalty) const {
  constexpr int layers = CohereAsrConfig::numDecoderLayers, positions = CohereAsrConfig::maxSeqLen;
  const Shape cacheShape{1, CohereAsrConfig::numDecoderHeads, positions, CohereAsrConfig::headDim};
  // Caches and masks are created in the type the decoder declares for k_cache_0; Float16 applies
  // only when the model does not describe that input.
  DataType cacheType = DataType::Float16;
  if (const FunctionDescription* f = decoder.description().function())
    if (const FeatureDescription* k = f->input("k_cache_0"); k && k->type == FeatureType::MultiArray)
      cacheType = k->dataType;

  Generation g;
  // The run makes at most maxLen predictions, the prompt's included; the first choice that
  // counts is the one after the prompt's last token, so the budget admits one token more than
  // it says, and a budget that does not reach past the prompt gives none.
  const std::int64_t promptTokens = static_cast<std::int64_t>(CohereAsrConfig::promptSequence(language).size());
  // With a ten-token prompt and maxNewTokens 5 the limit is 15 predictions. Choices count from
  // step 9 to step 14, so up to 6 tokens come out. The cache size caps the sum in any case.
  const std::int64_t maxLen = std::min<std::int64_t>(promptTokens + maxNewTokens, positions);
  if (maxLen <= 0) {
    g.stop = Generation::Stop::budget;
    return g;
  }
  std::vector<MultiArray> keys, values;
  for (int i = 0; i < layers; ++i) {
    auto k = MultiArray::make(cacheShape, cacheType);
    auto v = MultiArray::make(cacheShape, cacheType);
    if (!k || !v) return fail(!k ? k.error() : v.error());
    keys.push_back(*k);
    values.push_back(*v);
  }
  const std::int64_t frames = encoderHiddenStates.shape()[1];
  auto cross = MultiArray::make({1, 1, 1, frames}, cacheType);
  if (!cross) return fail(cross.error());
  // Hides encoder frames that come only from padding. With 438 frames of which 126 are valid,
  // positions 126 to 437 are masked.
  for (std::int64_t t = std::min<std::int64_t>(frames, encoderValidFrames); t < frames; ++t)
    cross->setValue(t, kMasked);

  const std::vector<std::int32_t> prompt = CohereAsrConfig::promptSequence(language);
  const int promptLength = static_cast<int>(prompt.size());
  std::vector<std::int64_t> history;
  std::int64_t feed = prompt[0];
  // One token is fed per step, first the prompt and then the decoder's own choices. step is both
  // the position id and the number of cache slots already used, so it must rise by exactly one per
  // prediction.
  for (int step = 0;; ++step) {
    auto inputId = scalarInt32(feed, {1, 1});
    auto position = scalarInt32(step, {1, 1});
    // The static layout always spans the full cache and needs its future positions blocked. The
    // other layout grows with the step and covers just the positions reached, so it needs no
    // masked entries.
    auto selfMask = MultiArray::make({1, 1, 1, usesStaticSelfMask ? positions : step + 1}, cacheType);
    if (!inputId || !position || !selfMask)
      return fail(!inputId ? inputId.error() : !position ? position.error() : selfMask.error());
    if (usesStaticSelfMask)
      for (int p = step + 1; p < positions; ++p) selfMask->setValue(p, kMasked);
    DictionaryFeatureProvider in({{"input_id", FeatureValue(*inputId)},
                                  {"position_id", FeatureValue(*position)},
                                  {"encoder_hidden_states", FeatureValue(encoderHiddenStates)},
                                  {"cross_attention_mask", FeatureValue(*cross)},
                                  {"attention_mask", FeatureValue(*selfMask)}});
    for (int i = 0; i < layers; ++i) {
      in.set("k_cache_" + std::to_string(i), keys[static_cast<std::size_t>(i)]);
      in.set("v_cache_" + std::to_string(i), values[static_cast<std::size_t>(i)]);
    }
    auto out = decoder.predict(in);
    if (!out) return fail(out.error());
    const MultiArray* logits = out->multiArray("logits");
    if (logits == nullptr) return fail(cohereError(CohereAsrError::decodingFailed, "Decoder output missing 'logits'"));
    std::vector<float> scores = floatValues(*logits);
    applyRepetitionPenalty(scores, history, repetitionPenalty);
    applyNoRepeatNgram(scores, history, noRepeatNgram);
    // Greedy choice: the index in the flattened logits is taken as the token id, so the output
    // must hold scores for one position only. Equal scores resolve to the lowest id.
    const auto choice = static_cast<std::int64_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    history.push_back(feed);
    // Choices made while the prompt is still being fed are discarded. The end token is not stored,
    // and because it is tested before the length limit, a run that ends on its last allowed step
    // is not reported as cut.
    if (step >= promptLength - 1) {
      if (choice == CohereAsrConfig::SpecialTokens::eosToken) return g;
      g.tokens.push_back(choice);
    }
    for (int i = 0; i < layers; ++i) {
      const MultiArray* k = out->multiArray("k_cache_" + std::to_string(i) + "_out");
      const MultiArray* v = out->multiArray("v_cache_" + std::to_string(i) + "_out");
      if (k == nullptr || v == nullptr)
        return fail(
            cohereError(CohereAsrError::decodingFailed, "Missing updated cache for layer " + std::to_string(i)));
      // The updated caches must replace the old ones before the next prediction, which reads them
      // as its inputs. The pointers k and v come from out, which lives for this iteration only.
      keys[static_cast<std::size_t>(i)] = *k;
      values[static_cast<std::size_t>(i)] = *v;
    }
    if (step + 1 == maxLen) {
      // When the budget reaches the cache size or beyond, the cache is the limit reported.
      // decodeWindow reacts to that by splitting the audio, while a budget stop is simply marked
      // as truncated.
      g.stop = maxLen == positions ? Generation::Stop::cacheFull : Generation::Stop::budget;
      return g;
    }
    feed = step + 1 < promptLength ? prompt[static_cast<std::size_t>(step + 1)] : choice;
  }
}

// ---- transcription ----

Result<CoherePipeline::Window> CoherePipeline::decodeWindow(std::span<const float> audio, const LoadedModels& models,
                                                            CohereAsrConfig::Language language, int maxNewTokens,
                                                            float repetitionPenalty, int noRepeatNgram) const {
  const auto mel = m_mel->compute(audio);
  auto padded = CohereMelSpectrogram::padOrTruncate(mel.mel, mel.validFrames, kMelFrames);
  // Audio shorter than one hop has no valid frame and is refused before any model runs.
  if (padded.featureLength < 1)
    return fail(cohereError(CohereAsrError::invalidInput, "Audio too short to extract mel features"));
  Window w;
  auto t1 = Clock::now();
  auto encoded = runEncoder(padded.mel, padded.featureLength, *models.encoder);
  w.encoderSeconds = since(t1);
  if (!encoded) return fail(encoded.error());
  auto t3 = Clock::now();
  auto generated = generateTokens(encoded->first, encoded->second, language, maxNewTokens, noRepeatNgram,
                                  *models.decoder, usesStaticSelfMask(models.decoderVariant), repetitionPenalty);
  w.decoderSeconds = since(t3);
  if (!generated) return fail(generated.error());
  w.tokens = std::move(generated->tokens);
  if (generated->stop == Generation::Stop::budget) w.truncated = true;
  // Only a full cache goes on to the split. An end token or a used-up budget returns the window as
  // it is.
  if (generated->stop != Generation::Stop::cacheFull) return w;

  // The speech needs more tokens than the cache holds: decode the two halves on their own.
  if (audio.size() < 2 * static_cast<std::size_t>(minimumSplitSamples)) {
    logger().warning("Cohere window of " + std::to_string(audio.size()) +
                     " samples filled the decoder cache; its text is cut");
    w.truncated = true;
    return w;
  }
  const std::size_t split = quietSplitPoint(audio);
  logger().info("Cohere window of " + std::to_string(audio.size()) +
                " samples filled the decoder cache; decoding it in two parts at sample " + std::to_string(split));
  // The tokens of the attempt that filled the cache are dropped, since both parts are decoded
  // afresh, but its model times are carried over so the totals show the work really done.
  Window joined{{}, w.encoderSeconds, w.decoderSeconds, false};
  // The two parts meet at the split without overlap, so their tokens are concatenated directly and
  // need no mergeTokens.
  for (auto part : {audio.first(split), audio.subspan(split)}) {
    // The second part gets what the first left of the budget: with 300 allowed and 180 produced,
    // 120 remain. The recursion ends because each part is shorter than its parent and audio below
    // twice minimumSplitSamples is not split again.
    auto r = decodeWindow(part, models, language, maxNewTokens - static_cast<int>(joined.tokens.size()),
                          repetitionPenalty, noRepeatNgram);
    if (!r) return fail(r.error());
    joined.tokens.insert(joined.tokens.end(), r->tokens.begin(), r->tokens.end());
    joined.encoderSeconds += r->encoderSeconds;
    joined.decoderSeconds += r->decoderSeconds;
    joined.truncated = joined.truncated || r->truncated;
  }
  return joined;
}

Result<CoherePipeline::TranscriptionResult> CoherePipeline::transcribe(std::span<const float> audio,
                                                                       const LoadedModels& models,
                                                                       CohereAsrConfig::Language language,
                                                                       int maxNewTokens, float repetitionPenalty,
                                                                       int noRepeatNgram) {
  // Held until the result is complete, including the chunked path, so runs on one pipeline follow
  // one another. chunked and decodeWindow must not take this lock themselves.
  std::lock_guard lock(m_lock);
  // Audio past one window is transcribed in chunks rather than dropped unseen.
  if (audio.size() > static_cast<std::size_t>(CohereAsrConfig::maxSamples)) {
    logger().warning("Cohere audio of " + std::to_string(audio.size()) +
                     " samples is longer than one 35 s window; transcribing it in chunks");
    return chunked(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
  }
  // Started after the lock is taken, so totalSeconds leaves out time spent waiting for another
  // run.
  const auto t0 = Clock::now();
  auto w = decodeWindow(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
  if (!w) return fail(w.error());
  TranscriptionResult r;
  // The text has to be built first, because the next line moves the tokens away.
  r.text = detokenize(w->tokens, models.vocabulary);
  r.tokenIds = std::move(w->tokens);
  r.encoderSeconds = w->encoderSeconds;
  r.decoderSeconds = w->decoderSeconds;
  r.truncated = w->truncated;
  r.totalSeconds = since(t0);
  return r;
}

Result<CoherePipeline::TranscriptionResult> CoherePipeline::transcribeLong(std::span<const float> audio,
                                                                           const LoadedModels& models,
                                                                           CohereAsrConfig::Language language,
                                                                           int maxNewTokens, float repetitionPenalty,
                                                                           int noRepeatNgram) {
  // transcribe takes m_lock itself, so this call has to come before the lock below; holding it
  // already would lock the same mutex twice.
  if (audio.size() <= static_cast<std::size_t>(CohereAsrConfig::maxSamples))
    return transcribe(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
  std::lock_guard lock(m_lock);
  return chunked(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
}

// Decodes fixed-size windows in order and merges their tokens; the caller must hold m_lock.
// maxNewTokens applies to each chunk separately, not to the whole recording. If one chunk fails,
// the whole call fails and the earlier chunks' tokens are lost.
Result<CoherePipeline::TranscriptionResult> CoherePipeline::chunked(std::span<const float> audio,
                                                                    const LoadedModels& models,
                                                                    CohereAsrConfig::Language language,
                                                                    int maxNewTokens, float repetitionPenalty,
                                                                    int noRepeatNgram) {
  const auto t0 = Clock::now();
  TranscriptionResult r;
  const std::size_t n = audio.size();
  for (std::size_t start = 0;; start += kChunkHop) {
    const std::size_t end = std::min(n, start + static_cast<std::size_t>(CohereAsrConfig::maxSamples));
    auto w = decodeWindow(audio.subspan(start, end - start), models, language, maxNewTokens, repetitionPenalty,
                          noRepeatNgram);
    if (!w) return fail(w.error());
    // Compares up to 32 ids on each side and needs a run of at least 4 before the repeated part is
    // dropped. For the first chunk the list is still empty and the window's tokens are taken
    // unchanged.
    r.tokenIds = mergeTokens(r.tokenIds, w->tokens, 32, 4);
    r.encoderSeconds += w->encoderSeconds;
    r.decoderSeconds += w->decoderSeconds;
    r.truncated = r.truncated || w->truncated;
    // Stops once a window reaches the end of the audio, which avoids a last chunk made only of
    // samples already decoded. With windows of 560000 samples, 1000000 samples need starts at 0
    // and 480000 only.
    if (start + static_cast<std::size_t>(CohereAsrConfig::maxSamples) >= n) break;
  }
  // Text is made once from the merged ids, so byte pieces of one character that fall on either
  // side of a chunk border are still decoded together.
  r.text = detokenize(r.tokenIds, models.vocabulary);
  r.totalSeconds = since(t0);
  return r;
}

}  // namespace sonvexa::asr
