#pragma once

#include <concepts>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "speech/asr/asr_models.h"

namespace sonvexa::asr {

// What differs between per-language Parakeet model sets, as static members of a type:
//   blankId, repositoryFolder (the repository's cache folder name), displayName, loggerCategory,
//   preprocessorFileName, encoderFileName (the int8 one when two are offered), decoderFileName,
//   vocabularyFileName, jointFileName (optional), hasFp32Encoder, fp32EncoderFileName (optional).
template <class C>
concept ParakeetLanguageModelConfig = requires {
  { C::blankId } -> std::convertible_to<int>;
  { C::repositoryFolder } -> std::convertible_to<std::string_view>;
  { C::displayName } -> std::convertible_to<std::string_view>;
  { C::loggerCategory } -> std::convertible_to<std::string_view>;
  { C::preprocessorFileName } -> std::convertible_to<std::string_view>;
  { C::encoderFileName } -> std::convertible_to<std::string_view>;
  { C::decoderFileName } -> std::convertible_to<std::string_view>;
  { C::vocabularyFileName } -> std::convertible_to<std::string_view>;
  { C::jointFileName } -> std::convertible_to<std::optional<std::string_view>>;
  { C::hasFp32Encoder } -> std::convertible_to<bool>;
  { C::fp32EncoderFileName } -> std::convertible_to<std::optional<std::string_view>>;
};

// The same description as a value, for the code shared by every language.
struct LanguageModelSpec {
  int blankId = 0;
  std::string repositoryFolder;
  std::string displayName;
  std::string loggerCategory;
  std::string preprocessorFileName;
  std::string encoderFileName;
  std::string decoderFileName;
  std::string vocabularyFileName;
  std::optional<std::string> jointFileName;
  bool hasFp32Encoder = false;
  std::optional<std::string> fp32EncoderFileName;

  template <ParakeetLanguageModelConfig C>
  static LanguageModelSpec of() {
    auto opt = [](std::optional<std::string_view> v) {
      return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    };
    return {C::blankId,
            std::string(C::repositoryFolder),
            std::string(C::displayName),
            std::string(C::loggerCategory),
            std::string(C::preprocessorFileName),
            std::string(C::encoderFileName),
            std::string(C::decoderFileName),
            std::string(C::vocabularyFileName),
            opt(C::jointFileName),
            C::hasFp32Encoder,
            opt(C::fp32EncoderFileName)};
  }
  // The encoder bundle for the choice, and its name in log lines ("default", "int8", "fp32").
  std::string encoderFor(bool useInt8Encoder) const;
  std::string encoderLabel(bool useInt8Encoder) const;
};

// One loaded per-language set. Copies share the model objects.
struct LanguageModelSet {
  std::shared_ptr<const Model> preprocessor;
  std::shared_ptr<const Model> encoder;
  std::shared_ptr<const Model> decoder;
  std::shared_ptr<const Model> joint;  // null when the set has none
  ModelConfiguration configuration;
  Vocabulary vocabulary;
  int blankId = 0;
};

namespace language_models {

ModelConfiguration defaultConfiguration();
std::filesystem::path defaultCacheDirectory(const LanguageModelSpec& spec);
// Every bundle (either encoder when two are offered) and the vocabulary are in `folder`.
bool modelsExist(const LanguageModelSpec& spec, const std::filesystem::path& folder);
// Loads the bundles through the repository (models root: the parent of `from`) and the
// vocabulary from `from`. LoadingFailed when a bundle is missing from what the repository
// hands back, ModelNotFound for a missing vocabulary, LoadingFailed "Failed to parse vocab.json
// - expected array or dictionary format" for another shape; repository errors unchanged.
Result<LanguageModelSet> load(const LanguageModelSpec& spec, const std::filesystem::path& from, bool useInt8Encoder,
                              std::optional<ModelConfiguration> configuration, ModelRepository& repository);
// Fetches the bundles into `to` (default: the default cache folder) unless they are all there;
// `force` removes the folder first (a removal failure is returned). Repository errors unchanged.
Result<std::filesystem::path> download(const LanguageModelSpec& spec, std::optional<std::filesystem::path> to,
                                       bool useInt8Encoder, bool downloadBothEncoders, bool force,
                                       ModelRepository& repository);

}  // namespace language_models

// A per-language model set whose files and names come from `Config`.
template <ParakeetLanguageModelConfig Config>
struct ParakeetLanguageModels : LanguageModelSet {
  static LanguageModelSpec spec() { return LanguageModelSpec::of<Config>(); }
  static ModelConfiguration defaultConfiguration() { return language_models::defaultConfiguration(); }
  static std::filesystem::path defaultCacheDirectory() { return language_models::defaultCacheDirectory(spec()); }
  static bool modelsExist(const std::filesystem::path& folder) { return language_models::modelsExist(spec(), folder); }
  static Result<ParakeetLanguageModels> load(const std::filesystem::path& from, bool useInt8Encoder,
                                             std::optional<ModelConfiguration> configuration,
                                             ModelRepository& repository) {
    auto set = language_models::load(spec(), from, useInt8Encoder, std::move(configuration), repository);
    if (!set) return fail(set.error());
    return ParakeetLanguageModels{std::move(*set)};
  }
  static Result<std::filesystem::path> download(std::optional<std::filesystem::path> to, bool useInt8Encoder,
                                                bool downloadBothEncoders, bool force, ModelRepository& repository) {
    return language_models::download(spec(), std::move(to), useInt8Encoder, downloadBothEncoders, force, repository);
  }
  static Result<ParakeetLanguageModels> downloadAndLoad(std::optional<std::filesystem::path> to, bool useInt8Encoder,
                                                        std::optional<ModelConfiguration> configuration,
                                                        ModelRepository& repository) {
    auto folder = download(std::move(to), useInt8Encoder, false, false, repository);
    if (!folder) return fail(folder.error());
    return load(*folder, useInt8Encoder, std::move(configuration), repository);
  }
};

}  // namespace sonvexa::asr
