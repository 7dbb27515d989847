/*
 * Turns one word into a list of phoneme strings with an encoder network and a decoder network,
 * once for the English model and once for the multilingual one. A request takes the model's lock,
 * loads whatever is not loaded yet, turns the word into 32-bit ids and runs the encoder a single
 * time. The decoder then runs again over the whole sequence so far at each step, and greedyNext
 * picks the token that extends it until the end token or the step limit. The ids are finally
 * mapped back, through the vocabulary for English and through raw UTF-8 bytes for the other model.
 * Methods whose names end in Locked expect the caller to hold m_lock already.
 */
#include "speech/tts/frontend/g2p_models.h"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/tts/frontend/say_as.h"
#include "speech/tts/frontend/tts_settings.h"
#include "speech/tts/frontend/unicode_text.h"

namespace sonvexa::tts {

namespace {

// An explicit root skips TtsCacheDirectory::ensure(). Without one, a failure of ensure() goes back
// to the caller as it is.
Result<std::filesystem::path> modelFolder(const std::optional<std::filesystem::path>& root) {
  if (root) return TtsCacheDirectory::g2pFolder(*root);
  auto ensured = TtsCacheDirectory::ensure();
  if (!ensured) return fail(ensured.error());
  return TtsCacheDirectory::g2pFolder(ensured.value());
}

// Both models ask for the CPU alone, and callers see only the Model interface, so a different kind
// of bundle could be swapped in here.
Result<std::shared_ptr<Model>> loadBundle(const std::filesystem::path& path) {
  ModelConfiguration configuration;
  configuration.computeUnits = ComputeUnits::CpuOnly;
  auto loaded = CompiledModel::load(path, configuration);
  if (!loaded) return fail(loaded.error());
  return std::shared_ptr<Model>(loaded.value());
}

// The caller must pass a shape that holds at least values.size() elements, since the copy loop
// writes that many without comparing the two.
Result<MultiArray> int32Array(const std::vector<int32_t>& values, Shape shape) {
  auto array = MultiArray::make(shape, DataType::Int32);
  if (!array) return array;
  int32_t* out = array.value().dataAs<int32_t>();
  for (size_t i = 0; i < values.size(); ++i) out[i] = values[i];
  return array;
}

// The index of the greatest score at [0, n-1, v]; the first of equal maxima wins and 0 stands
// when there are no scores. Nothing when the logits do not have the shape [1, >=n, V].
std::optional<int32_t> greedyNext(const MultiArray& logits, int64_t n) {
  // n is the decoder's current input length. A longer second dimension is accepted because only
  // row n-1 is read.
  const Shape& s = logits.shape();
  if (s.size() != 3 || s[0] < 1 || s[1] < n || n < 1) return std::nullopt;
  const int64_t vocabulary = s[2];
  if (vocabulary > std::numeric_limits<int32_t>::max()) return std::nullopt;
  // Row n-1 holds the scores for the token after the last input token. With n = 3 and a vocabulary
  // of 50, base is 100 and elements 100 to 149 are compared.
  const int64_t base = (n - 1) * vocabulary;
  // Starting at minus infinity lets any finite score win, however negative. A NaN compares false
  // and so is never chosen.
  double best = -std::numeric_limits<double>::infinity();
  int32_t answer = 0;
  for (int64_t v = 0; v < vocabulary; ++v) {
    const double score = logits.value(base + v);
    if (score > best) {
      best = score;
      answer = static_cast<int32_t>(v);
    }
  }
  return answer;
}

std::string notFound(const char* name, const std::filesystem::path& path) {
  return std::string(name) + " not found at " + path.string();
}

}  // namespace

// The message is used for the two load failures and ignored for the prediction failures.
std::string describe(G2PModelError kind, std::string_view message) {
  switch (kind) {
    case G2PModelError::vocabLoadFailed: return "Failed to load G2P g2p_vocab.json: " + std::string(message);
    case G2PModelError::modelLoadFailed: return "Failed to load G2P model: " + std::string(message);
    case G2PModelError::encoderPredictionFailed: return "G2P encoder prediction failed.";
    case G2PModelError::decoderPredictionFailed: return "G2P decoder prediction failed.";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new enumerator is not handled.
  return {};
}

std::string describe(MultilingualG2PError kind, std::string_view message) {
  switch (kind) {
    case MultilingualG2PError::modelLoadFailed: return "Failed to load multilingual G2P model: " + std::string(message);
    case MultilingualG2PError::encoderPredictionFailed: return "Multilingual G2P encoder prediction failed.";
    case MultilingualG2PError::decoderPredictionFailed: return "Multilingual G2P decoder prediction failed.";
  }
  return {};
}

// ---- English model ----

G2PModel& G2PModel::shared() {
  // Created on first use, which C++ makes thread-safe, and never deleted, so it stays usable while
  // other static objects are being destroyed at exit.
  static G2PModel* model = new G2PModel();
  return *model;
}

G2PModel::G2PModel(std::optional<std::filesystem::path> cacheRoot) : m_root(std::move(cacheRoot)) {}

// Loads ahead of the first request. Unlike phonemize, it reports a load failure even when the CI
// variable is set.
Result<void> G2PModel::ensureModelsAvailable() {
  std::lock_guard<std::mutex> guard(m_lock);
  return ensureLocked();
}

// Builds both maps in locals and assigns the members only once all entries have passed, so a
// refused file leaves the previous vocabulary as it was. The caller must hold m_lock.
Result<void> G2PModel::loadVocabulary(const std::filesystem::path& file) {
  auto vocabFail = [](std::string message) {
    const G2PModelError kind = G2PModelError::vocabLoadFailed;
    return fail(kind, describe(kind, message), message);
  };
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!in || in.bad()) return fail(std::errc::io_error, "The file could not be read: " + file.string(), file.string());
  // With exceptions switched off, a syntax error gives a discarded value instead of a throw. An
  // empty file ends up here as well.
  nlohmann::json json = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (json.is_discarded())
    return fail(std::errc::invalid_argument, "The data couldn't be read because it isn't in the correct format.",
                file.string());

  // The library keeps non-negative integers as unsigned, and one above the int64_t range would
  // wrap if read as signed: 18446744073709551615 would become -1 and pass. Hence the unsigned case
  // is compared first, in its own type.
  const auto fitsId = [](const nlohmann::json& v) {
    if (!v.is_number_integer()) return false;
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    const auto i = v.get<int64_t>();
    return i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max();
  };
  if (!json.is_object()) return vocabFail("invalid JSON structure");
  const auto g = json.find("grapheme_to_id");
  const auto p = json.find("id_to_phoneme");
  if (g == json.end() || !g->is_object() || p == json.end() || !p->is_object())
    return vocabFail("invalid JSON structure");
  // Types are checked for all entries before any is used, so one value of the wrong type rejects
  // the file even under a key that the loops below would skip.
  for (const auto& [key, value] : g->items())
    if (!value.is_number_integer()) return vocabFail("invalid JSON structure");
  for (const auto& [key, value] : p->items())
    if (!value.is_string()) return vocabFail("invalid JSON structure");

  std::map<std::string, int32_t> graphemes;
  for (const auto& [key, value] : g->items()) {
    // inputIds looks up one user-perceived character at a time, so a longer key such as "ab" could
    // never match. It is skipped before the range check, and its id cannot fail the load.
    if (text::graphemes(key).size() != 1) continue;
    // Ids must fit the 32-bit inputs of the networks.
    if (!fitsId(value)) return vocabFail("the id of \"" + key + "\" is outside the 32-bit range");
    graphemes[key] = static_cast<int32_t>(value.get<int64_t>());
  }
  std::map<int32_t, std::string> phonemes;
  for (const auto& [key, value] : p->items()) {
    const auto id = parseIntFromSubstring(key);
    // Keys that are not whole integers are skipped. Two spellings of one id share a slot and the
    // later wins: "07" and "7" both give 7, and "7" sorts after "07", so its phoneme stays.
    if (!id) continue;
    if (*id < std::numeric_limits<int32_t>::min() || *id > std::numeric_limits<int32_t>::max())
      return vocabFail("the id " + key + " is outside the 32-bit range");
    phonemes[static_cast<int32_t>(*id)] = value.get<std::string>();
  }
  m_graphemeToId = std::move(graphemes);
  m_idToPhoneme = std::move(phonemes);
  // The special ids are optional. A missing or unfit value leaves the field as it is, which on a
  // first load means 1 for start, 2 for end and 3 for unknown, and does not fail the load.
  for (auto [name, field] :
       {std::pair<const char*, int32_t*>{"bos_token_id", &m_bos}, {"eos_token_id", &m_eos}, {"unk_token_id", &m_unk}}) {
    const auto it = json.find(name);
    if (it != json.end() && fitsId(*it)) *field = static_cast<int32_t>(it->get<int64_t>());
  }
  m_logger.info("Loaded G2P vocab (" + std::to_string(m_graphemeToId->size()) + " graphemes, " +
                std::to_string(m_idToPhoneme->size()) + " phonemes)");
  return {};
}

// Needs m_lock held. The members are filled in the order vocabulary, encoder, decoder, and a
// failure on the way leaves the earlier ones set.
Result<void> G2PModel::ensureLocked() {
  // All three must be present to skip the work. If the encoder loaded but the decoder failed, the
  // next call starts again from the vocabulary file and replaces what was kept.
  if (m_graphemeToId && m_encoder && m_decoder) return {};
  auto folder = modelFolder(m_root);
  if (!folder) return fail(folder.error());
  const auto vocab = folder.value() / "g2p_vocab.json";
  // The error_code overload keeps exists() from throwing on a file system error; such an error is
  // reported as a file that was not found.
  std::error_code ec;
  if (!std::filesystem::exists(vocab, ec)) {
    const std::string message = notFound("g2p_vocab.json", vocab);
    return fail(G2PModelError::vocabLoadFailed, describe(G2PModelError::vocabLoadFailed, message), message);
  }
  if (auto r = loadVocabulary(vocab); !r) return r;
  const auto encoderPath = folder.value() / "G2PEncoder.mlmodelc";
  const auto decoderPath = folder.value() / "G2PDecoder.mlmodelc";
  // Both bundles are looked for before either is loaded, so a missing decoder is reported without
  // first spending time on the encoder.
  for (const auto& [name, path] : {std::pair<const char*, std::filesystem::path>{"G2PEncoder.mlmodelc", encoderPath},
                                   {"G2PDecoder.mlmodelc", decoderPath}}) {
    if (!std::filesystem::exists(path, ec)) {
      const std::string message = notFound(name, path);
      return fail(G2PModelError::modelLoadFailed, describe(G2PModelError::modelLoadFailed, message), message);
    }
  }
  auto encoder = loadBundle(encoderPath);
  if (!encoder) return fail(encoder.error());
  m_encoder = encoder.value();
  auto decoder = loadBundle(decoderPath);
  if (!decoder) return fail(decoder.error());
  m_decoder = decoder.value();
  m_logger.info("Loaded G2P models");
  return {};
}

// With the default special ids and a vocabulary that maps a to 10 and b to 11, "ab" gives 1, 10,
// 11, 2. Before a vocabulary is loaded both letters become 3. It takes no lock, because
// predictLocked calls it with the non-recursive m_lock held; any other caller must make sure that
// no load runs at the same time.
std::vector<int32_t> G2PModel::inputIds(std::string_view word) const {
  std::vector<int32_t> ids{m_bos};
  for (const std::string& c : text::graphemes(word)) {
    int32_t id = m_unk;
    if (m_graphemeToId) {
      const auto it = m_graphemeToId->find(c);
      if (it != m_graphemeToId->end()) id = it->second;
    }
    ids.push_back(id);
  }
  ids.push_back(m_eos);
  return ids;
}

// The lock is held through loading and the complete decode, so a first call can keep other callers
// waiting for as long as the models take to load. An absent list means no pronunciation and is not
// an error.
Result<PhonemeList> G2PModel::phonemize(std::string_view word) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (auto r = ensureLocked(); !r) {
    // Test machines have no model files: there an unknown word goes without a pronunciation
    // rather than failing the whole synthesis.
    if (!std::getenv("CI")) return fail(r.error());
    // Only the presence of the CI variable counts, not its value. A prediction failure after a
    // successful load is still returned as an error there.
    m_logger.warning("G2P unavailable in CI, returning nil for word: " + std::string(word));
    return PhonemeList();
  }
  return predictLocked(word);
}

