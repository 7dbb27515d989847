/*
 * Works out where Kokoro files live on disk and fetches the ones that are absent or rejected, for
 * models, voice packs, lexicons and the word front ends' data. Paths start from one base folder;
 * the model step adds a folder per variant, and the voice, Mandarin and Japanese steps take that
 * folder as their argument, so the repository folder has to be known first. Essential assets
 * return a Result whose error the caller must handle, while optional ones log the reason and
 * return nothing. How a cached file is judged differs by asset: by presence, by exact size, or by
 * parsing it.
 */
#include "speech/tts/kokoro/kokoro_resource_downloader.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <functional>

#include "speech/foundation/private_folder.h"
#include "speech/foundation/app_logger.h"
#include "speech/models/asset_downloader.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/models/model_registry.h"
#include "speech/models/repo.h"
#include "speech/tts/frontend/tts_settings.h"
#include "speech/tts/kokoro/frontends/common/kokoro_lexicon.h"
#include "speech/tts/kokoro/frontends/japanese/japanese_mecab_dictionary.h"
#include "speech/tts/kokoro/frontends/mandarin/mandarin_dictionary.h"
#include "speech/tts/kokoro/kokoro_voice_pack.h"
#include "speech/tts/kokoro/kokoro_vocab.h"

namespace sonvexa::tts::KokoroResourceDownloader {

namespace fs = std::filesystem;

namespace {

// A function-local static is built on first use, and C++ guarantees that concurrent first calls
// build it once, so it does not depend on the initialisation order of other globals.
const AppLogger& logger() {
  static const AppLogger log("KokoroResourceDownloader");
  return log;
}

// Decides both the local folder name and the remote address, so a variant's files are looked for
// and stored in the same place. A variant without its own case shares the default repository.
models::Repo repoOf(KokoroVariant variant) {
  switch (variant) {
    case KokoroVariant::mandarin: return models::Repo::kokoroStagesZh;
    case KokoroVariant::japanese: return models::Repo::kokoroStagesJa;
    default: return models::Repo::kokoroStages;
  }
}

// Has to split the variants exactly as repoOf does: ensureModels checks this set inside the folder
// that repoOf names, and a mismatch would report files missing that the repository never holds.
models::ModelNames::NameSet requiredSet(KokoroVariant variant) {
  switch (variant) {
    case KokoroVariant::mandarin: return models::ModelNames::Kokoro::requiredModelsZh();
    case KokoroVariant::japanese: return models::ModelNames::Kokoro::requiredModelsJa();
    default: return models::ModelNames::Kokoro::requiredModels();
  }
}

// A folder given by the caller is used as it stands, without being created here and without
// modelsSubdirectory; only the default cache root gets that subfolder.
Result<fs::path> baseFolder(const std::optional<fs::path>& directory) {
  if (directory) return *directory;
  auto root = ttsCacheDirectory();
  if (!root) return root;
  return *root / std::string(modelsSubdirectory);
}

// `path` counts from the root of the remote repository, not from the variant's subfolder, so
// callers put any subfolder in front themselves. The result is not validated here; callers pass it
// to isValidURL before using it.
std::string fileAddress(models::Repo repo, const std::string& path) {
  return models::ModelRegistry::baseURL() + "/" + models::ModelRegistry::resolvedRepoPath(models::remotePath(repo)) +
         "/resolve/main/" + path;
}

// Separates "the hub could not be reached" from other failures. ensureModels accepts cached files
// only in the first case; other errors are passed on even when the cache is complete.
bool isOfflineOrNetworkFailure(const Error& error) {
  const auto hub = models::HubError::from(error);
  return hub.kind == models::HubErrorKind::NetworkDisabled || models::RetryPolicy::isTransientNetworkError(error);
}

Result<void> writeAtomically(const std::string& bytes, const fs::path& destination) {
  return models::AssetDownloader::defaultDataWriter(bytes, destination);
}

}  // namespace

// Turns the cache folder's own error into a KokoroFileError, keeping only its message, so callers
// see a write failure of this module.
Result<fs::path> ttsCacheDirectory() {
  auto root = TtsCacheDirectory::ensure();
  if (!root) return fail(KokoroFileError::WriteFailed, root.error().message);
  return *root;
}

// Computes the path without fetching anything or checking that the folder exists. With no
// directory given it still goes through the cache root, so it can fail.
Result<fs::path> repoDirectory(KokoroVariant variant, const std::optional<fs::path>& directory) {
  auto base = baseFolder(directory);
  if (!base) return base;
  return *base / models::folderName(repoOf(variant));
}

// Takes stock of missing files before contacting the hub, then always asks the hub, and falls back
// to the cache only if nothing was missing at the start.
Result<fs::path> ensureModels(KokoroVariant variant, const std::optional<fs::path>& directory,
                              const models::ProgressHandler& progress) {
  auto base = baseFolder(directory);
  if (!base) return fail(base.error());
  const fs::path repoFolder = *base / models::folderName(repoOf(variant));
  const auto required = requiredSet(variant);
  const auto missing = models::ModelHub::missingFiles(required, repoFolder);
  const std::string raw(KokoroVariants::rawValue(variant));
  if (missing.empty())
    logger().info("Checking cached Kokoro models (" + raw + ") against the hub listing: " + repoFolder.string());
  else logger().info("Downloading Kokoro models (" + raw + ") from HuggingFace");
  // Runs even when no file is missing, so that cached files are compared with the hub's listing.
  // It is given the base folder, not repoFolder.
  auto r = models::ModelHub::download(repoOf(variant), *base, std::nullopt, {}, models::DownloadConfig::defaults(),
                                      progress);
  if (!r) {
    // `missing` still describes the state before the download. With one file absent at the start,
    // an offline run returns the error; with none absent, the same failure only logs a warning and
    // the cached folder is used.
    if (missing.empty() && isOfflineOrNetworkFailure(r.error())) {
      logger().warning("Model hub unreachable (" + r.error().message + "); using the cached Kokoro models (" + raw +
                       ")");
      return repoFolder;
    }
    return fail(r.error());
  }
  return repoFolder;
}

// Looks at presence only: one absent name is enough to request the whole "g2p-only" set, and with
// none absent the hub is not contacted.
Result<void> ensureG2PAssets(const std::optional<fs::path>& directory, const models::ProgressHandler& progress) {
  auto base = baseFolder(directory);
  if (!base) return fail(base.error());
  const fs::path folder = *base / "kokoro";
  std::error_code ec;
  // The error-code form of exists returns false when the file system reports an error, so an
  // unreadable entry counts as absent and leads to a download instead of an exception.
  bool complete = true;
  for (const auto& name : models::ModelNames::G2P::requiredModels())
    if (!fs::exists(folder / name, ec)) complete = false;
  if (complete) return {};
  logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
  return models::ModelHub::download(models::Repo::kokoro, *base, std::string("g2p-only"), {},
                                    models::DownloadConfig::defaults(), progress);
}

// Returns the folder that holds the lexicon, not the file itself. Failure is never passed on,
// because the English front end can work without the lexicon.
std::optional<fs::path> ensureEnglishLexicon(const std::optional<fs::path>& directory) {
  const std::string name = "us_lexicon_cache.json";
  // Run on the spot so that the different failures (no base folder, no directory, bad address,
  // failed fetch) end in one Result, which is logged and turned into "nothing" in a single place
  // below.
  auto done = [&]() -> Result<fs::path> {
    auto base = baseFolder(directory);
    if (!base) return fail(base.error());
    const fs::path folder = *base / "kokoro";
    std::error_code ec;
    sonvexa::createPrivateDirectories(folder, ec);
    if (ec) return fail(KokoroFileError::WriteFailed, "Could not create " + folder.string() + ": " + ec.message());
    if (fs::exists(folder / name, ec)) return folder;
    const std::string address = fileAddress(models::Repo::kokoro, name);
    if (!models::ModelRegistry::isValidURL(address)) return fail(models::HubError::invalidURL(address).toError());
    models::AssetDownloader::Descriptor d{
        name, address, folder / name, true,
        models::AssetDownloader::DataMode{models::AssetDownloader::defaultDataWriter}};
    auto fetched = models::AssetDownloader::ensure(d, models::ModelHub::session(), logger());
    if (!fetched) return fail(fetched.error());
    return folder;
  }();
  if (done) return *done;
  logger().warning("English lexicon cache unavailable (" + done.error().message +
                   ") \u2014 falling back to BART G2P only");
  return std::nullopt;
}

// Bundles are folders, so they are checked part by part. If a later bundle fails, the earlier ones
// stay on disk and are skipped on the next call.
Result<void> ensureMultilingualG2PAssets(const std::optional<fs::path>& directory,
                                         const models::ProgressHandler& progress) {
  auto base = baseFolder(directory);
  if (!base) return fail(base.error());
  const fs::path folder = *base / "kokoro";
  const auto& names = models::ModelNames::MultilingualG2P::requiredModels();
  std::vector<std::string> bundles(names.begin(), names.end());
  // Gives downloads and log lines a fixed order, whatever order the name set iterates in.
  std::sort(bundles.begin(), bundles.end());
  // Checking parts instead of the bundle folder catches an interrupted download: a folder with
  // model.mil but no weights/weight.bin is fetched again.
  static const char* const kParts[] = {"coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin",
                                       "analytics/coremldata.bin"};
  for (const auto& bundle : bundles) {
    std::error_code ec;
    for (const char* part : kParts) {
      if (fs::exists(folder / bundle / part, ec)) continue;
      logger().info("Downloading " + bundle + " from HuggingFace...");
      if (auto r = models::ModelHub::downloadFolder(models::Repo::kokoro, bundle, folder,
                                                    models::DownloadConfig::defaults(), progress, {});
          !r)
        return r;
      // The request covers the whole bundle, so one missing part is enough; without this, a bundle
      // lacking three parts could be requested three times.
      break;
    }
  }
  return {};
}

// Keeps letters, numbers and underscores and drops the rest, including dots and slashes, so the
// result is a single path component. "../af_heart" becomes "af_heart" and "af-heart" becomes
// "afheart"; different inputs can therefore share one file.
std::string cleanedVoiceName(const std::string& voice) {
  std::string out;
  for (char32_t c : utf8Scalars(voice))
    if (c == U'_' || u_isalpha(static_cast<UChar32>(c)) ||
        u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_POSIX_ALNUM) ||
        u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER ||
        u_charType(static_cast<UChar32>(c)) == U_LETTER_NUMBER || u_charType(static_cast<UChar32>(c)) == U_OTHER_NUMBER)
      appendUtf8(out, c);
  return out;
}

