#pragma once
// Fetches the Kokoro repository folders and voice packs from the model hub into the cache.
#include <filesystem>
#include <optional>
#include <string>

#include "speech/foundation/result.h"
#include "speech/models/download_types.h"
#include "speech/tts/kokoro/kokoro_types.h"

namespace sonvexa::tts::KokoroResourceDownloader {

inline constexpr std::string_view modelsSubdirectory = "Models";

// ~/.cache/sonvexa, created when missing.
Result<std::filesystem::path> ttsCacheDirectory();
// The base folder (given, or the cache root plus "Models") followed by the variant's repository
// folder, e.g. kokoro-82m-coreml/ANE-zh.
Result<std::filesystem::path> repoDirectory(KokoroVariant variant,
                                            const std::optional<std::filesystem::path>& directory);

// The variant's repository folder with its required files present. Files count as present only
// when they match the hub's listing (size, and hash when listed): the folder is always
// reconciled with the listing, so a truncated file is fetched again instead of loaded. When the
// hub cannot be reached and every required name is on disk, the cache is used as it is (the
// model loader refuses a damaged bundle).
Result<std::filesystem::path> ensureModels(KokoroVariant variant, const std::optional<std::filesystem::path>& directory,
                                           const models::ProgressHandler& progress = {});

// The named voice pack's .bin file inside the repository folder. A cached file that is not
// exactly 522240 bytes is fetched again. English, Spanish and French fall back to the JSON
// form at voices/<name>.json; an unknown voice fails with voiceNotFound.
Result<std::filesystem::path> ensureVoicePack(const std::string& voice, const std::filesystem::path& repoDirectory,
                                              KokoroVariant variant);

// The lexicon file <base>/kokoro/<fileName>, fetched from the top of the hub repository when
// missing. A cached file that no longer parses as a lexicon is fetched again once.
Result<std::filesystem::path> ensureLexiconCache(const std::string& fileName,
                                                 const std::optional<std::filesystem::path>& directory);

// The Mandarin "g2p" folder of the repository folder with both pinyin dictionaries present,
// fetched from ANE-zh/assets when missing (or, with `refetch`, always).
Result<std::filesystem::path> ensureMandarinG2P(const std::filesystem::path& repoDirectory, bool refetch = false);
// The same folder with the three jieba tables, or nothing (logged) when they cannot be had.
std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path& repoDirectory,
                                                            bool refetch = false);

// The "g2pw" folder with the polyphone model's vocabulary, catalogue and compiled model, or
// nothing (logged) when any of them cannot be had.
std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repoDirectory);

// The Japanese "g2p" folder with the MeCab files and the word list. A cached file that fails the
// dictionary's header and size checks (or an empty word list) is removed and fetched again.
Result<std::filesystem::path> ensureJapaneseG2P(const std::filesystem::path& repoDirectory);

// The shared English word model (encoder, decoder, vocabulary) in <base>/kokoro, downloaded as
// the kokoro repository's "g2p-only" variant when any of the three is missing. Errors pass on.
Result<void> ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                             const models::ProgressHandler& progress = {});

// The folder <base>/kokoro holding "us_lexicon_cache.json" (the folder, not the file), fetched
// from the top of the hub repository when missing. English runs on the word model alone when
// it cannot be had: the failure is logged and nothing is returned.
std::optional<std::filesystem::path> ensureEnglishLexicon(const std::optional<std::filesystem::path>& directory);

// The multilingual word model's two bundles in <base>/kokoro, decoder first. A bundle lacking any
// of its five files is downloaded as the hub sub-folder of its name. Errors pass on.
Result<void> ensureMultilingualG2PAssets(const std::optional<std::filesystem::path>& directory,
                                         const models::ProgressHandler& progress = {});

// Letters, numbers and "_" of the name, in order.
std::string cleanedVoiceName(const std::string& voice);

}  // namespace sonvexa::tts::KokoroResourceDownloader
