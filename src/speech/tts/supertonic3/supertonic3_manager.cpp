/*
 * Holds a ready synthesizer together with its model store and uses it to turn text into audio,
 * chunk by chunk. initialize builds both and publishes them together under m_mutex, synthesize
 * works on a copy taken under that lock, and cleanup drops both. A second mutex guards the noise
 * generator and is held for the whole chunk loop, so concurrent calls produce their audio one
 * after another. Before initialize has succeeded, or after cleanup, synthesize fails with
 * notInitialized.
 */
#include "speech/tts/supertonic3/supertonic3_manager.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "speech/tts/supertonic3/supertonic3_constants.h"

namespace sonvexa::tts {

namespace fs = std::filesystem;

namespace {

// Fails with the reason when the file is not a JSON array of signed 64-bit integers.
Result<std::vector<int64_t>> readIndexer(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(Supertonic3Errors::unicodeIndexerLoadFailed("cannot read " + file.string()));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // With the last argument false, a syntax error gives a discarded value instead of an exception,
  // so it can be returned as a normal failure.
  const nlohmann::json root = nlohmann::json::parse(bytes.str(), nullptr, false);
  if (root.is_discarded()) return fail(Supertonic3Errors::unicodeIndexerLoadFailed("not valid JSON"));
  if (!root.is_array()) return fail(Supertonic3Errors::unicodeIndexerLoadFailed("not a JSON array"));
  std::vector<int64_t> indexer;
  indexer.reserve(root.size());
  for (const auto& v : root) {
    // The integer test is true for signed and unsigned values alike, so numbers above INT64_MAX
    // need their own check; converting them would change their value. An entry such as 3.0 is a
    // float and is refused. The number of entries read so far doubles as the index of the bad one.
    if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)))
      return fail(Supertonic3Errors::unicodeIndexerLoadFailed("entry " + std::to_string(indexer.size()) +
                                                              " is not a 64-bit integer"));
    indexer.push_back(v.get<int64_t>());
  }
  return indexer;
}

}  // namespace

// m_random must stay declared after m_options in the class: members are initialised in declaration
// order, and the seed is read from the member because the parameter has been moved from by then.
Supertonic3Manager::Supertonic3Manager(std::optional<fs::path> directory, ComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator, Options options)
    : m_directory(std::move(directory)),
      m_computeUnits(computeUnits),
      m_vectorEstimator(vectorEstimator),
      m_options(std::move(options)),
      m_random(m_options.seed ? Supertonic3Random(*m_options.seed) : Supertonic3Random::fromSystem()) {}

// Callers get a manager only when it is ready; if initialize fails, the new manager is destroyed
// and the error returned.
Result<std::unique_ptr<Supertonic3Manager>> Supertonic3Manager::downloadAndCreate(
    std::optional<fs::path> cacheDirectory, ComputeUnits computeUnits, Supertonic3VectorEstimator vectorEstimator,
    Options options) {
  auto manager = std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator,
                                                      std::move(options));
  if (auto ready = manager->initialize(); !ready) return fail(ready.error());
  return manager;
}

Result<void> Supertonic3Manager::initialize() {
  {
    std::lock_guard lock(m_mutex);
    // The presence of a synthesizer is the ready flag, the same one isAvailable reports.
    if (m_synthesizer) return {};
  }
  // Downloading and loading run outside the lock, so other calls are answered meanwhile; of two
  // initialisations that overlap, the one that finishes last stays.
  auto store = std::make_shared<Supertonic3ModelStore>(m_directory, m_computeUnits, m_vectorEstimator, m_options.loader,
                                                       m_options.fetcher);
  if (auto loaded = store->loadIfNeeded(); !loaded) return loaded;
  auto folder = store->repoDir();
  if (!folder) return fail(Supertonic3Errors::notInitialized());
  // The indexer is read only after loading has succeeded, from the folder the store then reports.
  // A failure up to here leaves the members untouched, so initialize can be called again.
  auto indexer = readIndexer(*folder / "unicode_indexer.json");
  if (!indexer) return fail(indexer.error());
  {
    std::lock_guard lock(m_mutex);
    m_store = store;
    m_synthesizer = Supertonic3Synthesizer{AppLogger("Supertonic3Synthesizer"), store,
                                           Supertonic3UnicodeProcessor{std::move(*indexer)}};
  }
  m_logger.info("Supertonic-3 ready (compute units: " + std::string(sonvexa::computeUnitsName(m_computeUnits)) + ")");
  return {};
}