// Needs m_lock held and a successful ensureLocked before it; otherwise the guard below answers
// with no list.
Result<PhonemeList> G2PModel::predictLocked(std::string_view word) {
  if (!m_graphemeToId || !m_idToPhoneme || !m_encoder || !m_decoder) return PhonemeList();
  const std::vector<int32_t> ids = inputIds(word);
  auto input = int32Array(ids, {1, static_cast<int64_t>(ids.size())});
  if (!input) return fail(input.error());
  DictionaryFeatureProvider encoderInputs;
  encoderInputs.set("input_ids", input.value());
  auto encoded = m_encoder->predict(encoderInputs);
  // A failed prediction and a result without this output end in the same error, and the underlying
  // cause is not passed on.
  const MultiArray* hidden = encoded ? encoded.value().multiArray("encoder_hidden_states") : nullptr;
  if (!hidden) return fail(G2PModelError::encoderPredictionFailed, describe(G2PModelError::encoderPredictionFailed));
  const MultiArray hiddenStates = *hidden;

  // The sequence starts with the start id and grows by one token a step, so it holds at most 65
  // ids.
  std::vector<int32_t> sequence{m_bos};
  for (int step = 0; step < kMaxDecodeSteps; ++step) {
    const auto n = static_cast<int64_t>(sequence.size());
    std::vector<int32_t> positions(sequence.size());
    // Positions count from 2 rather than 0: a sequence of three tokens gets 2, 3, 4.
    for (size_t j = 0; j < positions.size(); ++j) positions[j] = static_cast<int32_t>(j + 2);
    auto decoderIds = int32Array(sequence, {1, n});
    auto positionIds = int32Array(positions, {1, n});
    auto mask = MultiArray::make({1, n, n}, DataType::Float32);
    if (!decoderIds) return fail(decoderIds.error());
    if (!positionIds) return fail(positionIds.error());
    if (!mask) return fail(mask.error());
    float* m = mask.value().dataAs<float>();
    // An additive mask: 0 where position j may look at position k, and a large negative number
    // where k lies after j. For n = 3 the first row is 0, -10000, -10000 and the last is all
    // zeros.
    for (int64_t j = 0; j < n; ++j)
      for (int64_t k = 0; k < n; ++k) m[j * n + k] = k > j ? -10000.0f : 0.0f;
    DictionaryFeatureProvider inputs;
    inputs.set("decoder_input_ids", decoderIds.value());
    inputs.set("encoder_hidden_states", hiddenStates);
    inputs.set("position_ids", positionIds.value());
    inputs.set("causal_mask", mask.value());
    auto decoded = m_decoder->predict(inputs);
    const MultiArray* logits = decoded ? decoded.value().multiArray("logits") : nullptr;
    // Nothing comes back when the decoder failed, when it gave no logits or when their shape does
    // not fit n; all three become decoderPredictionFailed.
    const auto next = logits ? greedyNext(*logits, n) : std::nullopt;
    if (!next) return fail(G2PModelError::decoderPredictionFailed, describe(G2PModelError::decoderPredictionFailed));
    // The end id is not stored. When it never comes, the loop stops after kMaxDecodeSteps and the
    // tokens gathered so far are used without an error.
    if (*next == m_eos) break;
    sequence.push_back(*next);
  }

  std::vector<std::string> phonemes;
  for (int32_t id : sequence) {
    // Id 0 is dropped along with the three special ids, whatever the vocabulary says about it.
    // Other ids without a phoneme entry are left out silently below.
    if (id == 0 || id == m_bos || id == m_eos || id == m_unk) continue;
    const auto it = m_idToPhoneme->find(id);
    if (it != m_idToPhoneme->end()) phonemes.push_back(it->second);
  }
  if (phonemes.empty()) return PhonemeList();
  return PhonemeList(std::move(phonemes));
}

