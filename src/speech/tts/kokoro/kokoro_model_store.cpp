/*
 * Fetches, loads and caches what the Kokoro engine runs on: seven compiled models, the vocabulary,
 * voice packs and the language front ends' data. Files come through an asset source, by default
 * one backed by the downloader, and loadIfNeeded must succeed before voices or the Mandarin
 * pipeline can be had. The accessors mostly follow one pattern: look in the cache under m_mutex,
 * release it to fetch and load, then lock again to store the result. Some data is optional, and
 * its absence leads to a warning or a simpler front end instead of an error.
 */
#include "speech/tts/kokoro/kokoro_model_store.h"

#include <chrono>
#include <cstdio>

#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/tts/frontend/g2p_models.h"
#include "speech/tts/frontend/lexicon_cache.h"
#include "speech/tts/kokoro/kokoro_resource_downloader.h"

namespace sonvexa::tts {

namespace fs = std::filesystem;

ComputeUnits KokoroComputeUnits::of(KokoroStage stage) const {
  switch (stage) {
    case KokoroStage::albert: return albert;
    case KokoroStage::postAlbert: return postAlbert;
    case KokoroStage::alignment: return alignment;
    case KokoroStage::prosody: return prosody;
    case KokoroStage::noise: return noise;
    case KokoroStage::vocoder: return vocoder;
    case KokoroStage::tail: return tail;
  }
  // Reached for a value outside the enumerators; it then gets the first stage's setting.
  return albert;
}

namespace {
// The seven values are positional, so this and the mixed presets below depend on the order of the
// struct's fields.
KokoroComputeUnits uniform(ComputeUnits u) { return {u, u, u, u, u, u, u}; }
constexpr auto Acc = ComputeUnits::CpuAndAccelerator;
}  // namespace

KokoroComputeUnits KokoroComputeUnits::allOnAccelerator() { return uniform(Acc); }
KokoroComputeUnits KokoroComputeUnits::cpuAndGpu() { return uniform(ComputeUnits::CpuAndGpu); }
KokoroComputeUnits KokoroComputeUnits::cpuOnly() { return uniform(ComputeUnits::CpuOnly); }
// Differs from the all-accelerator preset in the fifth and seventh fields, which go to the GPU;
// the next preset sends the same two to the CPU.
KokoroComputeUnits KokoroComputeUnits::acceleratorTailGpu() {
  return {Acc, Acc, Acc, Acc, ComputeUnits::CpuAndGpu, Acc, ComputeUnits::CpuAndGpu};
}
KokoroComputeUnits KokoroComputeUnits::acceleratorTailCpu() {
  return {Acc, Acc, Acc, Acc, ComputeUnits::CpuOnly, Acc, ComputeUnits::CpuOnly};
}

namespace {

// Holds no state and forwards to the downloader's static functions. The return types tell how a
// loss is treated: a Result carries an error to report, while an empty optional means that the
// caller goes on without the asset.
class HubAssets final : public KokoroAssetSource {
 public:
  Result<fs::path> ensureModels(KokoroVariant variant, const std::optional<fs::path>& directory) override {
    return KokoroResourceDownloader::ensureModels(variant, directory);
  }
  Result<fs::path> ensureVoicePack(const std::string& voice, const fs::path& repo, KokoroVariant variant) override {
    return KokoroResourceDownloader::ensureVoicePack(voice, repo, variant);
  }
  Result<fs::path> ensureLexiconCache(const std::string& fileName, const std::optional<fs::path>& directory) override {
    return KokoroResourceDownloader::ensureLexiconCache(fileName, directory);
  }
  Result<fs::path> ensureMandarinG2P(const fs::path& repo, bool refetch) override {
    return KokoroResourceDownloader::ensureMandarinG2P(repo, refetch);
  }
  std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path& repo, bool refetch) override {
    return KokoroResourceDownloader::ensureMandarinJiebaHmm(repo, refetch);
  }
  Result<fs::path> ensureJapaneseG2P(const fs::path& repo) override {
    return KokoroResourceDownloader::ensureJapaneseG2P(repo);
  }
  std::optional<fs::path> ensureMandarinG2pw(const fs::path& repo) override {
    return KokoroResourceDownloader::ensureMandarinG2pw(repo);
  }
  Result<void> ensureG2PAssets(const std::optional<fs::path>& directory) override {
    return KokoroResourceDownloader::ensureG2PAssets(directory);
  }
  std::optional<fs::path> ensureEnglishLexicon(const std::optional<fs::path>& directory) override {
    return KokoroResourceDownloader::ensureEnglishLexicon(directory);
  }
  Result<void> ensureMultilingualG2PAssets(const std::optional<fs::path>& directory) override {
    return KokoroResourceDownloader::ensureMultilingualG2PAssets(directory);
  }
};

// Reported as a failed download, so callers handle a source that lacks an asset in the same way as
// one that could not fetch it.
Error notOffered(const char* what) {
  return KokoroErrors::downloadFailed(std::string(what) + " are not offered by this asset source");
}

// The word models read <root>/Models/kokoro, so a models folder of another name shares the
// synthesis cache's word models.
std::optional<fs::path> wordModelRoot(const std::optional<fs::path>& directory) {
  // A folder "/data/Models" gives "/data", from which the word models find Models/kokoro again.
  // "/data/other", or no folder, gives nothing, and the word model is then built without a root of
  // its own.
  if (!directory || directory->filename() != "Models") return std::nullopt;
  return directory->parent_path();
}

// Formats the load times for the log: 12.34 with 1 decimal becomes "12.3". snprintf cuts whatever
// does not fit the 64 bytes, so a huge value is shortened, not written past the buffer.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

std::shared_ptr<KokoroAssetSource> KokoroAssetSource::hub() { return std::make_shared<HubAssets>(); }

// The defaults below let a custom asset source leave out the word models and the English lexicon.
// englishSources() then goes on with what it has, but warmEnglishG2P() and warmMultilingualG2P()
// pass the error on, so a manager's initialize() fails for English or French.
Result<void> KokoroAssetSource::ensureG2PAssets(const std::optional<fs::path>&) {
  return fail(notOffered("The English word model's files"));
}
std::optional<fs::path> KokoroAssetSource::ensureEnglishLexicon(const std::optional<fs::path>&) { return std::nullopt; }
Result<void> KokoroAssetSource::ensureMultilingualG2PAssets(const std::optional<fs::path>&) {
  return fail(notOffered("The multilingual word model's files"));
}

// Gathers the word model and the lexicon independently, so that either can be missing: the result
// may hold both, one or neither, and no error is returned. Call it after loadIfNeeded, since the
// set of allowed symbols comes from the vocabulary.
KokoroModelStore::EnglishSources KokoroModelStore::englishSources() {
  {
    std::lock_guard lock(m_mutex);
    if (m_englishSources) return *m_englishSources;
  }
  EnglishSources sources;
  bool lexiconLoaded = false;
  // This makes sure of the files; the networks are not loaded here. warmEnglishG2P does that ahead
  // of time.
  if (auto g2p = m_assets->ensureG2PAssets(m_directory); g2p) {
    auto model = englishWordModel();
    // The function owns a share of the model, so it stays usable in a manager after this store has
    // let go of its own.
    sources.wordG2P = [model](const std::string& word) { return model->phonemize(word); };
  } else {
    m_logger.warning("English word model unavailable (" + g2p.error().message + "); lexicon only");
  }
  if (auto folder = m_assets->ensureEnglishLexicon(m_directory)) {
    std::set<std::string> allowed;
    if (auto vocab = vocabulary())
      for (const auto& [symbol, id] : vocab->map()) {
        // Symbols of several scalars are left out, so the set given to the lexicon cache holds
        // single characters encoded as UTF-8.
        if (symbol.size() != 1) continue;
        std::string one;
        appendUtf8(one, symbol[0]);
        allowed.insert(std::move(one));
      }
    LexiconAssetCache cache;
    if (auto loaded = cache.ensureLoaded(*folder, allowed); loaded) {
      auto maps = cache.lexicons();
      sources.words = std::move(maps.word);
      sources.caseSensitive = std::move(maps.caseSensitive);
      lexiconLoaded = true;
    } else {
      m_logger.warning("English lexicon unavailable (" + loaded.error().message + "); using BART G2P only");
    }
  }
  // Kept once the lexicon is in; after a fallback the next English request tries again.
  std::lock_guard lock(m_mutex);
  // The lexicon decides: a result with a lexicon but no word model is kept as well, while one
  // without a lexicon is returned and not remembered. cleanup() leaves this cache in place.
  if (lexiconLoaded) m_englishSources = sources;
  return sources;
}

// Builds the function that FrenchG2P asks about words its lexicon lacks. The model is shared with
// the closure, but the asset source is held weakly, so a pipeline that outlives the store does not
// keep the source alive.
FrenchG2P::Fallback KokoroModelStore::multilingualFrenchFallback() {
  auto model = std::make_shared<MultilingualG2PModel>(std::nullopt);
  std::weak_ptr<KokoroAssetSource> assets = m_assets;
  return [model, assets](const std::string& word) -> Result<std::optional<std::string>> {
    auto source = assets.lock();
    // The files are asked for on each word. If the source is gone or cannot supply them, the
    // answer is "no pronunciation" rather than an error, so one unknown word does not fail the
    // whole text here.
    if (!source || !source->ensureMultilingualG2PAssets(std::nullopt)) return std::optional<std::string>();
    auto p = model->phonemize(word, MultilingualG2PLanguage::french);
    // A failure inside the model is passed on as an error, unlike missing files above or an empty
    // answer below.
    if (!p) return fail(p.error());
    if (!*p || (*p)->empty()) return std::optional<std::string>();
    std::string joined;
    // The phoneme pieces are joined without a separator: "b", "o", "n" become "bon".
    for (const auto& piece : **p) joined += piece;
    return std::optional<std::string>(std::move(joined));
  };
}

// Asks with no directory, as the fallback above does, so the files fetched here are the ones it
// will look for.
Result<void> KokoroModelStore::warmMultilingualG2P() { return m_assets->ensureMultilingualG2PAssets(std::nullopt); }

// One word model per store, so that the networks loaded ahead of time are the ones the front end
// asks; kept through cleanup(), as a model shared by all managers would be.
std::shared_ptr<G2PModel> KokoroModelStore::englishWordModel() {
  // Takes the lock itself, so callers must not hold m_mutex when they call; englishSources
  // releases it first. Creating the model under the lock ensures that two callers at once get the
  // same one.
  std::lock_guard lock(m_mutex);
  if (!m_englishWordModel) m_englishWordModel = std::make_shared<G2PModel>(wordModelRoot(m_directory));
  return m_englishWordModel;
}

// The files must be in place before the model is told to load its networks. Here a failure is
// returned, whereas englishSources logs it and carries on.
Result<void> KokoroModelStore::warmEnglishG2P() {
  if (auto files = m_assets->ensureG2PAssets(m_directory); !files) return files;
  return englishWordModel()->ensureModelsAvailable();
}

// Stores the settings and nothing more; no file is touched until something is asked for.
KokoroModelStore::KokoroModelStore(std::optional<fs::path> directory, KokoroComputeUnits computeUnits,
                                   KokoroVariant variant, std::shared_ptr<KokoroAssetSource> assets, int threads)
    : m_directory(std::move(directory)),
      m_computeUnits(computeUnits),
      m_variant(variant),
      m_assets(std::move(assets)),
      m_threads(threads) {}

// Loads everything into locals and publishes it at the end, so a model or vocabulary that fails to
// load leaves the store as it was and a later call starts again. Once models are present, a call
// costs one lock and returns at once.
Result<void> KokoroModelStore::loadIfNeeded() {
  {
    std::lock_guard lock(m_mutex);
    if (!m_models.empty()) return {};
  }
  // The fetch runs without the lock so that loaded models stay readable meanwhile.
  auto folder = m_assets->ensureModels(m_variant, m_directory);
  if (!folder) return fail(folder.error());
  m_logger.info("Loading 7 Kokoro models from " + folder->string() + "...");
  const auto start = std::chrono::steady_clock::now();
  std::map<KokoroStage, std::shared_ptr<const Model>> loaded;
  for (KokoroStage stage : KokoroStages::allCases()) {
    const std::string bundle(KokoroStages::bundleName(stage));
    const fs::path path = *folder / bundle;
    std::error_code ec;
    // The error_code form does not throw; a path that cannot be examined is reported as a missing
    // model, with the bundle's name.
    if (!fs::exists(path, ec)) return fail(KokoroErrors::modelNotLoaded(bundle));
    ModelConfiguration config;
    config.computeUnits = m_computeUnits.of(stage);
    config.allowLowPrecisionAccumulationOnGpu = true;
    RuntimeOptions options;
    options.threads = m_threads;
    const auto t0 = std::chrono::steady_clock::now();
    auto model = CompiledModel::load(path, config, options);
    if (!model) return fail(model.error());
    loaded[stage] = *model;
    m_logger.info("  loaded " + bundle + " in " +
                  fixed(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(), 1) +
                  " ms");
  }
  m_logger.info("All 7 Kokoro models loaded in " +
                fixed(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2) + "s");
  // The vocabulary is read before anything is published, so a store that holds models also holds
  // the vocabulary that goes with them.
  auto vocab = KokoroVocab::load(*folder / "vocab.json");
  if (!vocab) return fail(vocab.error());
  m_logger.info("Loaded vocab (" + std::to_string(vocab->size()) + " entries)");
  {
    // Models, vocabulary and folder change under one lock. Other methods rely on this: non-empty
    // models are the sign that loading is done, and voicePack takes its folder from here.
    std::lock_guard lock(m_mutex);
    m_models = std::move(loaded);
    m_vocab = std::move(*vocab);
    m_repoDirectory = *folder;
  }
  // Must follow the block above, because voicePack locks m_mutex itself and reads the folder just
  // stored. It also puts the default voice in the cache for the first request.
  auto voice = voicePack(std::string(KokoroVariants::defaultVoice(m_variant)));
  if (!voice) return fail(voice.error());
  return {};
}

// The caller receives a share of the model, so a cleanup() during a synthesis does not destroy a
// model that is still in use.
Result<std::shared_ptr<const Model>> KokoroModelStore::model(KokoroStage stage) const {
  std::lock_guard lock(m_mutex);
  auto it = m_models.find(stage);
  if (it == m_models.end()) return fail(KokoroErrors::modelNotLoaded(std::string(KokoroStages::bundleName(stage))));
  return it->second;
}

// Returns a copy made under the lock, which stays valid after cleanup().
Result<KokoroVocab> KokoroModelStore::vocabulary() const {
  std::lock_guard lock(m_mutex);
  if (!m_vocab) return fail(KokoroErrors::modelNotLoaded("vocab.json"));
  return *m_vocab;
}

// A cached voice is returned without touching the disk. A new one needs the folder set by
// loadIfNeeded, and its error says so when that has not happened.
Result<KokoroVoicePack> KokoroModelStore::voicePack(const std::string& voice) {
  fs::path repo;
  {
    std::lock_guard lock(m_mutex);
    if (auto it = m_voicePacks.find(voice); it != m_voicePacks.end()) return it->second;
    if (!m_repoDirectory) return fail(KokoroErrors::modelNotLoaded("voice pack (repo not initialized)"));
    repo = *m_repoDirectory;
  }
  auto file = m_assets->ensureVoicePack(voice, repo, m_variant);
  if (!file) return fail(file.error());
  auto pack = KokoroVoicePack::load(*file);
  if (!pack) return fail(pack.error());
  {
    std::lock_guard lock(m_mutex);
    // The lock was released during the fetch, so another thread may have stored the same voice by
    // now; insert_or_assign simply replaces it, where a plain insert would keep the earlier one.
    m_voicePacks.insert_or_assign(voice, *pack);
  }
  m_logger.info("Loaded voice pack '" + voice + "'");
  return pack;
}

bool KokoroModelStore::isLoaded() const {
  std::lock_guard lock(m_mutex);
  // The 7 is the number of stages loaded in loadIfNeeded. If a stage is added or removed, this
  // number must change too, or the store will report itself as not loaded.
  return m_models.size() == 7 && m_vocab.has_value();
}

std::optional<fs::path> KokoroModelStore::repoDirectory() const {
  std::lock_guard lock(m_mutex);
  return m_repoDirectory;
}

// Replaces the time source for the Spanish retry pause, so that the pause can be passed without
// waiting. A null clock must not be set, as spanishLexicon calls it unchecked.
void KokoroModelStore::setClock(Clock clock) {
  std::lock_guard lock(m_mutex);
  m_clock = std::move(clock);
}

// Returns an empty lexicon in place of an error, and the Spanish front end then works by spelling
// rules. A loaded lexicon is kept until cleanup().
KokoroLexicon KokoroModelStore::spanishLexicon() {
  {
    std::lock_guard lock(m_mutex);
    if (m_spanishLexicon) return *m_spanishLexicon;
    // After a failure at time t, calls before t + 300 seconds get the empty lexicon at once; from
    // then on a call tries the fetch again. Without the pause, each sentence would wait for
    // another failing download.
    if (m_spanishRetryAfter && m_clock() < *m_spanishRetryAfter) return KokoroLexicon::empty();
  }
  // The lexicon lives in the shared front-end folder, not below the store's own folder.
  auto file = m_assets->ensureLexiconCache(std::string(KokoroConstants::spanishLexiconCacheFile), std::nullopt);
  Result<KokoroLexicon> lexicon = file ? KokoroLexicon::load(*file) : Result<KokoroLexicon>(fail(file.error()));
  std::lock_guard lock(m_mutex);
  if (!lexicon) {
    m_logger.warning("Spanish lexicon unavailable (" + lexicon.error().message + "); using spelling rules only");
    m_spanishRetryAfter = m_clock() + std::chrono::seconds(300);
    return KokoroLexicon::empty();
  }
  m_spanishLexicon = *lexicon;
  m_logger.info("Loaded Spanish lexicon (" + std::to_string(lexicon->lower.size()) + " exceptions)");
  return *lexicon;
}

// Read when the French pipeline is built, so a pipeline that already exists keeps its old
// fallback. Set it before the first French request, or after a cleanup().
void KokoroModelStore::setFrenchFallback(FrenchG2P::Fallback fallback) {
  std::lock_guard lock(m_mutex);
  m_frenchFallback = std::move(fallback);
}

// Built on first use and then shared. The variant is checked after the cache, and a store for
// another language is refused before anything is fetched. The lexicon is required here: without it
// there is no pipeline.
Result<std::shared_ptr<FrenchG2P>> KokoroModelStore::frenchG2PPipeline() {
  FrenchG2P::Fallback fallback;
  {
    std::lock_guard lock(m_mutex);
    if (m_frenchG2P) return m_frenchG2P;
    if (m_variant != KokoroVariant::french)
      return fail(KokoroErrors::inputProcessingFailed("French G2P requested on a non-french store"));
    fallback = m_frenchFallback;
  }
  // A fallback set by the caller takes precedence; otherwise the multilingual model answers for
  // unknown words.
  if (!fallback) fallback = multilingualFrenchFallback();
  auto file = m_assets->ensureLexiconCache(std::string(KokoroConstants::frenchLexiconCacheFile), std::nullopt);
  if (!file) return fail(file.error());
  auto lexicon = KokoroLexicon::load(*file);
  if (!lexicon) return fail(lexicon.error());
  // Counted now for the log line, because the lexicon is moved into the pipeline next.
  const size_t entries = lexicon->lower.size();
  auto g2p = std::make_shared<FrenchG2P>(std::move(*lexicon), std::move(fallback));
  std::lock_guard lock(m_mutex);
  m_frenchG2P = g2p;
  m_logger.info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
  return g2p;
}

void KokoroModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
  std::lock_guard lock(m_mutex);
  // Kept as a copy for a pipeline built later, and also given to one that is already running. The
  // copy has to come before the move below.
  m_mandarinCustomLexicon = lexicon;
  if (m_mandarinG2P) m_mandarinG2P->setCustomLexicon(std::move(lexicon));
}

