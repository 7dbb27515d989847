/*
 * Turns speech into text with four Canary models: a preprocessor, an encoder, a decoder and a
 * projection onto the vocabulary. The model set is checked on disk, downloaded if needed and
 * loaded together with its vocabulary. Audio is then cut into overlapping windows, each window is
 * decoded greedily token by token, and the token runs are joined before they become text. The
 * public transcription calls share one lock, which covers the model runs and the decoding state.
 */
#include "speech/asr/canary.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "speech/asr/asr_types.h"
#include "speech/asr/recogniser_support.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_converter.h"
#include "speech/foundation/ml/float16.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"

namespace sonvexa::asr {

namespace {

const AppLogger& modelsLog() {
  static const AppLogger log("CanaryModels");
  return log;
}
const AppLogger& managerLog() {
  static const AppLogger log("CanaryManager");
  return log;
}

namespace names = models::ModelNames::Canary;
namespace fs = std::filesystem;

fs::path repoFolder() { return CanaryModels::defaultCacheDirectory() / models::folderName(models::Repo::canary1bV2); }

// A file inside the bundle with no bytes is what an interrupted copy or download leaves.
bool holdsEmptyFile(const fs::path& folder) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && it->file_size(ec) == 0) return true;
  }
  // A walk that stopped on an error counts as holding an empty file, so a folder that cannot be
  // read is treated as incomplete.
  return static_cast<bool>(ec);
}

// Element [0, a, b] of a rank-3 array through its own strides, whatever its element type.
float at3(const MultiArray& m, std::int64_t a, std::int64_t b) {
  // The first index is 0 and adds nothing. With strides of 188 and 1 for the last two axes,
  // element (2, 5) lies at 2 * 188 + 5 = 381.
  const std::int64_t offset = a * m.strides()[1] + b * m.strides()[2];
  switch (m.dataType()) {
    case DataType::Float32: return m.dataAs<const float>()[offset];
    case DataType::Int32: return static_cast<float>(m.dataAs<const std::int32_t>()[offset]);
    case DataType::Float64: return static_cast<float>(m.dataAs<const double>()[offset]);
    case DataType::Float16: break;
  }
  // Half floats have no native type here, so their raw 16 bits are read and converted.
  return halfToFloat(m.dataAs<const std::uint16_t>()[offset]);
}

Result<MultiArray> int32Array(std::int64_t v) {
  auto a = MultiArray::make({1}, DataType::Int32);
  if (a) a->dataAs<std::int32_t>()[0] = static_cast<std::int32_t>(v);
  return a;
}

}  // namespace

// Reads a JSON object that maps decimal ids, written as strings, to token pieces. Entries with
// another kind of key or value are skipped and do not fail the load.
Result<CanaryTokenizer> CanaryTokenizer::load(const fs::path& vocabPath) {
  std::ifstream in(vocabPath, std::ios::binary);
  if (!in) return failAsr(AsrError::FileAccessFailed, vocabPath.string(), "cannot be read");
  std::stringstream buffer;
  buffer << in.rdbuf();
  // The last argument turns exceptions off: broken JSON gives a discarded value, which the object
  // test below rejects along with valid JSON of another kind.
  const auto parsed = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (!parsed.is_object()) return failAsr(AsrError::ProcessingFailed, "Failed to parse vocab.json (expected dict)");
  CanaryTokenizer t;
  for (const auto& [k, v] : parsed.items()) {
    std::int64_t id = 0;
    if (v.is_string() && detail::parseDecimalId(k, id)) t.idToToken[id] = v.get<std::string>();
  }
  return t;
}

std::string CanaryModels::encoderName(CanaryPrecision p) {
  switch (p) {
    case CanaryPrecision::int4: return std::string(names::encoderInt4);
    case CanaryPrecision::int8: return std::string(names::encoderInt8);
    // fp16 has no case of its own and takes the plain encoder name after the switch; decoderName
    // works the same way.
    case CanaryPrecision::fp16: break;
  }
  return std::string(names::encoder);
}

std::string CanaryModels::decoderName(CanaryPrecision p) {
  switch (p) {
    case CanaryPrecision::int4: return std::string(names::decoderInt4);
    case CanaryPrecision::int8: return std::string(names::decoderInt8);
    case CanaryPrecision::fp16: break;
  }
  return std::string(names::decoder);
}

ComputeUnits CanaryModels::computeUnits(CanaryPrecision p) {
  return p == CanaryPrecision::int8 ? ComputeUnits::CpuOnly : ComputeUnits::CpuAndAccelerator;
}

