/*
 * Drives synthesis from text or phonemes to one list of samples. initialize sets up the model
 * store and synthesizer first and the phonemizer last. synthesize turns text into phonemes and
 * hands them to synthesizeIpa, which cuts them into chunks, maps each to ids with blanks between,
 * and joins the audio with silences. The mutex guards the shared pointers: a synthesis call copies
 * the one it needs under the lock and works without it, so that object stays alive even if cleanup
 * drops the manager's share.
 */
#include "speech/tts/inflect/inflect_manager.h"

#include <cmath>
#include <sstream>

#include "speech/tts/frontend/text_chunker.h"
#include "speech/tts/frontend/unicode_text.h"
#include "speech/tts/inflect/inflect_front_end.h"

namespace sonvexa::tts {

namespace fs = std::filesystem;

const std::vector<char32_t>& inflectSymbols() {
  static const std::vector<char32_t> symbols = [] {
    // A symbol's position becomes its token id, with "_" at 0, so the order of the parts and the
    // repeated apostrophe must stay; removing one entry would shift every id after it.
    std::vector<char32_t> out{U'_'};
    for (const std::string* part :
         {&StyleTTS2TextCleaner::punctuation(), &StyleTTS2TextCleaner::letters(), &StyleTTS2TextCleaner::ipaLetters()})
      for (char32_t c : text::scalars(*part)) out.push_back(c);
    return out;
  }();
  return symbols;
}

const std::map<char32_t, int32_t>& inflectSymbolIndex() {
  static const std::map<char32_t, int32_t> index = [] {
    std::map<char32_t, int32_t> out;
    const auto& symbols = inflectSymbols();
    for (size_t i = 0; i < symbols.size(); ++i) out[symbols[i]] = static_cast<int32_t>(i);
    return out;
  }();
  return index;
}

std::vector<int32_t> inflectTokenIds(std::string_view phonemes) {
  const auto& index = inflectSymbolIndex();
  std::vector<int32_t> out;
  for (char32_t c : text::scalars(phonemes))
    if (auto it = index.find(c); it != index.end()) out.push_back(it->second);
  return out;
}

std::vector<int32_t> intersperseBlank(const std::vector<int32_t>& ids) {
  // All places start as 0, the id of "_", and only the odd ones are filled: 5, 9 becomes 0, 5, 0,
  // 9, 0. An empty list gives a single 0.
  std::vector<int32_t> out(2 * ids.size() + 1, 0);
  for (size_t i = 0; i < ids.size(); ++i) out[2 * i + 1] = ids[i];
  return out;
}

int pauseSamples(std::string_view previousChunk) {
  // Trailing blanks go first, so "a, " is judged by its comma. At 24 kHz the question mark's 6720
  // samples last 280 ms and the fallback of 1920 lasts 80 ms.
  const std::u32string scalars = text::scalars(text::trimBlanks(previousChunk));
  if (scalars.empty()) return 1920;
  switch (scalars.back()) {
    case U'?': return 6720;
    case U'!': return 5760;
    case U'.': return 5280;
    case U';': return 3840;
    case U':': return 3120;
    case U',': return 2160;
    default: return 1920;
  }
}

namespace {

// A stream writes 0.5 as "0.5", where std::to_string would give "0.500000".
std::string formatFloat(float v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

}  // namespace

InflectManager::InflectManager(InflectVariant variant, std::optional<fs::path> directory, ComputeUnits computeUnits,
                               float noiseScale, float speed, Parts parts)
    : m_variant(variant),
      m_directory(std::move(directory)),
      m_computeUnits(computeUnits),
      m_noiseScale(noiseScale),
      m_speed(speed),
      m_parts(std::move(parts)) {
  // Only the front end gets its default here; the other parts are passed on as they are, even when
  // empty.
  if (!m_parts.frontEnd) m_parts.frontEnd = InflectFrontEnd::load;
}

Result<std::unique_ptr<InflectManager>> InflectManager::downloadAndCreate(InflectVariant variant,
                                                                          std::optional<fs::path> directory,
                                                                          ComputeUnits computeUnits, Parts parts) {
  auto manager =
      std::make_unique<InflectManager>(variant, std::move(directory), computeUnits, InflectConstants::defaultNoiseScale,
                                       InflectConstants::defaultSpeed, std::move(parts));
  // On failure the manager is destroyed with this scope, so the caller gets either one with its
  // models loaded or an error. A missing English front end does not count as failure.
  if (auto r = manager->initialize(); !r) return fail(r.error());
  return manager;
}

bool InflectManager::isAvailable() const {
  std::lock_guard lock(m_mutex);
  return m_synthesizer != nullptr;
}

std::set<std::string> InflectManager::allowedTokens() {
  std::set<std::string> out;
  // Taken from the same symbols as the id table, so lexicon entries made of these tokens lose
  // nothing in inflectTokenIds.
  for (char32_t c : inflectSymbols()) out.insert(text::utf8(c));
  return out;
}

Result<void> InflectManager::initialize() {
  {
    std::lock_guard lock(m_mutex);
    // A repeated call does no work, and so does not retry a front end that failed earlier; after
    // cleanup the pointer is null and everything is loaded again.
    if (m_synthesizer) return {};
  }
  // Loading runs unlocked: a download may take minutes and must not hold up other calls.
  auto store = std::make_shared<InflectModelStore>(m_variant, m_directory, m_computeUnits, m_parts.modelLoader,
                                                   m_parts.modelSource);
  if (auto r = store->loadIfNeeded(); !r) return r;
  {
    // The models are published before the front end is loaded, so phoneme input already works
    // while the lexicon is being fetched. Until m_phonemizer is set, text input answers
    // notInitialized.
    std::lock_guard lock(m_mutex);
    m_store = store;
    m_synthesizer = std::make_shared<const InflectSynthesizer>(store, m_variant);
  }

  auto lexicons = m_parts.frontEnd(m_directory, allowedTokens());
  std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
  if (lexicons) {
    // Counted now because the map is moved away before the log line is written.
    const size_t entries = lexicons->word.size();
    phonemizer = std::make_shared<const StyleTTS2Phonemizer>(std::move(lexicons->word),
                                                             std::move(lexicons->caseSensitive), m_parts.wordG2P);
    m_logger.info("Inflect " + std::string(InflectVariants::rawValue(m_variant)) + " ready \u2014 lexicon " +
                  std::to_string(entries) + " entries, compute " + std::string(computeUnitsName(m_computeUnits)));
  } else {
    const Error& e = lexicons.error();
    m_logger.warning("English frontend load failed (" + e.message + "); text synthesis unavailable, " +
                     "use synthesize(ipa:). Detail: " + (e.detail.empty() ? e.message : e.detail));
    // A phonemizer over two empty lexicons, not a null pointer: synthesize then passes its
    // initialization check and goes by what the phonemizer returns.
    phonemizer = std::make_shared<const StyleTTS2Phonemizer>(StyleTTS2Phonemizer::Lexicon{},
                                                             StyleTTS2Phonemizer::Lexicon{}, m_parts.wordG2P);
  }
  std::lock_guard lock(m_mutex);
  m_phonemizer = std::move(phonemizer);
  return {};
}

Result<std::vector<float>> InflectManager::synthesize(std::string_view text, uint64_t noiseSeed) {
  std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
  {
    std::lock_guard lock(m_mutex);
    phonemizer = m_phonemizer;
  }
  if (!phonemizer) return fail(InflectErrors::notInitialized());
  auto phonemes = phonemizer->phonemize(text);
  if (!phonemes) return fail(InflectErrors::phonemizationFailed(phonemes.error().message));
  return synthesizeIpa(*phonemes, noiseSeed);
}

Result<std::vector<float>> InflectManager::synthesizeIpa(std::string_view ipa, uint64_t noiseSeed) {
  std::shared_ptr<const InflectSynthesizer> synthesizer;
  {
    std::lock_guard lock(m_mutex);
    synthesizer = m_synthesizer;
  }
  if (!synthesizer) return fail(InflectErrors::notInitialized());
  // Checked before any chunk so that a bad speed is named even when every chunk would be skipped.
  if (!std::isfinite(m_speed) || !(m_speed > 0.0f))
    return fail(InflectErrors::inputProcessingFailed("speed must be a finite number above 0 (got " +
                                                     formatFloat(m_speed) + ")"));
  const auto chunks =
      TtsTextChunker::chunk(ipa, InflectConstants::maxPhonemeChunkChars, TtsTextChunker::breakCharacters());
  if (chunks.empty()) return fail(InflectErrors::inputProcessingFailed("no speakable phonemes in input"));

  std::vector<float> out;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const auto ids = intersperseBlank(inflectTokenIds(chunks[i]));
    // An empty id list becomes one blank, so fewer than two ids means that the table knows no
    // scalar of this chunk. A usable chunk has at least three.
    if (ids.size() < 2) continue;
    // The silence follows the chunk just before in the list, even if that one was skipped. Between
    // "a." and "b" it is 5280 zeros, or 220 ms.
    if (i > 0) out.insert(out.end(), static_cast<size_t>(pauseSamples(chunks[i - 1])), 0.0f);
    // The index counts skipped chunks too, so a chunk's seed depends only on noiseSeed and its
    // place in the list.
    auto samples = synthesizer->synthesize(ids, m_noiseScale, m_speed, noiseSeed + i);  // wraps at 2^64
    // One failed chunk fails the whole call, and the samples gathered so far are dropped.
    if (!samples) return fail(samples.error());
    out.insert(out.end(), samples->begin(), samples->end());
  }
  // Reached with no samples when, for example, every chunk was skipped; the caller gets an error
  // instead of an empty list.
  if (out.empty()) return fail(InflectErrors::inputProcessingFailed("synthesis produced no audio"));
  return out;
}

void InflectManager::cleanup() {
  std::lock_guard lock(m_mutex);
  // Unloaded explicitly, because the resets below only give up this manager's shares and a running
  // call may still hold the synthesizer.
  if (m_store) m_store->unload();
  m_store.reset();
  m_synthesizer.reset();
  m_phonemizer.reset();
}

}  // namespace sonvexa::tts