// Returns null if any part is missing or unreadable, and the Mandarin pipeline is then built
// without this model. Nothing here can fail the caller.
std::shared_ptr<MandarinG2pwModel> KokoroModelStore::loadMandarinG2pw(const fs::path& repo) {
  auto folder = m_assets->ensureMandarinG2pw(repo);
  if (!folder) return nullptr;
  const auto failed = [&](const Error& e) {
    m_logger.info("g2pW load failed (" + e.message + ") \u2014 Mandarin G2P will run dict-only");
    return nullptr;
  };
  auto tokenizer = MandarinBertTokenizer::load(*folder / std::string(KokoroConstants::g2pwVocabFile));
  if (!tokenizer) return failed(tokenizer.error());
  auto catalog = MandarinPolyphoneCatalog::load(*folder / std::string(KokoroConstants::g2pwPolyphonicCharsFile));
  if (!catalog) return failed(catalog.error());
  ModelConfiguration config;
  config.computeUnits = ComputeUnits::CpuAndAccelerator;
  RuntimeOptions options;
  options.threads = m_threads;
  auto model = CompiledModel::load(*folder / std::string(KokoroConstants::g2pwModelBundle), config, options);
  if (!model) return failed(model.error());
  return std::make_shared<MandarinG2pwModel>(*model, std::move(*tokenizer), std::move(*catalog),
                                             MandarinBertTokenizer::defaultMaxLength);
}