// Tries three sources in order: the cached .bin, the remote .bin, and, for variants that keep
// voices beside the models, a remote JSON pack converted to .bin. Returns the path of the local
// .bin.
Result<fs::path> ensureVoicePack(const std::string& voice, const fs::path& repoDir, KokoroVariant variant) {
  const std::string name = cleanedVoiceName(voice);
  // A name made only of dropped characters, such as "../", would otherwise lead to a file called
  // just ".bin".
  if (name.empty()) return fail(KokoroErrors::downloadFailed("Invalid voice name: " + voice));
  // Serves as both the local and the remote path: "voices/af_heart.bin" for variants with a voices
  // subfolder, "af_heart.bin" for the others.
  const std::string relative = (KokoroVariants::useVoicesSubdir(variant) ? "voices/" : "") + name + ".bin";
  const fs::path local = repoDir / relative;
  const std::string raw(KokoroVariants::rawValue(variant));
  std::error_code ec;
  if (fs::exists(local, ec)) {
    // The regular-file test comes first because file_size reports an error for a directory. That
    // error yields the largest uintmax_t, which cannot match the pack size either. A rejected file
    // stays in place until a new one is written over it.
    if (fs::is_regular_file(local, ec) &&
        fs::file_size(local, ec) == static_cast<uintmax_t>(KokoroVoicePack::kBinaryBytes))
      return local;
    // A truncated or foreign file would only fail later at load; fetch it again.
    logger().warning("Cached voice pack '" + name + "' has the wrong size; fetching it again");
  }
  sonvexa::createPrivateDirectories(local.parent_path(), ec);
  if (ec)
    return fail(KokoroFileError::WriteFailed, "Could not create " + local.parent_path().string() + ": " + ec.message());
  logger().info("Downloading voice pack '" + name + "' (" + raw + ") from HuggingFace...");

  const models::Repo repo = repoOf(variant);
  const auto& session = models::ModelHub::session();
  // The .bin lies under the variant's subfolder of the remote repository, hence subPath in front
  // of the relative name.
  const std::string binAddress = fileAddress(repo, models::subPath(repo).value_or("") + "/" + relative);
  if (models::ModelRegistry::isValidURL(binAddress)) {
    auto body = models::AssetDownloader::fetchData(binAddress, name + " voice pack", session, logger());
    // A failed fetch and a body of the wrong length are treated alike: neither is written, and
    // control moves on to the steps below.
    if (body && body->size() == static_cast<size_t>(KokoroVoicePack::kBinaryBytes)) {
      if (auto w = writeAtomically(*body, local); !w) return fail(w.error());
      logger().info("Downloaded voice pack '" + name + "' (" + std::to_string(body->size() / 1024) + " KB)");
      return local;
    }
  }
  // Reports the name as the caller gave it, not the cleaned one, together with the variant's known
  // voices. From here on, failures other than a failed write end in this error, including network
  // ones.
  const auto notFound = [&] {
    return fail(KokoroErrors::voiceNotFound(voice, variant, KokoroVariants::knownVoices(variant)));
  };
  // Variants with a voices subfolder have no JSON fallback, so a missing .bin is final for them.
  if (KokoroVariants::useVoicesSubdir(variant)) return notFound();
  // Unlike the .bin address, this one has no subPath: the JSON packs are looked up in "voices/" at
  // the root of the repository.
  const std::string jsonAddress = fileAddress(repo, "voices/" + name + ".json");
  if (!models::ModelRegistry::isValidURL(jsonAddress)) return notFound();
  auto json = models::AssetDownloader::fetchData(jsonAddress, name + " voice pack (json)", session, logger());
  if (!json) return notFound();
  auto pack = KokoroVoicePack::loadFromJSON(*json);
  if (!pack) return notFound();
  // Stored in binary form under the .bin name, so the next call meets it at the size check above
  // and needs no conversion.
  if (auto w = writeAtomically(pack->binaryData(), local); !w) return fail(w.error());
  logger().info("Converted voice pack '" + name + "' from voices/" + name + ".json (" +
                std::to_string(json->size() / 1024) + " KB \u2192 510 KB)");
  return local;
}

