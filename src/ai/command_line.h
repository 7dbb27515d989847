#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace dorvu {
class UserDefaults;
}

namespace dorvu::ai {

class ClaudeCleanup;
class LocalSummaryModel;

// The AI services' command-line tools. Each answers the process's exit status; the entry point
// exits with it. `args` is the whole argument list.

// --rewrite-probe <selected> <instruction>: one rewrite through the cloud, printed as JSON.
// `client` is made only when Local Mode lets the probe go; `usage` is printed when the two texts
// are missing.
int runRewriteProbe(const std::vector<std::string>& args, UserDefaults& defaults,
                    const std::function<std::unique_ptr<ClaudeCleanup>()>& makeClient, std::ostream& out,
                    std::ostream& err, const std::string& usage, double waitSeconds = 60,
                    double requestTimeoutSeconds = 30);

// --mode-requests <input.json> <output folder>: the cloud bodies a file of test modes would send,
// written to "tasks.json". Sends nothing.
int runModeRequests(const std::filesystem::path& input, const std::filesystem::path& outputFolder, std::ostream& out,
                    std::ostream& err);

// --local-summary <text file> <language> <out.json>: short notes of a text file on this machine.
// `model` is nothing when no local model can run; `whyUnavailable` then says why. `usage` is
// printed when the arguments are missing or the text file cannot be read.
int runLocalSummary(const std::vector<std::string>& args, LocalSummaryModel* model, const std::string& whyUnavailable,
                    std::ostream& out, const std::string& usage);
// Why short notes cannot be written on this machine, empty when they can: no model file in
// `modelsFolder`, or no server program at `serverPath` to run it with.
std::string localSummaryUnavailable(bool modelInstalled, const std::filesystem::path& modelsFolder,
                                    const std::filesystem::path& serverPath);

}  // namespace dorvu::ai