// Of the four sources, the pinyin dictionaries are required; the jieba tables and the g2pW model
// are optional and are passed on as empty when they do not load. The folder check makes
// loadIfNeeded a precondition.
Result<std::shared_ptr<MandarinG2P>> KokoroModelStore::mandarinG2PPipeline() {
  fs::path repo;
  {
    std::lock_guard lock(m_mutex);
    if (m_mandarinG2P) return m_mandarinG2P;
    if (m_variant != KokoroVariant::mandarin)
      return fail(KokoroErrors::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store"));
    if (!m_repoDirectory) return fail(KokoroErrors::modelNotLoaded("Mandarin G2P (repo not initialized)"));
    repo = *m_repoDirectory;
  }
  // The downloader has checked the cached pair; what still does not read is passed on.
  auto folder = m_assets->ensureMandarinG2P(repo, false);
  if (!folder) return fail(folder.error());
  auto dict = MandarinPinyinDict::load(*folder / std::string(KokoroConstants::g2pPinyinSingleFile),
                                       *folder / std::string(KokoroConstants::g2pPinyinPhrasesFile));
  if (!dict) return fail(dict.error());
  std::optional<MandarinJiebaHmm> jieba;
  // This inner `folder` hides the dictionary folder above and is a different path, valid in this
  // block alone.
  if (auto folder = m_assets->ensureMandarinJiebaHmm(repo, false)) {
    auto tables = MandarinJiebaHmmTables::load(*folder);
    if (tables) {
      m_logger.info("Loaded jieba HMM tables (emit chars=" + std::to_string(tables->emit.size()) + ")");
      jieba.emplace(std::move(*tables));
    } else {
      m_logger.warning("Jieba HMM tables failed to parse (" + tables.error().message + "); HMM segmentation disabled.");
    }
  }
  auto g2pw = loadMandarinG2pw(repo);
  // The sizes and flags are taken before the objects are moved into the pipeline, after which they
  // could no longer be read for the log.
  const size_t phrases = dict->phrases().size(), singles = dict->singles().size();
  const bool hasJieba = jieba.has_value(), hasG2pw = g2pw != nullptr;
  // Locked before the pipeline is built, because it reads the custom lexicon. A change made by
  // setMandarinCustomLexicon thus lands either before, and is built in, or after, and is applied
  // to the stored pipeline.
  std::lock_guard lock(m_mutex);
  auto g2p =
      std::make_shared<MandarinG2P>(std::move(*dict), std::move(jieba), m_mandarinCustomLexicon, std::move(g2pw));
  m_mandarinG2P = g2p;
  m_logger.info("Loaded Mandarin G2P (phrases=" + std::to_string(phrases) + ", singles=" + std::to_string(singles) +
                ", jieba=" + (hasJieba ? "true" : "false") + ", g2pw=" + (hasG2pw ? "on" : "off") + ")");
  return g2p;
}

Result<std::shared_ptr<JapaneseG2P>> KokoroModelStore::japaneseG2PPipeline() {
  fs::path repo;
  {
    std::lock_guard lock(m_mutex);
    if (m_japaneseG2P) return m_japaneseG2P;
    if (m_variant != KokoroVariant::japanese)
      return fail(KokoroErrors::inputProcessingFailed("Japanese G2P requested on a non-japanese store"));
    // Unlike Mandarin, a missing folder is no error here: the path is left empty and worked out
    // below. Japanese phonemes can therefore be had without loading the seven models.
    if (m_repoDirectory) repo = *m_repoDirectory;
  }
  if (repo.empty()) {
    auto r = KokoroResourceDownloader::repoDirectory(m_variant, m_directory);
    if (!r) return fail(r.error());
    repo = *r;
  }
  auto folder = m_assets->ensureJapaneseG2P(repo);
  if (!folder) return fail(folder.error());
  auto g2p = JapaneseG2P::open(*folder);
  if (!g2p) return fail(g2p.error());
  std::lock_guard lock(m_mutex);
  m_japaneseG2P = *g2p;
  m_logger.info("Loaded Japanese G2P (MeCab + Cutlet)");
  return *g2p;
}

// Drops the models, vocabulary, voices and the Japanese, Mandarin, French and Spanish data;
// clearing the retry time lets the next Spanish request fetch at once. The English sources and
// word model, the custom Mandarin lexicon and the French fallback stay. Pipelines and models
// already handed out live on until their holders release them.
void KokoroModelStore::cleanup() {
  std::lock_guard lock(m_mutex);
  m_japaneseG2P.reset();
  m_mandarinG2P.reset();
  m_frenchG2P.reset();
  m_spanishLexicon.reset();
  m_spanishRetryAfter.reset();
  m_models.clear();
  m_vocab.reset();
  m_voicePacks.clear();
  m_repoDirectory.reset();
}

}  // namespace sonvexa::tts