Result<fs::path> ensureLexiconCache(const std::string& fileName, const std::optional<fs::path>& directory) {
  auto base = baseFolder(directory);
  if (!base) return fail(base.error());
  const fs::path local = *base / "kokoro" / fileName;
  const std::string address = fileAddress(models::Repo::kokoro, fileName);
  if (!models::ModelRegistry::isValidURL(address)) return fail(models::HubError::invalidURL(address).toError());
  models::AssetDownloader::Descriptor d{fileName, address, local, true,
                                        models::AssetDownloader::DataMode{models::AssetDownloader::defaultDataWriter}};
  std::error_code ec;
  // An absent file is not parsed at all; only a copy that exists and fails to load counts as
  // damaged.
  if (fs::exists(local, ec) && !KokoroLexicon::load(local)) {
    // A cut-off or damaged cached copy would only fail again on every load.
    logger().warning("Cached " + fileName + " is damaged; fetching it again");
    // Otherwise the damaged copy would count as already present and be handed back unchanged.
    d.skipIfExists = false;
  }
  return models::AssetDownloader::ensure(d, models::ModelHub::session(), logger());
}

namespace {

// Whether a cached file still reads whole; the reason when it does not.
using FileCheck = std::function<Result<void>(const std::string& file, std::string_view bytes)>;

// On a failure `failedFile` names the file that could not be had (left empty when the folder
// could not be made; the error's detail is then the file system's reason).
Result<fs::path> ensureG2PFiles(const fs::path& repoDir, const std::vector<std::string>& files, const std::string& what,
                                bool refetch, const FileCheck& check, std::string* failedFile = nullptr) {
  // Files are handled in the order given, stopping at the first failure; those already fetched
  // stay for the next call. With `refetch` set, cached copies are neither read nor checked, and
  // each file is downloaded and written over.
  const fs::path folder = repoDir / std::string(KokoroConstants::g2pSubdir);
  std::error_code ec;
  sonvexa::createPrivateDirectories(folder, ec);
  if (ec)
    return fail(KokoroFileError::WriteFailed, "Could not create " + folder.string() + ": " + ec.message(),
                ec.message());
  for (const auto& file : files) {
    if (!refetch && fs::exists(folder / file, ec)) {
      // A cut-off copy would only fail again on every load: that file alone is fetched again.
      auto bytes = readWholeFile(folder / file);
      // A read error takes the same route as failed content, so an unreadable copy is also
      // replaced.
      auto whole = bytes ? check(file, *bytes) : Result<void>(fail(bytes.error()));
      if (whole) continue;
      logger().warning("Cached " + what + " '" + file + "' rejected (" + whole.error().message + "); re-downloading");
      // Removed before the download, so if that fails no damaged copy is left behind. An error
      // from the removal is ignored, since the write below targets the same path.
      fs::remove(folder / file, ec);
    }
    // Set before the first step that can fail and cleared once the file is written. An early
    // return thus leaves the guilty file's name, while a failed folder creation leaves it
    // untouched.
    if (failedFile) *failedFile = file;
    logger().info("Downloading " + what + " '" + file + "' from Morvane/kokoro-82m-coreml/ANE-zh/assets/...");
    const std::string address =
        fileAddress(models::Repo::kokoroStagesZh, std::string(KokoroConstants::g2pRemoteSubdir) + "/" + file);
    if (!models::ModelRegistry::isValidURL(address)) return fail(models::HubError::invalidURL(address).toError());
    auto body = models::AssetDownloader::fetchData(address, what + " " + file, models::ModelHub::session(), logger());
    if (!body) return fail(body.error());
    if (auto w = writeAtomically(*body, folder / file); !w) return fail(w.error());
    logger().info("Cached " + file + " (" + std::to_string(body->size() / 1024) + " KB)");
    if (failedFile) failedFile->clear();
  }
  return folder;
}

}  // namespace

