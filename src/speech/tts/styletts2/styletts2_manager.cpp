/*
 * Brings the StyleTTS2 engine up, runs speech requests through it and takes it down again.
 * initialize() builds the model store, phonemizer, mel extractor and synthesizer and publishes
 * them together under the lock. A text request turns into phonemes, then pieces, then symbol ids,
 * which go to the synthesizer with the mel of the reference recording; the other entry points join
 * that path further along. Calls copy the shared pointers they need and work without the lock, and
 * report notInitialized when a pointer is absent.
 */
#include "speech/tts/styletts2/styletts2_manager.h"

#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_converter.h"
#include "speech/tts/frontend/g2p_models.h"
#include "speech/tts/frontend/lexicon_cache.h"
#include "speech/tts/frontend/text_chunker.h"
#include "speech/tts/styletts2/styletts2_resource_downloader.h"

namespace sonvexa::tts {

namespace {

namespace fs = std::filesystem;

// Built on first use; the language makes that initialisation thread-safe.
const AppLogger& logger() {
  static const AppLogger log("StyleTTS2Manager");
  return log;
}

}  // namespace

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, ComputeUnits computeUnits, Services services)
    : m_directory(std::move(directory)), m_computeUnits(computeUnits), m_services(std::move(services)) {
  // initialize() calls this function directly, and an empty std::function would throw. The loader
  // and wordG2P are passed on as given.
  if (!m_services.ensureWordModel)
    m_services.ensureWordModel = [] { return G2PModel::shared().ensureModelsAvailable(); };
}

Result<std::unique_ptr<StyleTTS2Manager>> StyleTTS2Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                              ComputeUnits computeUnits,
                                                                              Services services) {
  auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits, std::move(services));
  // On failure the manager is destroyed here with whatever it had loaded, and the caller gets just
  // the error.
  if (auto r = manager->initialize(); !r) return fail(r.error());
  return manager;
}

bool StyleTTS2Manager::isAvailable() const {
  std::lock_guard guard(m_lock);
  // The synthesizer is the readiness mark because it is published only in the last step. The store
  // would not do, since it appears while initialize() is still running.
  return m_components.synthesizer != nullptr;
}

// Copying all the pointers under one lock gives a call components of the same initialisation and
// keeps them alive until the call ends.
StyleTTS2Manager::Components StyleTTS2Manager::snapshot() const {
  std::lock_guard guard(m_lock);
  return m_components;
}

std::shared_ptr<const StyleTTS2Synthesizer> StyleTTS2Manager::currentSynthesizer() const {
  std::lock_guard guard(m_lock);
  return m_components.synthesizer;
}