fs::path CanaryModels::defaultCacheDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

std::set<std::string> CanaryModels::requiredModels(CanaryPrecision p) { return names::requiredModels(p); }

bool CanaryModels::modelsExist(const fs::path& folder, CanaryPrecision p) {
  const auto required = requiredModels(p);
  if (!models::ModelHub::missingModelFiles(required, folder).empty()) return false;
  std::error_code ec;
  for (const auto& name : required) {
    const fs::path path = folder / name;
    // A model bundle is a directory and is searched for empty files, while a plain file is judged
    // by its own size. A size that cannot be read counts as incomplete too.
    if (fs::is_directory(path, ec) ? holdsEmptyFile(path) : fs::file_size(path, ec) == 0 || ec) return false;
  }
  return true;
}

// Returns the model folder, and without `force` reuses one that passes modelsExist. The check
// looks at names and sizes only, so damaged contents show up first when the models are loaded.
Result<fs::path> CanaryModels::download(CanaryPrecision p, bool force, const models::ProgressHandler& progress) {
  const fs::path folder = repoFolder();
  if (force) {
    std::error_code ec;
    fs::remove_all(folder, ec);  // a folder that cannot go is downloaded into
  } else if (modelsExist(folder, p)) {
    modelsLog().info("Canary models already present at: " + folder.string());
    return folder;
  }
  modelsLog().info("Downloading Canary models (" + models::rawValue(p) + ") from HuggingFace...");
  auto r = models::ModelHub::download(models::Repo::canary1bV2, defaultCacheDirectory(), models::rawValue(p), {},
                                      models::DownloadConfig::defaults(), progress);
  if (!r) return fail(r.error());
  modelsLog().info("Successfully downloaded Canary models");
  return folder;
}

// Only the encoder and decoder depend on the precision; the preprocessor, projection and
// vocabulary are the same for each one. The first part that fails ends the load with its error, so
// a returned set is complete.
Result<CanaryModels> CanaryModels::load(const fs::path& folder, CanaryPrecision p) {
  auto pre = detail::loadNamedModel(folder, names::preprocessor, ComputeUnits::CpuOnly, "Canary");
  if (!pre) return fail(pre.error());
  auto enc = detail::loadNamedModel(folder, encoderName(p), computeUnits(p), "Canary");
  if (!enc) return fail(enc.error());
  auto dec = detail::loadNamedModel(folder, decoderName(p), computeUnits(p), "Canary");
  if (!dec) return fail(dec.error());
  auto proj = detail::loadNamedModel(folder, names::projection, ComputeUnits::CpuAndAccelerator, "Canary");
  if (!proj) return fail(proj.error());
  auto tokenizer = CanaryTokenizer::load(folder / names::vocabularyFile);
  if (!tokenizer) return fail(tokenizer.error());
  modelsLog().info("Loaded Canary (encoder/decoder: " + models::rawValue(p) + ")");
  return CanaryModels{*pre, *enc, *dec, *proj, std::move(*tokenizer)};
}

Result<CanaryModels> CanaryModels::downloadAndLoad(CanaryPrecision p, const models::ProgressHandler& progress) {
  // A folder that only looks complete (files cut short) fails its load and is fetched again.
  std::error_code ec;
  // The existence test keeps a first download, where there is nothing to delete, from being
  // reported as an incomplete folder.
  if (!modelsExist(repoFolder(), p) && fs::exists(repoFolder(), ec)) {
    modelsLog().warning("Canary models at " + repoFolder().string() + " are incomplete; fetching them again");
    models::ModelHub::deleteCorruptedCache(repoFolder());
  }
  return models::ModelHub::loadWithRecovery<CanaryModels>(
      models::Repo::canary1bV2, defaultCacheDirectory(), requiredModels(p), models::rawValue(p),
      models::DownloadConfig::defaults(), progress, [p] { return load(repoFolder(), p); });
}