// Fetches the two small data files but only looks for the model bundle, which must already be in
// the folder. The folder is returned only when all three are there; otherwise Mandarin runs on its
// dictionaries alone.
std::optional<fs::path> ensureMandarinG2pw(const fs::path& repoDir) {
  const fs::path folder = repoDir / std::string(KokoroConstants::g2pwSubdir);
  std::error_code ec;
  sonvexa::createPrivateDirectories(folder, ec);
  if (ec) {
    logger().info("g2pW assets unavailable (could not create cache dir: " + ec.message() + ")");
    return std::nullopt;
  }
  const auto unavailable = [](const std::string& name, const std::string& why) {
    logger().info("g2pW asset '" + name + "' unavailable (" + why + ") \u2014 Mandarin G2P will run dict-only");
  };
  for (std::string_view nameView : {KokoroConstants::g2pwVocabFile, KokoroConstants::g2pwPolyphonicCharsFile}) {
    const std::string name(nameView);
    if (fs::exists(folder / name, ec)) continue;
    const std::string address =
        fileAddress(models::Repo::kokoroStagesZh, std::string(KokoroConstants::g2pwRemoteSubdir) + "/" + name);
    // An invalid address is wrapped in the same Result type as a failed fetch, so the single check
    // below covers both.
    auto body = models::ModelRegistry::isValidURL(address)
                    ? models::AssetDownloader::fetchData(address, "Mandarin g2pW asset " + name,
                                                         models::ModelHub::session(), logger())
                    : Result<std::string>(fail(models::HubError::invalidURL(address).toError()));
    if (!body) {
      unavailable(name, body.error().message);
      return std::nullopt;
    }
    if (auto w = writeAtomically(*body, folder / name); !w) {
      unavailable(name, w.error().message);
      return std::nullopt;
    }
  }
  const fs::path bundle = folder / std::string(KokoroConstants::g2pwModelBundle);
  // Checked last, so the two data files may be on disk even when this ends with nothing.
  if (!fs::exists(bundle, ec)) {
    logger().info("g2pW model bundle missing at " + bundle.string() + " \u2014 Mandarin G2P will run dict-only");
    return std::nullopt;
  }
  return folder;
}