// ---- Multilingual model ----

namespace MultilingualG2PLanguages {

// These strings are part of the encoder's input through prefix, and fromRawValue compares against
// them, so changing one alters both what the network reads and which codes are accepted.
std::string_view rawValue(MultilingualG2PLanguage l) {
  switch (l) {
    case MultilingualG2PLanguage::americanEnglish: return "eng-us";
    case MultilingualG2PLanguage::britishEnglish: return "eng-uk";
    case MultilingualG2PLanguage::spanish: return "spa";
    case MultilingualG2PLanguage::french: return "fra";
    case MultilingualG2PLanguage::hindi: return "hin";
    case MultilingualG2PLanguage::italian: return "ita";
    case MultilingualG2PLanguage::japanese: return "jpn";
    case MultilingualG2PLanguage::brazilianPortuguese: return "por-bz";
    case MultilingualG2PLanguage::mandarinChinese: return "cmn";
  }
  return "eng-us";
}

std::string prefix(MultilingualG2PLanguage l) { return "<" + std::string(rawValue(l)) + ">: "; }

// The match is exact and case-sensitive. Only languages listed in allCases can be found, so a new
// enumerator has to be added there as well as in rawValue.
std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view raw) {
  for (auto l : allCases)
    if (rawValue(l) == raw) return l;
  return std::nullopt;
}

