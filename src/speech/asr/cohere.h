/*
 * Declares speech-to-text built on an encoder and a decoder model: the fixed model dimensions, a
 * log-mel feature extractor and the pipeline that joins them. Audio samples become mel rows,
 * runEncoder turns those into hidden states, generateTokens draws token ids from these, and
 * detokenize maps the ids to text through the vocabulary. The models are loaded first and handed
 * to each transcription call by reference. The pipeline itself holds just the shared extractor and
 * a mutex.
 */
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"

namespace sonvexa::asr {

struct CohereAsrConfig {
  static constexpr int sampleRate = 16000;
  static constexpr float maxAudioSeconds = 35.0f;
  // Equals sampleRate times maxAudioSeconds (16000 * 35 = 560000). It is written out by hand, so a
  // change to either factor must be repeated here.
  static constexpr int maxSamples = 560000;
  static constexpr float chunkOverlapSeconds = 5.0f;
  // Gives 35 - 5 = 30 s. Windows of full length that start this far apart share 5 s, or 80000
  // samples, of audio.
  static constexpr float chunkHopSeconds() { return maxAudioSeconds - chunkOverlapSeconds; }
  static constexpr int vocabSize = 16384;
  static constexpr int encoderHiddenSize = 1280;
  static constexpr int decoderHiddenSize = 1024;
  static constexpr int numEncoderLayers = 48;
  static constexpr int numDecoderLayers = 8;
  static constexpr int numDecoderHeads = 8;
  // Matches decoderHiddenSize divided by numDecoderHeads: 1024 / 8 = 128. The three values have to
  // change together.
  static constexpr int headDim = 128;
  static constexpr int maxSeqLen = 108;
  // The same number as MelSpec::nMels below. The two are separate constants, so keep them equal.
  static constexpr int numMelBins = 128;

  struct MelSpec {
    // The smallest power of two that holds the 400-sample window of cohereDefaults(); 256 would be
    // too short.
    static constexpr int nFFT = 512;
    // At 16000 samples per second a hop of 160 samples is 10 ms, so 35 s of audio spans 3500 hops.
    static constexpr int hopLength = 160;
    static constexpr int nMels = 128;
    static constexpr float fMin = 0.0f;
    // Half of sampleRate, the highest frequency that 16 kHz audio can carry.
    static constexpr float fMax = 8000.0f;
    static constexpr float preemphasis = 0.97f;
  };

  struct SpecialTokens {
    static constexpr int unkToken = 0, noSpeechToken = 1, padToken = 2, eosToken = 3, startToken = 4, pnc = 5,
                         startOfContext = 7, noitn = 9, notimestamp = 11, nodiarize = 13, emoUndefined = 16,
                         wordBoundary = 13764;
  };

  // The array returned by allLanguages() has a fixed size of 14, the number of enumerators here,
  // so adding a language means changing that type as well.
  enum class Language {
    english,
    french,
    german,
    spanish,
    italian,
    portuguese,
    dutch,
    polish,
    greek,
    arabic,
    japanese,
    chinese,
    vietnamese,
    korean
  };
  static const std::array<Language, 14>& allLanguages();
  static std::string_view rawValue(Language l);
  static std::string_view englishName(Language l);
  static int tokenId(Language l);
  // Exact two-letter code; anything else gives no language.
  static std::optional<Language> languageFromRawValue(std::string_view raw);
  // The ten ids the decoder is forced through before it writes text.
  static std::vector<std::int32_t> promptSequence(Language l);
};

enum class CohereAsrError { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };
// "Model not found: ", "Encoding failed: ", "Decoding failed: ", "Invalid input: " or
// "Generation failed: " followed by the message.
Error cohereError(CohereAsrError code, const std::string& message);

// Normalised log-mel features of the Cohere encoder.
class CohereMelSpectrogram {
 public:
  struct Config {
    int sampleRate;
    int winLength;
    int hopLength;
    int nMels;
    float fMin;
    float fMax;
    float preemph;
    float magPower;
    float logZeroGuard;
    float cmvnEpsilon;
  };
  // Rows are mel bins and columns are frames, so a frame is read across the rows as
  // mel[bin][frame]. padOrTruncate takes the same layout, with the valid frame count passed beside
  // it.
  struct Output {
    std::vector<std::vector<float>> mel;  // nMels rows, one value per frame
    int validFrames = 0;
  };
  struct Padded {
    std::vector<std::vector<float>> mel;
    int featureLength = 0;
  };

  // A window below 2 samples or a hop below 1 is refused: the FFT and the frame count need them.
  static Result<std::unique_ptr<CohereMelSpectrogram>> make(const Config& config);
  // The Cohere models' values (400-sample window, magnitude squared, guard 2^-24, epsilon 1e-5).
  static Config cohereDefaults();

  // The reference points into this object and is valid only while the object lives; the same holds
  // for melFilter().
  const Config& config() const { return m_config; }
  int nFFT() const { return m_nFFT; }
  const std::vector<std::vector<float>>& melFilter() const { return m_melFilter; }
  Output compute(std::span<const float> audio) const;
  int validFrameCount(std::int64_t samples) const;
  // Takes the rows by value, so a caller that no longer needs them can move them in and spare a
  // copy.
  static Padded padOrTruncate(std::vector<std::vector<float>> mel, int validFrames, int fixedFrames);
  static std::vector<std::vector<float>> makeMelFilterbank(int sampleRate, int nFFT, int nMels, float fMin, float fMax);

