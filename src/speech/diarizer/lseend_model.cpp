/*
 * Turns the settings embedded in a model file into checked tensor sizes, builds the arrays that
 * one session feeds to its calls, and runs the model one chunk at a time. Settings are decoded and
 * validated before a model object exists, and validated again when arrays are built from them. For
 * a call, loadInputs fills the features and mask, features() pairs the arrays with the model's
 * input names, and predict writes the new state back over the old. Chunks are linked through that
 * state, so they must be fed in order. Errors from lower layers are passed on unchanged.
 */
#include "speech/diarizer/lseend_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "speech/foundation/private_folder.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"
#include "speech/models/repo.h"

namespace sonvexa::diarizer {

namespace {

// Built on first use, so it does not depend on the order in which static objects of other source
// files are constructed.
AppLogger& modelLogger() {
  static AppLogger logger("LS-EEND Model");
  return logger;
}

// Keeps the largest state tensor, and so one session's memory, within reason whatever a
// model file claims.
constexpr std::int64_t kMaxStateValues = std::int64_t{1} << 28;

// Drops underscores and capitalises the character after one, so "enc_n_layers" becomes
// "encNLayers" and a key already in camel case comes back unchanged. A leading underscore
// capitalises nothing, because the output is still empty: "_a" gives "a".
std::string camelFromSnake(const std::string& key) {
  std::string out;
  bool upper = false;
  for (char c : key) {
    if (c == '_') {
      upper = !out.empty();
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

// Pairs a JSON key with a pointer to the member that holds its value, so one loop can read or
// write the integer settings.
struct Field {
  const char* name;
  std::int64_t LSEENDMetadata::*integer;
};
// Shared by decode and encode, so an integer setting added here is both required on reading and
// written out. Names must be in camel case, since decode looks them up after converting the keys.
const Field kIntegerFields[] = {
    {"chunkSize", &LSEENDMetadata::chunkSize},
    {"maxSpeakers", &LSEENDMetadata::maxSpeakers},
    {"sampleRate", &LSEENDMetadata::sampleRate},
    {"maxNspks", &LSEENDMetadata::maxNspks},
    {"hopLength", &LSEENDMetadata::hopLength},
    {"winLength", &LSEENDMetadata::winLength},
    {"nMels", &LSEENDMetadata::nMels},
    {"contextSize", &LSEENDMetadata::contextSize},
    {"subsampling", &LSEENDMetadata::subsampling},
    {"convDelay", &LSEENDMetadata::convDelay},
    {"nUnits", &LSEENDMetadata::nUnits},
    {"nHeads", &LSEENDMetadata::nHeads},
    {"encNLayers", &LSEENDMetadata::encNLayers},
    {"decNLayers", &LSEENDMetadata::decNLayers},
    {"convKernelSize", &LSEENDMetadata::convKernelSize},
};

// Multiplies sizes without overflowing: dividing the limit by the next factor shows whether the
// product would pass 2^28 before it is formed. With p = 2^20 and d = 2^9 the quotient is 2^19, so
// the call fails; d = 2^8 reaches exactly 2^28 and passes. A zero size skips the division and
// makes the product zero.
Result<std::int64_t> product(std::initializer_list<std::int64_t> dims) {
  std::int64_t p = 1;
  for (std::int64_t d : dims) {
    if (d < 0 || (d != 0 && p > kMaxStateValues / d))
      return fail(lseendError(LSEENDError::initializationFailed, "State tensor sizes are out of range"));
    p *= d;
  }
  return p;
}

Result<MultiArray> floatArray(const Shape& shape) {
  auto a = MultiArray::make(shape, DataType::Float32);
  if (!a) return fail(a.error());
  return *a;
}

// Clears count() elements' worth of bytes from the start of the storage, which presumes packed
// elements. All-zero bytes read as 0.0 in IEEE floats.
void zeroFill(MultiArray& a) {
  if (!a.isNull()) std::memset(a.data(), 0, static_cast<std::size_t>(a.count()) * elementSize(a.dataType()));
}

// Element by element in row-major order, so any layout and either float width is read right.
Result<void> copyValues(const MultiArray& from, MultiArray& to, const std::string& name) {
  // Only the number of values is compared, not the shape, so a {1, 4} array may fill a {2, 2} one.
  if (from.count() != to.count())
    return fail(lseendError(LSEENDError::inferenceFailed, "Model output `" + name + "` holds " +
                                                              std::to_string(from.count()) + " values, expected " +
                                                              std::to_string(to.count())));
  // One block copy is right only when source and target are both packed; strided arrays and other
  // source types take the loop below.
  if (from.dataType() == DataType::Float32 && from.isContiguous() && to.isContiguous()) {
    std::memcpy(to.data(), from.data(), static_cast<std::size_t>(from.count()) * sizeof(float));
    return {};
  }
  for (std::int64_t i = 0; i < from.count(); ++i) to.setValue(i, from.value(i));
  return {};
}

}  // namespace

// Wraps the message in a prefix for its kind and also hands over the bare message. For
// notInitialized the text is fixed and the message is ignored.
Error lseendError(LSEENDError e, const std::string& message) {
  switch (e) {
    case LSEENDError::initializationFailed: return Error::of(e, "LS-EEND initialization failed: " + message, message);
    case LSEENDError::inferenceFailed: return Error::of(e, "LS-EEND inference failed: " + message, message);
    case LSEENDError::invalidInputSize: return Error::of(e, "LS-EEND input size is invalid: " + message, message);
    case LSEENDError::notInitialized: return Error::of(e, "LS-EEND diarizer is not initialized.");
  }
  // Reached only by a value outside the enumerators. With no default case above, compilers can
  // warn when a new enumerator is left unhandled.
  return Error::of(e, message);
}

// The smallest power of two that holds the window: 400 gives 512, and 512 stays 512. A window of
// zero or less gives 0.
std::int64_t LSEENDMetadata::nFFT() const {
  if (winLength <= 0) return 0;
  std::int64_t n = 1;
  while (n < winLength) n <<= 1;
  return n;
}

Result<LSEENDMetadata> LSEENDMetadata::decode(const std::string& json) {
  // With exceptions turned off, malformed text yields a discarded value, which the next test turns
  // into an ordinary error.
  const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return fail(lseendError(LSEENDError::initializationFailed, "The model's `config` is not a JSON object"));
  std::map<std::string, nlohmann::json> byName;
  // Two spellings of one setting land on the same name and the later one wins. Keys are visited in
  // sorted order and 'S' sorts before '_', so "chunk_size" overrides "chunkSize".
  for (const auto& [key, value] : j.items()) byName[camelFromSnake(key)] = value;
  LSEENDMetadata m;
  for (const Field& f : kIntegerFields) {
    auto it = byName.find(f.name);
    if (it == byName.end())
      return fail(lseendError(LSEENDError::initializationFailed, std::string("The model's `config` has no ") + f.name));
    const auto& v = it->second;
    // Whole numbers written as floats, such as 16000.0, are accepted; 0.5 is not. The 1e15 limit
    // stays below 2^53, where a double still holds each integer exactly, so the cast loses
    // nothing.
    if (!v.is_number() || std::floor(v.get<double>()) != v.get<double>() || std::fabs(v.get<double>()) > 1e15)
      return fail(lseendError(LSEENDError::initializationFailed,
                              std::string("The model's `config` field ") + f.name + " is not an integer"));
    m.*f.integer = static_cast<std::int64_t>(v.get<double>());
  }
  auto it = byName.find("frameDurationSeconds");
  if (it == byName.end() || !it->second.is_number())
    return fail(
        lseendError(LSEENDError::initializationFailed, "The model's `config` has no frameDurationSeconds number"));
  m.frameDurationSeconds = it->second.get<float>();
  return m;
}

std::string LSEENDMetadata::encode() const {
  nlohmann::ordered_json j;
  j["chunkSize"] = chunkSize;
  j["frameDurationSeconds"] = frameDurationSeconds;
  // chunkSize was already written so that it comes first; ordered_json keeps the order of
  // insertion.
  for (const Field& f : kIntegerFields)
    if (std::string(f.name) != "chunkSize") j[f.name] = this->*f.integer;
  return j.dump();
}

Result<void> LSEENDMetadata::validate() const {
  auto bad = [](const std::string& why) { return fail(lseendError(LSEENDError::initializationFailed, why)); };
  // The checks run in order: heads must be positive before headDim() is used below, and signs are
  // settled before the products are taken.
  if (chunkSize < 1 || subsampling < 1 || hopLength < 1 || nMels < 1 || sampleRate < 1 || nHeads < 1)
    return bad("chunk size, subsampling, hop, mel bands, sample rate and heads must be positive");
  if (winLength < 1 || nFFT() > (std::int64_t{1} << 16) || winLength > nFFT())
    return bad("the analysis window must be between 1 and 65536 samples");
  if (!(frameDurationSeconds > 0) || !std::isfinite(frameDurationSeconds))
    return bad("the frame duration must be positive");
  // With contextSize 7, a subsampling of 8 passes and 10 is refused.
  if (contextSize < 0 || contextSize + 1 < subsampling) return bad("the mel context must cover one subsampled frame");
  if (convDelay < 0 || maxSpeakers < 0 || maxNspks < 0 || nUnits < 0 || encNLayers < 0 || decNLayers < 0 ||
      convKernelSize < 0)
    return bad("sizes must not be negative");
  const std::int64_t d = headDim();
  // Dimensions fixed at 1 are left out, as they do not change a product. The feature size is
  // bounded in two parts, frames and context. The last entry is no tensor: it limits the audio
  // samples behind one chunk, for example 10 × 10 × 160 = 16000.
  for (auto dims : {std::initializer_list<std::int64_t>{encNLayers, nHeads, d, d},
                    std::initializer_list<std::int64_t>{encNLayers, convKernelSize, nUnits},
                    std::initializer_list<std::int64_t>{nUnits, 2, convDelay},
                    std::initializer_list<std::int64_t>{decNLayers, maxNspks, nHeads, d, d},
                    std::initializer_list<std::int64_t>{chunkSize, maxSpeakers},
                    std::initializer_list<std::int64_t>{chunkSize, subsampling, 2, nMels},
                    std::initializer_list<std::int64_t>{contextSize, 2, nMels},
                    std::initializer_list<std::int64_t>{chunkSize, subsampling, hopLength}})
    if (auto p = product(dims); !p) return fail(p.error());
  return {};
}

// Validates first, so the shapes below are built from non-negative, bounded sizes. The head
// dimension is a whole-number division: 256 units over 4 heads give 64.
Result<LSEENDState> LSEENDState::make(const LSEENDMetadata& m) {
  if (auto v = m.validate(); !v) return fail(v.error());
  const std::int64_t d = m.headDim();
  LSEENDState s;
  const std::pair<MultiArray*, Shape> arrays[] = {{&s.encRetKv, {m.encNLayers, 1, m.nHeads, d, d}},
                                                  {&s.encRetScale, {m.encNLayers, 1}},
                                                  {&s.encConvCache, {m.encNLayers, 1, m.convKernelSize, m.nUnits}},
                                                  {&s.cnnWindow, {1, m.nUnits, 2 * m.convDelay}},
                                                  {&s.decRetKv, {m.decNLayers, m.maxNspks, m.nHeads, d, d}},
                                                  {&s.decRetScale, {m.decNLayers, 1}}};
  for (const auto& [slot, shape] : arrays) {
    auto a = floatArray(shape);
    if (!a) return fail(a.error());
    *slot = *a;
  }
  return s;
}

void LSEENDState::reset() {
  for (MultiArray* a : {&encRetKv, &encRetScale, &encConvCache, &cnnWindow, &decRetKv, &decRetScale}) zeroFill(*a);
}

Result<LSEENDState> LSEENDState::copy() const {
  LSEENDState c;
  const std::pair<const MultiArray*, MultiArray*> pairs[] = {
      {&encRetKv, &c.encRetKv},   {&encRetScale, &c.encRetScale}, {&encConvCache, &c.encConvCache},
      {&cnnWindow, &c.cnnWindow}, {&decRetKv, &c.decRetKv},       {&decRetScale, &c.decRetScale}};
  for (const auto& [from, to] : pairs) {
    // New storage is needed because assigning a MultiArray would share it, and the next prediction
    // would then overwrite the copy too.
    auto a = MultiArray::make(from->shape(), from->dataType());
    if (!a) return fail(a.error());
    *to = *a;
    if (auto r = copyValues(*from, *to, "state"); !r) return fail(r.error());
  }
  return c;
}

// Writes into the arrays the other state already holds, so whoever shares them sees the new
// values. Both states must come from the same metadata: the copy's result is dropped, and an array
// with a different count keeps its old values.
void LSEENDState::copyTo(LSEENDState& other) const {
  const std::pair<const MultiArray*, MultiArray*> pairs[] = {
      {&encRetKv, &other.encRetKv},   {&encRetScale, &other.encRetScale}, {&encConvCache, &other.encConvCache},
      {&cnnWindow, &other.cnnWindow}, {&decRetKv, &other.decRetKv},       {&decRetScale, &other.decRetScale}};
  for (const auto& [from, to] : pairs) (void)copyValues(*from, *to, "state");
}

Result<std::shared_ptr<LSEENDInput>> LSEENDInput::make(const LSEENDMetadata& m, std::optional<LSEENDState> state) {
  if (auto v = m.validate(); !v) return fail(v.error());
  auto input = std::make_shared<LSEENDInput>();
  if (state) {
    // Shares the caller's arrays, so predictions on this input also advance the state that was
    // passed in.
    input->state = *state;
  } else {
    auto s = LSEENDState::make(m);
    if (!s) return fail(s.error());
    input->state = *s;
  }
  // For chunkSize 10, subsampling 10 and contextSize 7, melFrames() is 9 × 10 + 14 + 1 = 105 rows.
  auto mel = floatArray({1, m.melFrames(), m.nMels});
  auto mask = floatArray({m.chunkSize});
  auto probs = floatArray({1, m.chunkSize, m.maxSpeakers});
  if (!mel) return fail(mel.error());
  if (!mask) return fail(mask.error());
  if (!probs) return fail(probs.error());
  input->m_mel = *mel;
  input->m_mask = *mask;
  input->m_probs = *probs;
  return input;
}

// Must stay in step with the names used in features().
const std::vector<std::string>& LSEENDInput::featureNames() {
  static const std::vector<std::string> names = {"features",   "enc_kv", "enc_scale", "enc_conv_cache",
                                                 "cnn_window", "dec_kv", "dec_scale", "valid_mask"};
  return names;
}

DictionaryFeatureProvider LSEENDInput::features() const {
  return DictionaryFeatureProvider({{"features", FeatureValue(m_mel)},
                                    {"enc_kv", FeatureValue(state.encRetKv)},
                                    {"enc_scale", FeatureValue(state.encRetScale)},
                                    {"enc_conv_cache", FeatureValue(state.encConvCache)},
                                    {"cnn_window", FeatureValue(state.cnnWindow)},
                                    {"dec_kv", FeatureValue(state.decRetKv)},
                                    {"dec_scale", FeatureValue(state.decRetScale)},
                                    {"valid_mask", FeatureValue(m_mask)}});
}

Result<void> LSEENDInput::loadInputs(std::span<const float> mel, std::span<const float> mask,
                                     std::optional<std::int64_t> warmup) {
  auto check = [](std::size_t given, const MultiArray& a) -> Result<void> {
    if (static_cast<std::int64_t>(given) != a.count())
      return fail(lseendError(LSEENDError::invalidInputSize, "Input size mismatch: new=" + std::to_string(given) +
                                                                 " expected=" + std::to_string(a.count())));
    return {};
  };
  if (auto r = check(mask.size(), m_mask); !r) return r;
  std::copy(mask.begin(), mask.end(), m_mask.dataAs<float>());
  if (auto r = check(mel.size(), m_mel); !r) return r;
  std::copy(mel.begin(), mel.end(), m_mel.dataAs<float>());
  // A mask of 0, 0, 1, 1 gives a warm-up of 2. The count ignores position while predict drops rows
  // from the front, so a mask with zeros elsewhere needs an explicit count.
  warmupFrames = warmup ? *warmup : std::count(mask.begin(), mask.end(), 0.0f);
  return {};
}

Result<std::shared_ptr<LSEENDModel>> LSEENDModel::adopt(std::shared_ptr<const Model> model) {
  const auto& meta = model->description().metadata;
  auto it = meta.find("config");
  if (it == meta.end())
    return fail(lseendError(LSEENDError::initializationFailed, "No `config` found in model metadata"));
  auto m = LSEENDMetadata::decode(it->second);
  if (!m) return fail(m.error());
  // Any model object that exists has therefore passed validation, and predict can rely on its
  // chunk size.
  if (auto v = m->validate(); !v) return fail(v.error());
  // The constructor is private, which rules out make_shared.
  return std::shared_ptr<LSEENDModel>(new LSEENDModel(std::move(model), *m));
}

Result<std::shared_ptr<LSEENDModel>> LSEENDModel::load(const std::filesystem::path& modelPath, ComputeUnits units) {
  ModelConfiguration mc;
  mc.computeUnits = units;
  auto model = CompiledModel::load(modelPath, mc);
  if (!model) return fail(model.error());
  return adopt(*model);
}

Result<std::shared_ptr<LSEENDModel>> LSEENDModel::loadFromHuggingFace(models::ModelNames::LSEEND::Variant variant,
                                                                      models::ModelNames::LSEEND::StepSize step,
                                                                      const std::optional<std::filesystem::path>& cache,
                                                                      ComputeUnits units,
                                                                      const models::ProgressHandler&) {
  namespace names = models::ModelNames::LSEEND;
  const std::filesystem::path root = cache.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  std::error_code ec;
  sonvexa::createPrivateDirectories(root, ec);
  // The file system's own failure: a folder that cannot be made is no fault of the model.
  if (ec) return fail(Error{"filesystem", ec.value(), "Cannot create " + root.string() + ": " + ec.message()});
  const models::Repo repo = names::repo(variant);
  const std::filesystem::path repoFolder = root / models::folderName(repo);
  std::string relative = names::fileName(variant, step);
  // The sub-folder becomes part of the relative path, so the cache lookup and the download name
  // the same place.
  if (auto sub = models::subPath(repo)) relative = *sub + "/" + relative;
  const std::filesystem::path modelPath = repoFolder / relative;
  // Taking an error code keeps this from throwing; a path that cannot be examined counts as absent
  // and leads to a download.
  if (!std::filesystem::exists(modelPath, ec)) {
    modelLogger().info("Models not found in cache at " + modelPath.string() + "; downloading " + relative + "\u2026");
    auto d = models::ModelHub::downloadFolder(repo, relative, repoFolder, models::DownloadConfig::defaults(), {}, {});
    if (!d) return fail(d.error());
  }
  if (!std::filesystem::exists(modelPath, ec))
    return fail(lseendError(
        LSEENDError::initializationFailed,
        "HF download completed but mlmodelc missing at " + modelPath.string() + ". Expected HF path: " + relative));
  return load(modelPath, units);
}

Result<std::vector<float>> LSEENDModel::predict(LSEENDInput& input) const {
  // Held to the end, so the lock covers the run, the state update and the reading of the
  // probabilities.
  std::lock_guard g(m_lock);
  auto out = m_model->predict(input.features());
  if (!out) return fail(out.error());
  // The model's new state replaces the old in the session's own arrays, so every call advances it.
  const std::pair<const char*, MultiArray*> outputs[] = {{"enc_kv_new", &input.state.encRetKv},
                                                         {"enc_scale_new", &input.state.encRetScale},
                                                         {"enc_conv_cache_new", &input.state.encConvCache},
                                                         {"cnn_window_new", &input.state.cnnWindow},
                                                         {"dec_kv_new", &input.state.decRetKv},
                                                         {"dec_scale_new", &input.state.decRetScale},
                                                         {"probs", &input.outputProbsMutable()}};
  // Runs only after the prediction has finished reading the old state. Arrays are replaced one by
  // one, so a missing or wrongly sized output leaves the earlier ones already advanced; a caller
  // that wants to go on needs a state saved beforehand.
  for (const auto& [name, target] : outputs) {
    const MultiArray* value = out->multiArray(name);
    if (!value)
      return fail(
          lseendError(LSEENDError::inferenceFailed, std::string("Model `LS-EEND` gives no output `") + name + "`"));
    if (auto r = copyValues(*value, *target, name); !r) return fail(r.error());
  }
  const std::int64_t chunk = m_metadata.chunkSize, speakers = m_metadata.maxSpeakers;
  // Clamping keeps the row offsets inside the chunk. With 10 frames and a warm-up of 3, 7 rows are
  // returned; with a warm-up of 10 the result is empty, though the state has still advanced.
  const std::int64_t warmup = std::clamp<std::int64_t>(input.warmupFrames, 0, chunk);
  const std::int64_t n = chunk - warmup;
  if (n < 1 || speakers < 1) return std::vector<float>{};
  const MultiArray& probs = input.outputProbs();
  const Shape& strides = probs.strides();
  // Each row is copied as one run of adjacent floats, which holds only when neighbouring speakers
  // are one element apart.
  if (strides.back() != 1) {
    std::string list = "[";
    for (std::size_t i = 0; i < strides.size(); ++i) list += (i ? ", " : "") + std::to_string(strides[i]);
    return fail(lseendError(LSEENDError::inferenceFailed,
                            "Probs innermost stride must be 1. the model produced strides: " + list + "]."));
  }
  // Rows may be spaced wider than the speaker count, so the source steps by the stride while the
  // result is packed. With stride 4, 4 speakers and a warm-up of 3, the first row is read from
  // offset 12 and written to offset 0.
  const std::int64_t rowStride = strides[1];
  std::vector<float> rows(static_cast<std::size_t>(n * speakers));
  const float* p = probs.dataAs<float>();
  for (std::int64_t f = 0; f < n; ++f) std::copy_n(p + (warmup + f) * rowStride, speakers, rows.data() + f * speakers);
  return rows;
}

}  // namespace sonvexa::diarizer
