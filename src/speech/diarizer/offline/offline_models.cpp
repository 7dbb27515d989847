/*
 * Fills an OfflineDiarizerModels either through the model hub, which may download, or from one
 * folder on disk. Both routes load the same four bundles, keep the filter bank on the CPU, then
 * read the PLDA psi values from a JSON parameters file. That file goes from bytes to JSON to
 * Base64 to 32-bit floats widened to double. The first failure ends a load with an error, so a
 * partly filled struct is never returned.
 */
#include "speech/diarizer/offline/offline_models.h"

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "speech/diarizer/diarizer_types.h"
#include "speech/diarizer/offline/offline_types.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"

namespace sonvexa::diarizer {

namespace {

// The function-local static is built on first use, and the language makes that initialisation
// thread-safe, so concurrent loads can share it.
const AppLogger& logger() {
  static const AppLogger l("OfflineDiarizerModels");
  return l;
}

Unexpected processingFailed(std::string message) {
  return fail(offlineError(OfflineDiarizationError::ProcessingFailed, std::move(message)));
}

// Only used for the log line at the end of load. The return after the switch covers a value
// outside the listed enumerators.
std::string unitsName(ComputeUnits u) {
  switch (u) {
    case ComputeUnits::CpuOnly: return ".cpuOnly";
    case ComputeUnits::CpuAndGpu: return ".cpuAndGPU";
    case ComputeUnits::All: return ".all";
    case ComputeUnits::CpuAndAccelerator: return ".cpuAndNeuralEngine";
  }
  return ".unknown";
}

// Standard Base64; characters outside the alphabet are skipped.
std::optional<std::vector<unsigned char>> decodeBase64(const std::string& text) {
  // Four bytes of a float can be followed through the loop: "AACAPw==" gives 00 00 80 3F, which is
  // 1.0 in little-endian order. The two '=' signs are skipped, and the 4 bits left over after 'w'
  // are dropped.
  std::vector<unsigned char> out;
  unsigned value = 0;
  int bits = 0;
  for (char ch : text) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+') v = 62;
    else if (ch == '/') v = 63;
    else continue;
    // Old bits shift out at the top of the unsigned value without harm, because at most the low 12
    // bits are still needed: up to 6 waiting plus the 6 just added.
    value = (value << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

// Shared by the four bundles of loadFromFolder. The thread count travels in RuntimeOptions, apart
// from the compute units, and the loader's own error is passed back untouched for the caller to
// log.
Result<std::shared_ptr<const Model>> loadBundle(const std::filesystem::path& path, ComputeUnits units, int threads) {
  ModelConfiguration config = MLModelConfigurationUtils::defaultConfiguration(units);
  RuntimeOptions options;
  options.threads = threads;
  auto m = CompiledModel::load(path, config, options);
  if (!m) return fail(m.error());
  return std::shared_ptr<const Model>(*m);
}

}  // namespace

std::filesystem::path OfflineDiarizerModels::defaultModelsDirectory() {
  return MLModelConfigurationUtils::defaultModelsDirectory();
}

// Walks tensors, psi, data_base64 and reads the decoded bytes as packed little-endian 32-bit
// floats. The result has one double per complete group of four bytes and holds at least one value
// on success.
Result<std::vector<double>> OfflineDiarizerModels::parsePldaPsi(const std::string& text) {
  // Bytes that are not JSON at all are the parser's failure, passed on as such; only a JSON
  // document without the tensor is "Failed to decode".
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return fail(DecodingError::InvalidJson, e.what());
  }
  // A pointer steps down the document so that no subtree is copied. Each level is tested with
  // is_object and contains before at() is called, since only parse errors are caught here and at()
  // throws on a missing key.
  const nlohmann::json* node = &json;
  for (const char* key : {"tensors", "psi"}) {
    if (!node->is_object() || !node->contains(key)) return processingFailed("Failed to decode PLDA psi parameters");
    node = &node->at(key);
  }
  if (!node->is_object() || !node->contains("data_base64") || !node->at("data_base64").is_string())
    return processingFailed("Failed to decode PLDA psi parameters");
  auto bytes = decodeBase64(node->at("data_base64").get<std::string>());
  if (!bytes) return processingFailed("Failed to decode PLDA psi parameters");
  if (bytes->size() < 4) return processingFailed("PLDA psi tensor is empty");
  // Integer division ignores an incomplete last group: 10 bytes give 2 values and the final 2
  // bytes are not used.
  std::vector<double> psi(bytes->size() / 4);
  for (std::size_t i = 0; i < psi.size(); ++i) {
    // Building the integer by shifts fixes the byte order whatever the host uses, and memcpy then
    // reinterprets its bits as a float without breaking aliasing rules.
    std::uint32_t u =
        static_cast<std::uint32_t>((*bytes)[4 * i]) | static_cast<std::uint32_t>((*bytes)[4 * i + 1]) << 8 |
        static_cast<std::uint32_t>((*bytes)[4 * i + 2]) << 16 | static_cast<std::uint32_t>((*bytes)[4 * i + 3]) << 24;
    float f;
    std::memcpy(&f, &u, 4);
    psi[i] = f;
  }
  return psi;
}

// The first candidate that exists decides the result. If it cannot be read or parsed, its error is
// returned and the later candidates are not tried.
Result<std::vector<double>> OfflineDiarizerModels::readPldaPsi(const std::filesystem::path& directory) {
  const std::filesystem::path candidates[] = {directory / "plda-parameters.json",
                                              directory / "speaker-diarization" / "plda-parameters.json",
                                              directory / "speaker-diarization-coreml" / "plda-parameters.json",
                                              directory / "speaker-diarization-offline" / "plda-parameters.json"};
  for (const auto& path : candidates) {
    // With an error code, exists() reports failure by returning false instead of throwing, so a
    // path that cannot be examined counts as absent and the search goes on.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    // A file that cannot be read is the file system's failure, passed on with its own reason.
    const auto systemError = [&path](int e) {
      // The C standard does not require stdio calls to set errno, so a zero is replaced to keep a
      // failure from being reported with a success code.
      if (e == 0) e = EIO;
      return fail(static_cast<std::errc>(e), std::generic_category().message(e), path.string());
    };
    // Cleared so that a value left by an earlier call is not mistaken for the reason fopen failed.
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return systemError(errno);
    std::string text;
    char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) text.append(chunk, n);
    // fread returns 0 both at the end of the file and on an error, so this check keeps a half-read
    // file from reaching the parser.
    if (std::ferror(file.get())) return systemError(errno);
    return parsePldaPsi(text);
  }
  return processingFailed("PLDA parameters file not found in " + directory.string());
}

// Only the compute units are taken from the configuration, with All as the default. The time
// stored in compilationDuration covers the four loads and the reading of the parameters file.
Result<OfflineDiarizerModels> OfflineDiarizerModels::loadFromFolder(
    const std::filesystem::path& folder, const std::optional<ModelConfiguration>& configuration, int threads) {
  const auto started = std::chrono::steady_clock::now();
  const ComputeUnits units = configuration ? configuration->computeUnits : ComputeUnits::All;
  namespace names = models::ModelNames::OfflineDiarizer;
  OfflineDiarizerModels m;
  struct Entry {
    std::string_view file, name;
    ComputeUnits units;
    // Points at a member of the local result, so that object must stay in place until the loop
    // over the entries has finished.
    std::shared_ptr<const Model>* slot;
  };
  const Entry entries[] = {{names::segmentationFile, names::segmentation, units, &m.segmentationModel},
                           {names::embeddingFile, names::embedding, units, &m.embeddingModel},
                           {names::pldaRhoFile, names::pldaRho, units, &m.pldaRhoModel},
                           {names::fbankFile, names::fbank, ComputeUnits::CpuOnly, &m.fbankModel}};
  for (const Entry& e : entries) {
    auto loaded = loadBundle(folder / std::string(e.file), e.units, threads);
    if (!loaded) {
      // The underlying reason goes to the log only; the caller receives ModelNotLoaded with the
      // model's name.
      logger().error("Failed to load " + std::string(e.file) + ": " + loaded.error().message + " " +
                     loaded.error().detail);
      return fail(offlineError(OfflineDiarizationError::ModelNotLoaded, std::string(e.name)));
    }
    *e.slot = *loaded;
  }
  auto psi = readPldaPsi(folder);
  if (!psi) return fail(psi.error());
  m.pldaPsi = std::move(*psi);
  m.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return m;
}

Result<OfflineDiarizerModels> OfflineDiarizerModels::load(const std::optional<std::filesystem::path>& directory,
                                                          const std::optional<ModelConfiguration>& configuration,
                                                          const models::ProgressHandler& progress) {
  const std::filesystem::path dir = directory.value_or(defaultModelsDirectory());
  logger().info("Loading offline diarization models from " + dir.string());
  const auto started = std::chrono::steady_clock::now();
  const ComputeUnits units = configuration ? configuration->computeUnits : ComputeUnits::All;
  namespace names = models::ModelNames::OfflineDiarizer;
  using Loaded = std::shared_ptr<const Model>;
  // One loader serves both hub calls below. It turns the compiled model into a shared pointer to
  // the const Model interface, which is the type the hub's result map holds.
  const std::function<Result<Loaded>(const std::filesystem::path&, const ModelConfiguration&)> loader =
      [](const std::filesystem::path& path, const ModelConfiguration& config) -> Result<Loaded> {
    auto m = CompiledModel::load(path, config);
    if (!m) return fail(m.error());
    return Loaded(*m);
  };
  // One hub call applies a single compute-unit setting to everything it loads. The filter bank
  // must stay on the CPU, so it gets its own call further down.
  auto main = models::ModelHub::loadModels<Loaded>(
      models::Repo::diarizer,
      {std::string(names::segmentationFile), std::string(names::embeddingFile), std::string(names::pldaRhoFile)}, dir,
      units, loader, std::string("offline"), models::DownloadConfig::defaults(), progress);
  if (!main) return fail(main.error());
  OfflineDiarizerModels m;
  const std::pair<std::string_view, std::shared_ptr<const Model>*> wanted[] = {
      {names::segmentation, &m.segmentationModel},
      {names::embedding, &m.embeddingModel},
      {names::pldaRho, &m.pldaRhoModel}};
  for (const auto& [name, slot] : wanted) {
    // The key is rebuilt from the model name plus the suffix, so it must match the key under which
    // the hub returns the bundle. A missing or null entry becomes ModelNotLoaded.
    auto it = main->find(std::string(name) + ".mlmodelc");
    if (it == main->end() || !it->second)
      return fail(offlineError(OfflineDiarizationError::ModelNotLoaded, std::string(name)));
    *slot = it->second;
  }
  auto fbank = models::ModelHub::loadModels<Loaded>(models::Repo::diarizer, {std::string(names::fbankFile)}, dir,
                                                    ComputeUnits::CpuOnly, loader, std::string("offline"),
                                                    models::DownloadConfig::defaults(), progress);
  if (!fbank) return fail(fbank.error());
  auto it = fbank->find(std::string(names::fbankFile));
  if (it == fbank->end() || !it->second)
    return fail(offlineError(OfflineDiarizationError::ModelNotLoaded, std::string(names::fbank)));
  m.fbankModel = it->second;
  // Read after both hub calls, so files they fetch are already in place. The search starts at the
  // cache root, which is why readPldaPsi also looks in subfolders.
  auto psi = readPldaPsi(dir);
  if (!psi) return fail(psi.error());
  m.pldaPsi = std::move(*psi);
  m.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", m.compilationDuration);
  logger().info(std::string("Offline diarization models ready (compile: ") + buf +
                "s, computeUnits: segmentation/embedding/plda=" + unitsName(units) + ", fbank=.cpuOnly)");
  return m;
}

}  // namespace sonvexa::diarizer
