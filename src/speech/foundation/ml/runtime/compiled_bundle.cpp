/*
 * Opens a model bundle folder and turns its functions into runnable plans. Opening checks the
 * folder's files, takes the parsed program from a process-wide cache or parses it, then reads a
 * description and checks it against that program. Planning happens later, on request, with weights
 * read through a store that finds its files by way of the bundle's own path check. Two locks are
 * involved: a global one for the parsed programs shared between bundles, and one per bundle for
 * its plans and decoded weights.
 */
#include "speech/foundation/ml/runtime/compiled_bundle.h"

#include <fstream>
#include <sstream>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/runtime/mil_parser.h"

namespace sonvexa::runtime {
namespace fs = std::filesystem;
namespace {

// Programs already parsed, by bundle folder and the program file's size and time, so that a
// model loaded again (another configuration, another engine) skips the parse.
struct CachedProgram {
  uintmax_t size;
  fs::file_time_type time;
  // Const because several bundles may hold the same parsed program at once.
  std::shared_ptr<const Program> program;
};
std::mutex gCacheMutex;
std::map<std::string, CachedProgram> gProgramCache;

RuntimeError unsupported(const std::string& what) { return runtimeError(RuntimeErrorCode::UnsupportedBundle, what); }
RuntimeError incomplete(const std::string& what) { return runtimeError(RuntimeErrorCode::IncompleteBundle, what); }

// Checks the size before reading, so an oversized file is refused without being loaded; a file of
// exactly `limit` bytes still passes. An empty file gives an empty string, not an error.
Outcome<std::string> readFile(const fs::path& p, uintmax_t limit) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(p, ec);
  if (ec) return runtimeError(RuntimeErrorCode::BundleNotFound, "cannot read " + p.filename().string());
  if (size > limit) return unsupported(p.filename().string() + " is too large");
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  // A file that could not be opened has its fail bit set without end-of-file, and is reported
  // here.
  if (!in && !in.eof()) return runtimeError(RuntimeErrorCode::BundleNotFound, "cannot read " + p.filename().string());
  return ss.str();
}

}  // namespace

void runtimeLog(RuntimeLogLevel level, const std::string& message) {
  static const AppLogger logger("ModelRuntime");
  switch (level) {
    case RuntimeLogLevel::Info: logger.info(message); break;
    case RuntimeLogLevel::Warning: logger.warning(message); break;
    case RuntimeLogLevel::Error: logger.error(message); break;
  }
}

// Bundles already open keep their program through their own shared pointer; only later opens have
// to parse again.
void clearParsedProgramCache() {
  std::lock_guard<std::mutex> lock(gCacheMutex);
  gProgramCache.clear();
}

Outcome<std::shared_ptr<CompiledBundle>> CompiledBundle::open(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return runtimeError(RuntimeErrorCode::BundleNotFound, "no model bundle at " + folder.string());
  const fs::path mil = folder / "model.mil";
  if (const size_t stages = pipelineStageCount(folder); stages > 0 && !fs::is_regular_file(mil, ec))
    return unsupported(folder.filename().string() + " is a pipeline of " + std::to_string(stages) +
                       " models (model0/ ...); each stage is a bundle of its own");
  // The neural-network check only picks a clearer error. A folder holding model.mil never gets
  // here, whatever else lies beside it.
  if (!fs::is_regular_file(mil, ec)) {
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind("model.espresso", 0) == 0)
        return unsupported(folder.filename().string() + " is a neural-network bundle; only ML programs are supported");
    return incomplete(folder.filename().string() + " has no model.mil");
  }
  if (!fs::is_regular_file(folder / "coremldata.bin", ec))
    return incomplete(folder.filename().string() + " is incomplete (no coremldata.bin)");
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".partial")
      return incomplete(folder.filename().string() + " is incomplete (" + it->path().filename().string() + ")");

  std::shared_ptr<CompiledBundle> b(new CompiledBundle());
  // Resolved through symbolic links because resolveWeightPath compares resolved files with this
  // folder. It is also the cache key, so two spellings of one folder share an entry.
  b->m_folder = fs::weakly_canonical(folder, ec);
  if (ec) b->m_folder = folder;

  // Taken before the text is read: if the file is replaced in between, the entry carries the old
  // stamp and the next open parses again.
  const uintmax_t size = fs::file_size(mil, ec);
  const auto time = fs::last_write_time(mil, ec);
  {
    std::lock_guard<std::mutex> lock(gCacheMutex);
    auto it = gProgramCache.find(b->m_folder.string());
    if (it != gProgramCache.end() && it->second.size == size && it->second.time == time)
      b->m_program = it->second.program;
  }
  if (!b->m_program) {
    // Parsing runs outside the global lock so that other bundles can open meanwhile. Two threads
    // opening the same folder may both parse it; the later one's entry stays, and each bundle
    // keeps a valid program.
    auto text = readFile(mil, uintmax_t{1} << 31);
    if (!text) return text.error();
    auto parsed = parseMilProgram(*text);
    if (!parsed) return parsed.error();
    b->m_program = std::make_shared<const Program>(std::move(*parsed));
    std::lock_guard<std::mutex> lock(gCacheMutex);
    // One entry per folder: a changed file replaces the stale program instead of adding to it.
    gProgramCache[b->m_folder.string()] = {size, time, b->m_program};
  }

  const fs::path meta = folder / "metadata.json";
  // When metadata.json exists it decides alone, and an error in it fails the open. Only a
  // coremldata.bin that was read but not understood falls back to the program's signature.
  if (fs::is_regular_file(meta, ec)) {
    auto text = readFile(meta, uintmax_t{1} << 26);
    if (!text) return text.error();
    auto d = parseMetadataJson(*text);
    if (!d) return d.error();
    b->m_description = std::move(*d);
  } else {
    auto bytes = readFile(folder / "coremldata.bin", uintmax_t{1} << 26);
    if (!bytes) return bytes.error();
    auto d = parseBundleData({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
    if (d) {
      b->m_description = std::move(*d);
    } else {
      // Its header is undocumented; the program still says everything needed to run.
      runtimeLog(RuntimeLogLevel::Warning,
                 folder.filename().string() + ": " + d.error().message + "; using the program's own signature");
      b->m_description = describeProgram(*b->m_program, b->defaultFunction());
    }
  }
  // Must come before the default is filled in below, since defaultFunction() silently passes over
  // a name the program lacks.
  if (!b->m_description.defaultFunction.empty() && !b->m_program->function(b->m_description.defaultFunction))
    return runtimeError(
        RuntimeErrorCode::MalformedDescription,
        "the description's default function '" + b->m_description.defaultFunction + "' is not in the program");
  if (b->m_description.defaultFunction.empty()) b->m_description.defaultFunction = b->defaultFunction();
  // Only the default function's signature is checked here; plan() checks another one when it is
  // first asked for.
  SONVEXA_TRY(crossCheck(b->m_description, *b->m_program, b->defaultFunction()));
  for (const auto& fn : b->m_description.functions)
    if (!fn.name.empty() && !b->m_program->function(fn.name))
      return runtimeError(RuntimeErrorCode::MalformedDescription,
                          "the description lists function '" + fn.name + "' that the program lacks");
  // The resolver holds a plain pointer because the bundle owns the store; a shared pointer here
  // would make the bundle keep itself alive.
  b->m_weights =
      std::make_unique<WeightStore>([raw = b.get()](const std::string& p) { return raw->resolveWeightPath(p); });
  return b;
}

// Counts from model0 up to the first gap, so model0, model1 and model3 give 2. The count stops at
// 64.
size_t pipelineStageCount(const fs::path& folder) {
  std::error_code ec;
  size_t n = 0;
  while (n < 64 && fs::is_directory(folder / ("model" + std::to_string(n)), ec)) ++n;
  return n;
}

// Takes the lock plan() holds while building, so weights are not dropped in the middle of a build.
void CompiledBundle::releaseLoadCaches() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_weights->clear();
}