// Joins the tokens of two overlapping windows at their longest common run of adjacent tokens,
// searched in the last `maxOverlap` tokens of `existing` and the first `maxOverlap` of `incoming`.
// With a minimum of 3, joining 1 2 3 4 5 and 9 3 4 5 6 finds 3 4 5 and gives 1 2 3 4 5 6: the
// tokens of `incoming` up to the end of the run are left out, the 9 included.
std::vector<std::int64_t> mergeTokenRuns(const std::vector<std::int64_t>& existing,
                                         const std::vector<std::int64_t>& incoming, std::size_t maxOverlap,
                                         std::size_t minOverlap) {
  if (existing.empty()) return incoming;
  if (incoming.empty()) return existing;
  const std::size_t na = std::min(maxOverlap, existing.size()), nb = std::min(maxOverlap, incoming.size());
  const auto a = existing.end() - static_cast<std::ptrdiff_t>(na);
  // Entry j is the length of the common run ending at the current token of `existing` and at
  // incoming[j - 1]. It needs only the row before, so two rows are swapped; entry 0 stays 0 as the
  // border.
  std::vector<std::size_t> prev(nb + 1, 0), cur(nb + 1, 0);
  std::size_t best = 0, bestEnd = 0;  // run length and tokens of `incoming` up to its end
  for (std::size_t i = 1; i <= na; ++i) {
    for (std::size_t j = 1; j <= nb; ++j) {
      cur[j] = a[static_cast<std::ptrdiff_t>(i - 1)] == incoming[j - 1] ? prev[j - 1] + 1 : 0;
      // The strict comparison keeps the first of several runs of equal length.
      if (cur[j] > best) {
        best = cur[j];
        bestEnd = j;
      }
    }
    std::swap(prev, cur);
  }
  std::vector<std::int64_t> out = existing;
  // A shorter match may be chance, so nothing is cut and `incoming` is appended whole.
  if (best < minOverlap) {
    out.insert(out.end(), incoming.begin(), incoming.end());
  } else {
    out.insert(out.end(), incoming.begin() + static_cast<std::ptrdiff_t>(bestEnd), incoming.end());
  }
  return out;
}

// Removes markers of the form <|name|>, where the name holds no bar. Text between markers is
// copied in pieces, with `copied` marking the end of the last marker removed.
std::string removeModelMarkers(const std::string& text) {
  std::string out;
  std::size_t pos = 0, copied = 0;
  while ((pos = text.find("<|", pos)) != std::string::npos) {
    const std::size_t bar = text.find('|', pos + 2);
    if (bar == std::string::npos || bar + 1 >= text.size() || text[bar + 1] != '>') {
      // The opening stays in the text, and the search moves one character on because a real marker
      // may start inside: "<|a<|b|>" becomes "<|a".
      ++pos;
      continue;
    }
    out += text.substr(copied, pos - copied);
    pos = copied = bar + 2;
  }
  return out + text.substr(copied);
}

CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : m_models(std::move(models)), m_prompt(std::move(prompt)) {}

Result<std::unique_ptr<CanaryManager>> CanaryManager::load(CanaryPrecision p, const models::ProgressHandler& progress) {
  auto m = CanaryModels::downloadAndLoad(p, progress);
  if (!m) return fail(m.error());
  const auto& prompt = CanaryConfig::promptEnTranscribePnc;
  return std::make_unique<CanaryManager>(std::move(*m), std::vector<std::int32_t>(prompt.begin(), prompt.end()));
}

// Takes the sequence length from the decoder's own `input_ids` shape, so the arrays fit the loaded
// model. The configured maximum serves when the model does not declare a usable length.
std::int64_t CanaryManager::decoderLength() const {
  const auto* f = m_models.decoder ? m_models.decoder->description().function() : nullptr;
  const FeatureDescription* ids = f ? f->input("input_ids") : nullptr;
  if (ids == nullptr || ids->type != FeatureType::MultiArray || ids->shape.empty() || ids->shape.back() < 1)
    return CanaryConfig::maxDecoderSteps;
  return ids->shape.back();
}

// The file is read and resampled before the lock is taken, so this work does not hold up another
// transcription.
Result<std::string> CanaryManager::transcribe(const fs::path& audioFile) {
  auto samples = AudioConverter().resampleAudioFile(audioFile);
  if (!samples) return fail(samples.error());
  return transcribe(std::span<const float>(*samples));
}