std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice) {
  const auto characters = text::graphemes(voice);
  if (characters.size() < 2) return std::nullopt;
  // Whole user-perceived characters are compared, so a letter with a combining accent does not
  // match its plain form. Each language has an entry with f and one with m as second letter; any
  // other start gives nothing rather than a default language.
  const std::string start = characters[0] + characters[1];
  static const std::pair<const char*, MultilingualG2PLanguage> kStarts[] = {
      {"af", MultilingualG2PLanguage::americanEnglish},
      {"am", MultilingualG2PLanguage::americanEnglish},
      {"bf", MultilingualG2PLanguage::britishEnglish},
      {"bm", MultilingualG2PLanguage::britishEnglish},
      {"ef", MultilingualG2PLanguage::spanish},
      {"em", MultilingualG2PLanguage::spanish},
      {"ff", MultilingualG2PLanguage::french},
      {"fm", MultilingualG2PLanguage::french},
      {"hf", MultilingualG2PLanguage::hindi},
      {"hm", MultilingualG2PLanguage::hindi},
      {"if", MultilingualG2PLanguage::italian},
      {"im", MultilingualG2PLanguage::italian},
      {"jf", MultilingualG2PLanguage::japanese},
      {"jm", MultilingualG2PLanguage::japanese},
      {"pf", MultilingualG2PLanguage::brazilianPortuguese},
      {"pm", MultilingualG2PLanguage::brazilianPortuguese},
      {"zf", MultilingualG2PLanguage::mandarinChinese},
      {"zm", MultilingualG2PLanguage::mandarinChinese}};
  for (const auto& [s, l] : kStarts)
    if (start == s) return l;
  return std::nullopt;
}

}  // namespace MultilingualG2PLanguages