// Prefers the description's choice if the program has it, then "main", then the first function in
// the program.
std::string CompiledBundle::defaultFunction() const {
  if (!m_description.defaultFunction.empty() && m_program->function(m_description.defaultFunction))
    return m_description.defaultFunction;
  if (m_program->function("main")) return "main";
  return m_program->functions.front().name;
}

Outcome<fs::path> CompiledBundle::resolveWeightPath(const std::string& path) const {
  static const std::string kPrefix = "@model_path/";
  const auto refuse = [&](const std::string& why) {
    return runtimeError(RuntimeErrorCode::MalformedWeights, "weight path '" + path + "' " + why);
  };
  if (path.compare(0, kPrefix.size(), kPrefix) != 0) return refuse("does not start with @model_path/");
  // Normalising first folds inner steps: "weights/../w.bin" becomes "w.bin" and passes, while
  // "weights/../../x" becomes "../x" and is refused below.
  const fs::path rel = fs::path(path.substr(kPrefix.size())).lexically_normal();
  if (rel.empty() || rel.is_absolute()) return refuse("is not a file inside the bundle");
  for (const auto& part : rel)
    if (part == "..") return refuse("leaves the bundle");
  std::error_code ec;
  const fs::path full = fs::weakly_canonical(m_folder / rel, ec);
  if (ec) return refuse("cannot be resolved");
  // Symbolic links may point anywhere; the resolved file must still be inside the bundle.
  const auto mismatch = std::mismatch(m_folder.begin(), m_folder.end(), full.begin(), full.end());
  // The comparison goes by path component: with the bundle at /a/b, /a/b/w.bin matches to the
  // folder's end, but /a/bc/w.bin stops at "b".
  if (mismatch.first != m_folder.end()) return refuse("leaves the bundle");
  if (!fs::is_regular_file(full, ec)) return refuse("names no file in the bundle");
  return full;
}

Outcome<std::shared_ptr<const ExecutablePlan>> CompiledBundle::plan(const std::string& function,
                                                                    const ExecutionOptions& options) {
  // Resolving the empty name first lets "" and the default's own name share one plan.
  const std::string fn = function.empty() ? defaultFunction() : function;
  // For example, "main" with 4 threads, optimised kernels, rewrites on, no profiling and adapted
  // threads gives "main|4|opt|adapted".
  const std::string key = fn + "|" + std::to_string(options.threads) + "|" +
                          (options.referenceKernels ? "ref" : "opt") + (options.rewrites ? "" : "|as-written") +
                          (options.profile ? "|profiled" : "") + (options.adaptThreads ? "|adapted" : "");
  // Held through the build, so a second caller wanting the same plan waits and then finds it. A
  // failed build stores nothing, and the next call tries again.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (auto it = m_plans.find(key); it != m_plans.end()) return it->second;
  if (!m_program->function(fn))
    return runtimeError(RuntimeErrorCode::InvalidProgram, "the bundle has no function '" + fn + "'");
  if (fn != defaultFunction()) SONVEXA_TRY(crossCheck(m_description, *m_program, fn));
  auto p = ExecutablePlan::build(*m_program, fn, *m_weights, options, m_description.flexibility(fn));
  if (!p) return p.error();
  m_plans[key] = *p;
  return *p;
}

}  // namespace sonvexa::runtime