Result<std::string> CanaryManager::transcribe(std::span<const float> audio) {
  // Held across all windows. windowTokens takes no lock itself and relies on its callers for it.
  std::lock_guard lock(m_lock);
  const auto n = static_cast<std::int64_t>(audio.size());
  std::vector<std::int64_t> tokens;
  if (n <= CanaryConfig::maxSamples) {
    auto t = windowTokens(audio);
    if (!t) return fail(t.error());
    tokens = std::move(*t);
  } else {
    // The overlap must be smaller than the window, or `start` would not advance. With a window of
    // 100 and an overlap of 20, 200 samples give the windows 0-100, 80-180 and 160-200.
    const std::int64_t hop = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples;
    for (std::int64_t start = 0;; start += hop) {
      const std::int64_t end = std::min(n, start + CanaryConfig::maxSamples);
      auto t = windowTokens(audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
      if (!t) return fail(t.error());
      // For the first window `tokens` is empty and the merge returns the new tokens unchanged.
      // Later ones need at least 4 matching tokens within 32 on each side of the seam.
      tokens = mergeTokenRuns(tokens, *t, 32, 4);
      // Stops at the window that reaches the end, so no further window is made of samples already
      // covered.
      if (start + CanaryConfig::maxSamples >= n) break;
    }
  }
  return decodeText(tokens);
}

Result<std::vector<std::int64_t>> CanaryManager::transcribeWindow(std::span<const float> window) {
  std::lock_guard lock(m_lock);
  return windowTokens(window);
}

// Runs the preprocessor and encoder once, then the decoder and projection once for each token. The
// result holds neither the prompt nor the end token. The caller must hold the lock.
Result<std::vector<std::int64_t>> CanaryManager::windowTokens(std::span<const float> window) {
  std::size_t n = window.size();
  if (n > static_cast<std::size_t>(CanaryConfig::maxSamples)) {
    managerLog().warning("Audio " + std::to_string(n) + " samples > 15 s window; truncating to " +
                         std::to_string(CanaryConfig::maxSamples));
    n = CanaryConfig::maxSamples;
  }
  // The array has the full window length even for short audio; `audio_length` tells the model how
  // many samples are real.
  auto signal = MultiArray::make({1, CanaryConfig::maxSamples}, DataType::Float32);
  auto length = int32Array(static_cast<std::int64_t>(n));
  if (!signal || !length) return fail(!signal ? signal.error() : length.error());
  std::copy_n(window.begin(), n, signal->dataAs<float>());
  auto pre = m_models.preprocessor->predict(
      DictionaryFeatureProvider({{"audio_signal", FeatureValue(*signal)}, {"audio_length", FeatureValue(*length)}}));
  if (!pre) return fail(pre.error());
  const MultiArray* processed = pre->multiArray("processed");
  const MultiArray* processedLength = pre->multiArray("processed_length");
  if (processed == nullptr || processedLength == nullptr || processedLength->count() < 1)
    return failAsr(AsrError::ProcessingFailed, "Canary preprocessor produced no `processed`");

  // The length is rebuilt as a one-element Int32 array, so the encoder gets that type whatever
  // type the preprocessor returned.
  auto featuresLength = int32Array(static_cast<std::int64_t>(processedLength->value(0)));
  if (!featuresLength) return fail(featuresLength.error());
  auto enc = m_models.encoder->predict(DictionaryFeatureProvider(
      {{"features", FeatureValue(*processed)}, {"features_length", FeatureValue(*featuresLength)}}));
  if (!enc) return fail(enc.error());
  const MultiArray* encoder = enc->multiArray("encoder");
  if (encoder == nullptr) return failAsr(AsrError::ProcessingFailed, "Canary encoder produced no `encoder`");
  const int hidden = CanaryConfig::encoderHidden, frames = CanaryConfig::encoderFrames;
  // The decoder needs both strides of [1, 1024, 188]; a smaller output cannot be read.
  if (encoder->rank() != 3 || encoder->shape()[1] < hidden || encoder->shape()[2] < frames)
    return failAsr(AsrError::ProcessingFailed,
                   "Canary encoder output has shape " + describeShape(encoder->shape()) + "; expected [1, 1024, 188]");
  // Without an `encoder_length` all frames count as valid. The clamp keeps at least one frame
  // visible to the decoder and the mask fill below inside its array.
  std::int64_t valid = frames;
  if (const MultiArray* encLength = enc->multiArray("encoder_length"); encLength != nullptr && encLength->count() > 0)
    valid = static_cast<std::int64_t>(encLength->value(0));
  valid = std::clamp<std::int64_t>(valid, 1, frames);

  // Frames by channels for the decoder, read through the encoder's own layout.
  auto embeddings = MultiArray::make({1, frames, hidden}, DataType::Float32);
  auto encoderMask = MultiArray::make({1, frames}, DataType::Float32);
  if (!embeddings || !encoderMask) return fail(!embeddings ? embeddings.error() : encoderMask.error());
  float* e = embeddings->dataAs<float>();
  // Swaps the axes from channels by frames to frames by channels. With 1024 channels, channel 5 of
  // frame 2 goes to 2 * 1024 + 5 = 2053.
  for (int t = 0; t < frames; ++t)
    for (int h = 0; h < hidden; ++h) e[t * hidden + h] = at3(*encoder, h, t);
  std::fill_n(encoderMask->dataAs<float>(), valid, 1.0f);

  const std::int64_t L = decoderLength();
  auto ids = MultiArray::make({1, L}, DataType::Int32);
  auto mask = MultiArray::make({1, L}, DataType::Float32);
  auto hiddenIn = MultiArray::make({1, hidden}, DataType::Float32);
  if (!ids || !mask || !hiddenIn) return fail(!ids ? ids.error() : !mask ? mask.error() : hiddenIn.error());
  std::int64_t used = std::min<std::int64_t>(L, static_cast<std::int64_t>(m_prompt.size()));
  for (std::int64_t i = 0; i < used; ++i) {
    ids->dataAs<std::int32_t>()[i] = m_prompt[static_cast<std::size_t>(i)];
    mask->dataAs<float>()[i] = 1.0f;
  }
  std::vector<std::int64_t> tokens;
  // A prompt that fills the whole sequence leaves no room for output, which gives an empty result
  // and not an error.
  if (static_cast<std::int64_t>(m_prompt.size()) >= L) return tokens;
  // At the top of each pass the first `used` positions of `ids` and `mask` hold the prompt and the
  // tokens found so far. The decoder sees this whole prefix again each time. With a prompt of 10
  // and L = 256, the first token is predicted from position 9 and stored at 10, and at most 246
  // tokens follow. Reaching L ends the loop normally with the tokens found.
  while (used < L) {
    auto dec = m_models.decoder->predict(DictionaryFeatureProvider({{"input_ids", FeatureValue(*ids)},
                                                                    {"decoder_mask", FeatureValue(*mask)},
                                                                    {"encoder_embeddings", FeatureValue(*embeddings)},
                                                                    {"encoder_mask", FeatureValue(*encoderMask)}}));
    if (!dec) return fail(dec.error());
    const MultiArray* states = dec->multiArray("decoder");
    if (states == nullptr) return failAsr(AsrError::ProcessingFailed, "Canary decoder produced no `decoder`");
    // The read below needs row `used - 1` and `hidden` columns, so the shape is checked on each
    // pass as `used` grows.
    if (states->rank() != 3 || states->shape()[1] < used || states->shape()[2] < hidden)
      return failAsr(AsrError::ProcessingFailed,
                     "Canary decoder output has shape " + describeShape(states->shape()) + "; expected [1, L, 1024]");
    // Only the state of the last filled position predicts the next token. This needs a prompt of
    // at least one token.
    for (int h = 0; h < hidden; ++h) hiddenIn->dataAs<float>()[h] = at3(*states, used - 1, h);
    auto proj = m_models.projection->predict(DictionaryFeatureProvider({{"hidden", FeatureValue(*hiddenIn)}}));
    if (!proj) return fail(proj.error());
    const MultiArray* logits = proj->multiArray("logits");
    if (logits == nullptr) return failAsr(AsrError::ProcessingFailed, "Canary projection produced no `logits`");
    MultiArray dense = *logits;
    // The search for the highest score treats the logits as one flat row, so an array with gaps
    // between its elements is cloned first.
    if (!dense.isContiguous()) {
      auto c = logits->clone();
      if (!c) return fail(c.error());
      dense = *c;
    }
    const std::int64_t token = detail::argmaxRow(dense, 0, dense.count());
    // Tested before the token is stored, which keeps the end token out of the result.
    if (token == CanaryConfig::eosId) break;
    tokens.push_back(token);
    ids->dataAs<std::int32_t>()[used] = static_cast<std::int32_t>(token);
    mask->dataAs<float>()[used] = 1.0f;
    ++used;
  }
  return tokens;
}

// Joins the pieces of the known ids and skips ids the vocabulary lacks. The pieces "▁Hel", "lo"
// and "▁world" give "Hello world".
std::string CanaryManager::decodeText(const std::vector<std::int64_t>& tokens) const {
  std::string text;
  for (auto t : tokens) {
    auto it = m_models.tokenizer.idToToken.find(t);
    if (it != m_models.tokenizer.idToToken.end()) text += it->second;
  }
  // These are the UTF-8 bytes of "▁", the sign that opens a word in the token pieces.
  const std::string mark = "\xe2\x96\x81";
  for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos;) text.replace(at, mark.size(), " ");
  // The second trim is needed because removing a marker can expose a blank: "<|en|> Hi" first
  // becomes " Hi".
  return detail::trimBlanks(removeModelMarkers(detail::trimBlanks(text)));
}

}  // namespace sonvexa::asr