bool Supertonic3Manager::isAvailable() const {
  std::lock_guard lock(m_mutex);
  return m_synthesizer.has_value();
}

std::shared_ptr<Supertonic3ModelStore> Supertonic3Manager::store() const {
  std::lock_guard lock(m_mutex);
  return m_store;
}

void Supertonic3Manager::reseed(uint64_t seed) {
  // This lock is held during a synthesis, so a reseed waits for the running text to end and cannot
  // change the noise between its chunks.
  std::lock_guard lock(m_randomMutex);
  m_random = Supertonic3Random(seed);
}

Result<Supertonic3Manager::Synthesis> Supertonic3Manager::synthesize(const std::string& text,
                                                                     const std::string& language,
                                                                     const Supertonic3VoiceStyle& style, int totalSteps,
                                                                     float speed, float silenceDuration) {
  std::optional<Supertonic3Synthesizer> synthesizer;
  {
    // A copy sharing the store: a cleanup() meanwhile makes the next model fetch fail.
    std::lock_guard lock(m_mutex);
    synthesizer = m_synthesizer;
  }
  if (!synthesizer) return fail(Supertonic3Errors::notInitialized());
  if (totalSteps < 0)
    return fail(
        Supertonic3Errors::invalidArgument("totalSteps must be zero or more, got " + std::to_string(totalSteps)));
  const bool cjk = Supertonic3Constants::cjkLanguages().count(language) > 0;
  // Korean and Japanese get 57, any other code 70. Whether the language is supported is not tested
  // here.
  const int limit = cjk ? Supertonic3Constants::maxChunkLengthCJK : Supertonic3Constants::maxChunkLengthLatin;
  const auto chunks = Supertonic3TextChunker::chunk(text, limit);
  if (chunks.empty()) return fail(Supertonic3Errors::emptyText());

  // The rate comes from the loaded configuration, not from the constant, so the silence matches
  // the audio the models were configured for.
  const int64_t sampleRate = synthesizer->store->config().ae.sampleRate;
  const float silenceSamples = silenceDuration * static_cast<float>(sampleRate);
  // Not finite, or more than a minute of silence per join, has no sensible sample count.
  if (!std::isfinite(silenceSamples) || silenceSamples > 60.0f * static_cast<float>(sampleRate))
    return fail(Supertonic3Errors::invalidArgument("silenceDuration " + std::to_string(silenceDuration) +
                                                   " s has no valid sample count"));
  // The fraction is cut off: 0.05 s at 44100 Hz gives 2205 samples. A negative count is raised to
  // zero below, since as a size_t it would become huge.
  const int64_t silenceCount = static_cast<int64_t>(silenceSamples);
  const std::vector<float> silence(static_cast<size_t>(std::max<int64_t>(silenceCount, 0)), 0.0f);

  Synthesis out;
  std::lock_guard randomLock(m_randomMutex);
  for (size_t i = 0; i < chunks.size(); ++i) {
    // The generator carries on from chunk to chunk, so each chunk continues the noise sequence. If
    // a chunk fails, the audio gathered so far is dropped and only the error is returned.
    auto piece = synthesizer->synthesize(chunks[i], language, style, totalSteps, speed, m_random);
    if (!piece) return fail(piece.error());
    // The first chunk brings no silence, so three chunks get two gaps.
    if (i == 0) {
      out.samples = std::move(piece->samples);
      out.duration = piece->duration;
    } else {
      out.samples.insert(out.samples.end(), silence.begin(), silence.end());
      out.samples.insert(out.samples.end(), piece->samples.begin(), piece->samples.end());
      out.duration += piece->duration + silenceDuration;
    }
  }
  return out;
}

void Supertonic3Manager::cleanup() {
  std::lock_guard lock(m_mutex);
  // Unloading is explicit because a running synthesize may still share the store through its copy;
  // resetting the pointers alone would leave that store alive with its models. A later initialize
  // builds a new store.
  if (m_store) m_store->unload();
  m_store.reset();
  m_synthesizer.reset();
}

}  // namespace sonvexa::tts