// Validates each cached file and fetches only those that are absent or rejected. The first failed
// download ends the call with its error, and files already accepted stay in place.
Result<fs::path> ensureJapaneseG2P(const fs::path& repoDir) {
  const fs::path folder = repoDir / std::string(KokoroConstants::g2pSubdir);
  std::error_code ec;
  sonvexa::createPrivateDirectories(folder, ec);
  if (ec) return fail(KokoroFileError::WriteFailed, "Could not create " + folder.string() + ": " + ec.message());
  for (std::string_view nameView : KokoroConstants::japaneseG2PFiles) {
    const std::string name(nameView);
    const fs::path local = folder / name;
    if (fs::exists(local, ec)) {
      auto check = JapaneseMecabDictionary::validateAsset(name, local);
      if (check) continue;
      logger().warning("Cached Japanese G2P asset '" + name + "' rejected (" + check.error().message +
                       "); re-downloading");
      // The result of the removal is not checked: the descriptor below does not skip existing
      // files, so a copy that could not be removed is still fetched anew.
      fs::remove(local, ec);
    }
    logger().info("Downloading Japanese G2P asset '" + name + "' from Morvane/kokoro-82m-coreml/ANE-ja/assets/...");
    const std::string address =
        fileAddress(models::Repo::kokoroStagesJa, std::string(KokoroConstants::japaneseG2PRemoteSubdir) + "/" + name);
    if (!models::ModelRegistry::isValidURL(address)) return fail(models::HubError::invalidURL(address).toError());
    models::AssetDownloader::Descriptor d{
        "Japanese G2P asset " + name, address, local, false,
        models::AssetDownloader::DataMode{models::AssetDownloader::defaultDataWriter}};
    auto fetched = models::AssetDownloader::ensure(d, models::ModelHub::session(), logger());
    if (!fetched) return fail(fetched.error());
  }
  return folder;
}