MultilingualG2PModel& MultilingualG2PModel::shared() {
  static MultilingualG2PModel* model = new MultilingualG2PModel();
  return *model;
}

MultilingualG2PModel::MultilingualG2PModel(std::optional<std::filesystem::path> cacheRoot)
    : m_root(std::move(cacheRoot)) {}

Result<void> MultilingualG2PModel::loadModelsIfNeeded() {
  std::lock_guard<std::mutex> guard(m_lock);
  return loadLocked();
}

// Needs m_lock held. There is no vocabulary file to read, because the tokens are bytes shifted by
// kByteOffset.
Result<void> MultilingualG2PModel::loadLocked() {
  // The decoder is stored last, so a load that broke off between the two is repeated in full by
  // the next call.
  if (m_encoder && m_decoder) return {};
  auto folder = modelFolder(m_root);
  if (!folder) return fail(folder.error());
  const auto encoderPath = folder.value() / "MultilingualG2PEncoder.mlmodelc";
  const auto decoderPath = folder.value() / "MultilingualG2PDecoder.mlmodelc";
  std::error_code ec;
  for (const auto& [name, path] :
       {std::pair<const char*, std::filesystem::path>{"MultilingualG2PEncoder.mlmodelc", encoderPath},
        {"MultilingualG2PDecoder.mlmodelc", decoderPath}}) {
    if (!std::filesystem::exists(path, ec)) {
      const std::string message = notFound(name, path);
      return fail(MultilingualG2PError::modelLoadFailed, describe(MultilingualG2PError::modelLoadFailed, message),
                  message);
    }
  }
  auto encoder = loadBundle(encoderPath);
  if (!encoder) return fail(encoder.error());
  m_encoder = encoder.value();
  auto decoder = loadBundle(decoderPath);
  if (!decoder) return fail(decoder.error());
  m_decoder = decoder.value();
  m_logger.info("Loaded multilingual G2P models from " + folder.value().string());
  return {};
}

// For French and the word "é" the input is the 7 bytes of "<fra>: " and then the bytes 195 and
// 169, giving 9 ids that start with 63 for '<' and end with 198, 172. It uses no model state and
// needs no lock.
std::vector<int32_t> MultilingualG2PModel::inputIds(std::string_view word, MultilingualG2PLanguage language) {
  const std::string input = MultilingualG2PLanguages::prefix(language) + std::string(word);
  std::vector<int32_t> ids;
  ids.reserve(input.size());
  // The bytes must be read as unsigned: where char is signed, 195 would come out as -61 and its id
  // would be negative.
  for (unsigned char b : input) ids.push_back(static_cast<int32_t>(b) + kByteOffset);
  return ids;
}