Result<void> StyleTTS2Manager::initialize() {
  if (isAvailable()) return {};
  logger().info(
      "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, the BART G2P model for OOV. Pass IPA "
      "directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
  auto store = std::make_shared<StyleTTS2ModelStore>(m_directory, m_computeUnits, m_services.loader);
  // Models are loaded without holding the lock, so other threads can still ask isAvailable() and
  // get false meanwhile.
  if (auto r = store->loadIfNeeded(); !r) return r;
  {
    // The store is published early so that cleanup() can unload the models if a later step fails.
    // The manager still counts as not ready, and a repeated initialize() builds a fresh store in
    // its place.
    std::lock_guard guard(m_lock);
    m_components.store = store;
  }
  // A failure in any of these three preparations ends the call, whereas a lexicon that is present
  // but can't be read is tolerated further down.
  if (auto r = StyleTTS2ResourceDownloader::ensureG2PAssets(m_directory); !r) return r;
  auto lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache();
  if (!lexiconFolder) return fail(lexiconFolder.error());
  if (auto r = m_services.ensureWordModel(); !r) return r;

  std::set<std::string> allowed;
  // Collects the symbols the text cleaner has ids for, so the lexicon is loaded against the same
  // alphabet that encode() uses later.
  for (const auto& [symbol, id] : StyleTTS2TextCleaner::dictionary()) allowed.insert(symbol);
  LexiconAssetCache cache;
  StyleTTS2Phonemizer::Lexicon words, caseSensitive;
  if (auto loaded = cache.ensureLoaded(*lexiconFolder, allowed); loaded) {
    auto maps = cache.lexicons();
    words = std::move(maps.word);
    caseSensitive = std::move(maps.caseSensitive);
    logger().info("Loaded Misaki lexicon cache: " + std::to_string(words.size()) + " lower entries, " +
                  std::to_string(caseSensitive.size()) + " case-sensitive entries");
  } else {
    // Both maps stay empty here and initialisation goes on, leaving pronunciation to the word
    // model.
    logger().warning("Lexicon cache load failed (" + loaded.error().message + "); falling back to G2P-only path");
  }

  // wordG2P is copied, not moved, because m_services must still hold it if initialize() runs again
  // after cleanup().
  auto phonemizer =
      std::make_shared<const StyleTTS2Phonemizer>(std::move(words), std::move(caseSensitive), m_services.wordG2P);
  namespace K = StyleTTS2Constants;
  auto mel = std::make_shared<const StyleTTS2MelExtractor>(K::melNFFT, K::melWinLength, K::melHopLength, K::melNMels,
                                                           K::melFilterSampleRate, K::melLogMean, K::melLogStd,
                                                           K::melLogEpsilon);
  auto synthesizer = std::make_shared<const StyleTTS2Synthesizer>(store);
  {
    std::lock_guard guard(m_lock);
    // One assignment under the lock, so no reader sees a synthesizer without its phonemizer or
    // extractor.
    m_components = {store, std::move(phonemizer), std::move(mel), std::move(synthesizer)};
  }
  logger().info("StyleTTS2 ready (compute units: " + std::string(sonvexa::computeUnitsName(m_computeUnits)) + ")");
  return {};
}

// Brings the recording to 24 kHz mono float, the rate the engine works at, before taking its mel.
// The extractor is passed in so that the caller's own reference is used and no lock is needed. A
// conversion failure is reported as unsupportedReferenceAudio with the converter's text.
Result<StyleTTS2Manager::ReferenceMel> StyleTTS2Manager::readReference(const fs::path& file,
                                                                       const StyleTTS2MelExtractor& extractor) const {
  AudioFormat format;
  format.sampleRate = StyleTTS2Constants::sampleRate;
  format.channelCount = 1;
  format.commonFormat = AudioFormat::CommonFormat::Float32;
  format.interleaved = false;
  auto samples = AudioConverter(format, false).resampleAudioFile(file);
  if (!samples) return fail(StyleTTS2Errors::unsupportedReferenceAudio(samples.error().message));
  auto mel = extractor.compute(*samples);
  return ReferenceMel{std::move(mel.mel), mel.frames};
}

Result<StyleTTS2Manager::ReferenceMel> StyleTTS2Manager::referenceMel(const fs::path& from) const {
  const auto extractor = snapshot().melExtractor;
  if (!extractor) return fail(StyleTTS2Errors::notInitialized());
  return readReference(from, *extractor);
}

namespace {
// Separates the speaking paths, which need at least one frame, from referenceMel(), which returns
// an empty result as it is. The message names only the file, not its folder.
Result<void> requireFrames(const StyleTTS2Manager::ReferenceMel& mel, const fs::path& file) {
  if (mel.frames > 0) return {};
  return fail(StyleTTS2Errors::unsupportedReferenceAudio("reference audio at " + file.filename().string() +
                                                         " yielded 0 mel frames"));
}
}  // namespace

// Shared tail of the single-pass requests. Extractor and synthesizer come from one snapshot, and
// readiness is tested before the recording is read, so an unready manager fails without touching
// the file.
Result<std::vector<float>> StyleTTS2Manager::synthesizeEncoded(const std::vector<int32_t>& ids,
                                                               const fs::path& reference, float alpha, float beta,
                                                               uint64_t seed) const {
  const auto components = snapshot();
  if (!components.melExtractor || !components.synthesizer) return fail(StyleTTS2Errors::notInitialized());
  auto mel = readReference(reference, *components.melExtractor);
  if (!mel) return fail(mel.error());
  if (auto r = requireFrames(*mel, reference); !r) return fail(r.error());
  return components.synthesizer->synthesize(ids, mel->mel, mel->frames, alpha, beta, seed);
}

Result<std::vector<float>> StyleTTS2Manager::synthesize(std::string_view text, const fs::path& referenceAudio,
                                                        float alpha, float beta, uint64_t noiseSeed) const {
  const auto phonemizer = snapshot().phonemizer;
  if (!phonemizer) return fail(StyleTTS2Errors::notInitialized());
  auto phonemes = phonemizer->phonemize(text);
  if (!phonemes) return fail(phonemes.error());
  // The limit is 255 so that a full piece and its leading pad still fit the 256 bucket.
  const auto pieces = TtsTextChunker::chunk(*phonemes, static_cast<size_t>(StyleTTS2Constants::maxPhonemeChunkChars),
                                            TtsTextChunker::breakCharacters());
  // One piece: the whole string as the phonemizer gave it, not the trimmed piece.
  if (pieces.size() < 2)
    return synthesizeEncoded(StyleTTS2TextCleaner::encode(*phonemes, true), referenceAudio, alpha, beta, noiseSeed);

  const auto extractor = snapshot().melExtractor;
  if (!extractor) return fail(StyleTTS2Errors::notInitialized());
  // The recording is read once, ahead of the loop, so every piece is spoken from the same mel and
  // the file isn't decoded again.
  auto mel = readReference(referenceAudio, *extractor);
  if (!mel) return fail(mel.error());
  if (auto r = requireFrames(*mel, referenceAudio); !r) return fail(r.error());
  std::vector<float> joined;
  for (const auto& piece : pieces) {
    // Read for each piece: a clean-up while earlier pieces ran ends the call.
    const auto synthesizer = currentSynthesizer();
    if (!synthesizer) return fail(StyleTTS2Errors::notInitialized());
    auto samples = synthesizer->synthesize(StyleTTS2TextCleaner::encode(piece, true), mel->mel, mel->frames, alpha,
                                           beta, noiseSeed);
    // The first failing piece ends the request, and the samples already joined are dropped with
    // it.
    if (!samples) return fail(samples.error());
    // Pieces are placed end to end, with no pause or cross-fade added here.
    joined.insert(joined.end(), samples->begin(), samples->end());
  }
  return joined;
}

Result<std::vector<float>> StyleTTS2Manager::synthesizeIpa(std::string_view ipa, const fs::path& referenceAudio,
                                                           float alpha, float beta, uint64_t noiseSeed) const {
  // Needs no phonemizer, and the string is not split into pieces as text is.
  return synthesizeEncoded(StyleTTS2TextCleaner::encode(ipa, true), referenceAudio, alpha, beta, noiseSeed);
}

Result<std::vector<float>> StyleTTS2Manager::synthesize(const std::vector<int32_t>& tokenIds,
                                                        const fs::path& referenceAudio, float alpha, float beta,
                                                        uint64_t noiseSeed) const {
  // The ids are used as given, without the encode() step of the text and IPA paths.
  return synthesizeEncoded(tokenIds, referenceAudio, alpha, beta, noiseSeed);
}

// Needs only the synthesizer, which suits a caller that got its mel from referenceMel() and speaks
// many times with one voice. The values must keep that layout, one row per mel band.
// requireFrames() is not applied on this path.
Result<std::vector<float>> StyleTTS2Manager::synthesize(const std::vector<int32_t>& tokenIds,
                                                        const std::vector<float>& referenceMel, int referenceMelFrames,
                                                        float alpha, float beta, uint64_t noiseSeed) const {
  const auto synthesizer = currentSynthesizer();
  if (!synthesizer) return fail(StyleTTS2Errors::notInitialized());
  return synthesizer->synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed);
}

void StyleTTS2Manager::cleanup() {
  std::shared_ptr<StyleTTS2ModelStore> store;
  {
    std::lock_guard guard(m_lock);
    // The store is taken out under the lock but unloaded after it is released, so a slow unload
    // doesn't block other threads. Requests that start in between already get notInitialized. A
    // second cleanup() finds no store and does nothing.
    store = std::move(m_components.store);
    m_components = {};
  }
  if (store) store->unload();
}

}  // namespace sonvexa::tts