 private:
  // Private so that outside code has to go through make(), where the window and hop limits are
  // enforced.
  explicit CohereMelSpectrogram(const Config& config);
  Config m_config;
  int m_nFFT = 1;
  std::vector<float> m_paddedWindow;
  std::vector<std::vector<float>> m_melFilter;
};

class CoherePipeline {
 public:
  enum class DecoderVariant { v2, v1 };
  static std::string_view compiledFileName(DecoderVariant v);
  // True for v2 alone. generateTokens receives this as a plain bool beside the decoder, so the
  // flag must come from the variant that the decoder was loaded as.
  static bool usesStaticSelfMask(DecoderVariant v) { return v == DecoderVariant::v2; }
  // Whatever is not v2 is reported as "v1", so a third variant would need its own case here and in
  // usesStaticSelfMask.
  static std::string_view variantName(DecoderVariant v) { return v == DecoderVariant::v2 ? "v2" : "v1"; }

  // Copying this shares the two models but duplicates the whole vocabulary map, which is a reason
  // to pass it by reference. decoderVariant has to describe the model held in decoder.
  struct LoadedModels {
    std::shared_ptr<const Model> encoder;
    std::shared_ptr<const Model> decoder;
    std::map<std::int64_t, std::string> vocabulary;
    DecoderVariant decoderVariant = DecoderVariant::v2;
  };

  struct TranscriptionResult {
    std::string text;
    std::vector<std::int64_t> tokenIds;
    double encoderSeconds = 0;
    double decoderSeconds = 0;
    double totalSeconds = 0;
    // Speech was left out: the token budget ran out before the end token, or a stretch too
    // short to split again still filled the decoder cache.
    bool truncated = false;
  };

  // Tokens of one decoding run and how it stopped.
  struct Generation {
    std::vector<std::int64_t> tokens;
    enum class Stop { endToken, budget, cacheFull } stop = Stop::endToken;
  };

  static Result<LoadedModels> loadModels(const std::filesystem::path& encoderDir,
                                         const std::filesystem::path& decoderDir, const std::filesystem::path& vocabDir,
                                         DecoderVariant variant, ComputeUnits computeUnits);
  // The map is keyed by token id, so ids may have gaps and need not start at zero.
  static Result<std::map<std::int64_t, std::string>> loadVocabulary(const std::filesystem::path& vocabDir);
  static std::string detokenize(const std::vector<std::int64_t>& ids,
                                const std::map<std::int64_t, std::string>& vocabulary);
  // The optional keeps a piece that stands for byte 0 apart from a piece that stands for no byte
  // at all.
  static std::optional<std::uint8_t> byteValue(std::string_view piece);
  static int encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames);
  // Changes scores in place, as does applyNoRepeatNgram, so the caller's vector holds the adjusted
  // values afterwards.
  static void applyRepetitionPenalty(std::vector<float>& scores, const std::vector<std::int64_t>& history,
                                     float penalty);
  static void applyNoRepeatNgram(std::vector<float>& scores, const std::vector<std::int64_t>& history, int size);
  // Both inputs are left untouched and the joined sequence is returned as a new vector.
  static std::vector<std::int64_t> mergeTokens(const std::vector<std::int64_t>& existing,
                                               const std::vector<std::int64_t>& incoming, std::size_t maxOverlap,
                                               std::size_t minOverlap);

  // The extractor is shared and const, so several pipelines can use one instance with its window
  // and filterbank.
  explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel) : m_mel(std::move(mel)) {}

  // Up to 35 s in one window; longer audio goes through the chunked path rather than being cut.
  Result<TranscriptionResult> transcribe(std::span<const float> audio, const LoadedModels& models,
                                         CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                         int noRepeatNgram);
  Result<TranscriptionResult> transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                             CohereAsrConfig::Language language, int maxNewTokens,
                                             float repetitionPenalty, int noRepeatNgram);

  Result<std::pair<MultiArray, int>> runEncoder(const std::vector<std::vector<float>>& features, int featureLength,
                                                const Model& encoder) const;
  Result<Generation> generateTokens(const MultiArray& encoderHiddenStates, int encoderValidFrames,
                                    CohereAsrConfig::Language language, int maxNewTokens, int noRepeatNgram,
                                    const Model& decoder, bool usesStaticSelfMask, float repetitionPenalty) const;

  // Shortest stretch that is split again when its tokens fill the decoder cache.
  static constexpr int minimumSplitSamples = 32000;

 private:
  // The outcome of one decoded stretch, kept as token ids without text. Its timings and truncated
  // flag have the same form as those in TranscriptionResult.
  struct Window {
    std::vector<std::int64_t> tokens;
    double encoderSeconds = 0, decoderSeconds = 0;
    bool truncated = false;
  };
  // Being const, this cannot lock m_lock, which is not mutable. The same goes for runEncoder and
  // generateTokens, so any locking belongs in the non-const methods that lead to them.
  Result<Window> decodeWindow(std::span<const float> audio, const LoadedModels& models,
                              CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                              int noRepeatNgram) const;
  Result<TranscriptionResult> chunked(std::span<const float> audio, const LoadedModels& models,
                                      CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                      int noRepeatNgram);

  std::shared_ptr<const CohereMelSpectrogram> m_mel;
  // A std::mutex is not recursive: a method that holds it must not call another that locks it
  // again. It also makes the pipeline neither copyable nor movable.
  std::mutex m_lock;
};

}  // namespace sonvexa::asr