// The single-character and phrase dictionaries are both essential, so an error in either is passed
// on. The parsed dictionaries are thrown away here; parsing only proves that a cached copy is
// whole.
Result<fs::path> ensureMandarinG2P(const fs::path& repoDir, bool refetch) {
  const auto check = [](const std::string& file, std::string_view bytes) -> Result<void> {
    // Any name other than the single-character file goes to the phrase parser, so a further file
    // added to the list below needs its own branch.
    if (file == KokoroConstants::g2pPinyinSingleFile) {
      if (auto s = MandarinPinyinDict::parseSingles(bytes); !s) return fail(s.error());
    } else if (auto p = MandarinPinyinDict::parsePhrases(bytes); !p) {
      return fail(p.error());
    }
    return {};
  };
  return ensureG2PFiles(
      repoDir, {std::string(KokoroConstants::g2pPinyinPhrasesFile), std::string(KokoroConstants::g2pPinyinSingleFile)},
      "Mandarin G2P asset", refetch, check);
}

// The three tables are had together or not at all: if the transition file fails after the start
// file was fetched, the caller gets nothing, though the start file stays cached.
std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path& repoDir, bool refetch) {
  std::string failedFile;
  auto r =
      ensureG2PFiles(repoDir,
                     {std::string(KokoroConstants::jiebaHmmStartFile), std::string(KokoroConstants::jiebaHmmTransFile),
                      std::string(KokoroConstants::jiebaHmmEmitFile)},
                     "jieba HMM asset", refetch, MandarinJiebaHmmTables::checkFile, &failedFile);
  if (!r) {
    // An empty name means that the folder could not be created, as no file had been started; the
    // detail then carries the file system's own reason.
    if (failedFile.empty()) {
      logger().warning("Could not create jieba HMM cache dir: " + r.error().detail);
    } else {
      logger().warning("Jieba HMM asset '" + failedFile + "' unavailable (" + r.error().message +
                       "); HMM segmentation disabled.");
    }
    return std::nullopt;
  }
  return *r;
}

}  // namespace sonvexa::tts::KokoroResourceDownloader