// Follows the same steps as the English model, but passes attention masks and builds neither
// position ids nor a causal mask.
Result<PhonemeList> MultilingualG2PModel::phonemize(std::string_view word, MultilingualG2PLanguage language) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (auto r = loadLocked(); !r) {
    // As for the English model: nothing rather than a failure on a test machine.
    if (!std::getenv("CI")) return fail(r.error());
    m_logger.warning("Multilingual G2P unavailable in CI, returning nil for word: " + std::string(word));
    return PhonemeList();
  }
  if (!m_encoder || !m_decoder) return PhonemeList();

  const std::vector<int32_t> ids = inputIds(word, language);
  const auto length = static_cast<int64_t>(ids.size());
  auto input = int32Array(ids, {1, length});
  // One word is encoded without padding, so the mask is all ones. The same array goes to the
  // decoder at each step, as it describes the encoder's positions.
  auto attention = int32Array(std::vector<int32_t>(ids.size(), 1), {1, length});
  if (!input) return fail(input.error());
  if (!attention) return fail(attention.error());
  DictionaryFeatureProvider encoderInputs;
  encoderInputs.set("input_ids", input.value());
  encoderInputs.set("attention_mask", attention.value());
  auto encoded = m_encoder->predict(encoderInputs);
  const MultiArray* hidden = encoded ? encoded.value().multiArray("last_hidden_state") : nullptr;
  if (!hidden)
    return fail(MultilingualG2PError::encoderPredictionFailed, describe(MultilingualG2PError::encoderPredictionFailed));
  const MultiArray hiddenStates = *hidden;

  std::vector<int32_t> generated;
  for (int step = 0; step < kMaxDecodeSteps; ++step) {
    // The pad id stands in as the start token and is kept out of generated. After two generated
    // tokens the input has n = 3, and the last row of logits predicts the third.
    std::vector<int32_t> decoderInput{kPadTokenId};
    decoderInput.insert(decoderInput.end(), generated.begin(), generated.end());
    const auto n = static_cast<int64_t>(decoderInput.size());
    auto decoderIds = int32Array(decoderInput, {1, n});
    if (!decoderIds) return fail(decoderIds.error());
    DictionaryFeatureProvider inputs;
    inputs.set("decoder_input_ids", decoderIds.value());
    inputs.set("encoder_hidden_states", hiddenStates);
    inputs.set("encoder_attention_mask", attention.value());
    auto decoded = m_decoder->predict(inputs);
    const MultiArray* logits = decoded ? decoded.value().multiArray("logits") : nullptr;
    const auto next = logits ? greedyNext(*logits, n) : std::nullopt;
    if (!next)
      return fail(MultilingualG2PError::decoderPredictionFailed,
                  describe(MultilingualG2PError::decoderPredictionFailed));
    // After kMaxDecodeSteps without an end token the output is simply cut. If the cut falls inside
    // a multi-byte character, the UTF-8 check below turns the result into no list.
    if (*next == kEosTokenId) break;
    generated.push_back(*next);
  }

  std::string bytes;
  // Ids 3 to 258 stand for the bytes 0 to 255, so 100 becomes 97, the letter a. Ids outside that
  // range have no byte and are dropped.
  for (int32_t id : generated)
    if (id >= kByteOffset && id <= 255 + kByteOffset) bytes += static_cast<char>(id - kByteOffset);
  // Bytes are checked as a whole: one broken sequence discards the complete answer, since it could
  // not be split into characters reliably.
  if (bytes.empty() || !text::isValidUtf8(bytes)) return PhonemeList();
  std::vector<std::string> out;
  // Each user-perceived character becomes one entry, so a letter and its combining marks stay
  // together. A character is dropped only if all its scalars are blank; output made of blanks
  // alone gives an empty list, not an absent one.
  for (const std::string& c : text::graphemes(bytes)) {
    bool blank = true;
    for (char32_t s : text::scalars(c)) blank = blank && text::isBlank(s);
    if (!blank) out.push_back(c);
  }
  return PhonemeList(std::move(out));
}

}  // namespace sonvexa::tts
