/*
 * Runs the AI command-line tools: a rewrite through the cloud, the writing of request bodies for
 * test modes, and a summary by a local model. Each tool checks its arguments or input before the
 * real work, writes its results to the given streams or files, and returns the process's exit
 * status. The rewrite probe turns a client call that answers through a callback into a blocking
 * one with a promise. JSON is dumped with invalid UTF-8 replaced, because the library's default is
 * to throw on it.
 */
#include "ai/command_line.h"

#include <iterator>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ai/claude_cleanup.h"
#include "ai/cloud_task_bodies.h"
#include "ai/local_summarizer.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "platform/json_depth.h"

namespace dorvu::ai {

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {
// The arguments after the first `flag`, or nothing when it is absent.
std::vector<std::string> after(const std::vector<std::string>& args, const std::string& flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  // A flag in last place gives an empty list too, so callers need only check the count.
  if (it == args.end()) return {};
  return std::vector<std::string>(it + 1, args.end());
}
}  // namespace

int runRewriteProbe(const std::vector<std::string>& args, UserDefaults& defaults,
                    const std::function<std::unique_ptr<ClaudeCleanup>()>& makeClient, std::ostream& out,
                    std::ostream& err, const std::string& usage, double waitSeconds, double requestTimeoutSeconds) {
  const auto rest = after(args, "--rewrite-probe");
  if (rest.size() < 2) {
    err << usage;
    return 64;
  }
  // Tested before the client is made, so in Local Mode the probe neither sets one up nor sends the
  // texts.
  if (defaults.get(settings::kLocalModeEnabled)) {
    err << "Local Mode is on: Rewrite sends nothing\n";
    return 2;
  }
  const std::string& selected = rest[0];
  const std::string& instruction = rest[1];
  auto client = makeClient();
  // Shared because the callback may still run after the wait below has given up, and because a
  // promise itself can't be copied along with the callback.
  auto promise = std::make_shared<std::promise<CleanupOutcome>>();
  auto future = promise->get_future();
  client->send(task_bodies::rewrite(selected, instruction, {}), requestTimeoutSeconds,
               [promise](CleanupOutcome o) { promise->set_value(std::move(o)); });
  json result = {{"selected", selected}, {"instruction", instruction}};
  // Stays 1 for a client error and for a time-out; only a text answer turns it into 0.
  int status = 1;
  // By default the client gets a limit of 30 seconds and this waits 60, which leaves room for the
  // client's own error to arrive before "timed out" is reported.
  if (future.wait_for(std::chrono::duration<double>(waitSeconds)) == std::future_status::ready) {
    CleanupOutcome o = future.get();
    if (auto* text = std::get_if<std::string>(&o)) {
      result["output"] = *text;
      status = 0;
    } else {
      result["error"] = std::get<CleanupError>(o).text();
    }
  } else {
    result["error"] = "timed out";
  }
  out << result.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  out.flush();
  // A late answer still finishes inside the client before it goes away.
  client.reset();
  return status;
}

int runModeRequests(const fs::path& input, const fs::path& outputFolder, std::ostream& out, std::ostream& err) {
  std::ifstream in(input, std::ios::binary);
  // A file that can't be opened becomes a discarded value. That is not an array, so it takes the
  // same exit as input of the wrong shape.
  json modes =
      in ? parseUntrustedJson(std::string(std::istreambuf_iterator<char>(in), {})) : json(json::value_t::discarded);
  auto unreadable = [&] {
    err << "can't read " << input.string() << "\n";
    return 2;
  };
  if (!modes.is_array()) return unreadable();
  // The object and key tests come first: indexing a const json with an absent key is undefined
  // behaviour.
  auto isString = [](const json& o, const char* k) { return o.is_object() && o.contains(k) && o[k].is_string(); };
  auto isArray = [](const json& o, const char* k) { return o.is_object() && o.contains(k) && o[k].is_array(); };
  // The whole input is checked before anything is written, so one bad entry gives status 2 and no
  // output folder. The second loop relies on this when it reads the strings without testing them.
  for (const auto& m : modes) {
    if (!isString(m, "name") || !isString(m, "instruction") || !isArray(m, "examples") || !isArray(m, "dictations"))
      return unreadable();
    for (const auto& e : m["examples"])
      if (!isString(e, "said") || !isString(e, "written")) return unreadable();
    for (const auto& d : m["dictations"])
      if (!isString(d, "id") || !isString(d, "text")) return unreadable();
  }
  std::error_code ec;
  fs::create_directories(outputFolder, ec);
  json tasks = json::array();
  for (const auto& m : modes) {
    CustomModeText mode{m["instruction"].get<std::string>(), {}};
    for (const auto& e : m["examples"])
      mode.examples.push_back({e["said"].get<std::string>(), e["written"].get<std::string>()});
    // A mode that doesn't fit drops out with all its dictations, so the printed count can be lower
    // than the number of dictations in the input.
    if (!ClaudeCleanup::customModeFits(mode)) continue;
    for (const auto& d : m["dictations"]) {
      json body = ClaudeCleanup::customBody(d["text"].get<std::string>(), mode, {});
      body["id"] = d["id"];
      tasks.push_back(std::move(body));
    }
  }
  std::ofstream(outputFolder / "tasks.json", std::ios::binary | std::ios::trunc)
      << tasks.dump(2, ' ', false, json::error_handler_t::replace);
  out << tasks.size() << " tasks\n";
  return 0;
}

int runLocalSummary(const std::vector<std::string>& args, LocalSummaryModel* model, const std::string& whyUnavailable,
                    std::ostream& out, const std::string& usage) {
  const auto rest = after(args, "--local-summary");
  if (rest.size() < 3) {
    out << usage;
    return 2;
  }
  std::ifstream in(rest[0], std::ios::binary);
  if (!in) {
    out << usage;
    return 2;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  LocalSummarizer::printModelErrors = true;
  // Tested after the file is read, so a missing file gives 2 even when there is no model, and 3
  // means the arguments and file were fine.
  if (!model) {
    out << "model unavailable: " << whyUnavailable << "\n";
    return 3;
  }
  const auto t0 = std::chrono::steady_clock::now();
  LocalSummarizer summarizer(*model);
  auto outcome = summarizer.summarize(text, rest[1], {});
  json result = {{"language", rest[1]},
                 {"parts", LocalSummarizer::parts(text).size()},
                 {"seconds", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()}};
  if (auto* s = std::get_if<LocalSummary>(&outcome)) {
    result["headline"] = s->headline;
    result["points"] = s->points;
  } else {
    // A failed summary is still written out, under "error", and the status stays 0: a script must
    // look into the JSON to tell the two apart.
    result["error"] = std::get<LocalSummaryError>(outcome).caseName();
  }
  const std::string dumped = result.dump(2, ' ', false, json::error_handler_t::replace);
  std::ofstream(rest[2], std::ios::binary | std::ios::trunc) << dumped;
  out << dumped << "\n";
  return 0;
}

std::string localSummaryUnavailable(bool modelInstalled, const std::filesystem::path& modelsFolder,
                                    const std::filesystem::path& serverPath) {
  if (!modelInstalled) return "no notes model in " + modelsFolder.string();
  std::error_code ec;
  // With the error_code overload a path that can't be examined counts as not found instead of
  // throwing. An empty path leaves out the " at ..." part of the message.
  if (serverPath.empty() || !std::filesystem::exists(serverPath, ec))
    return "llama-server was not found" + (serverPath.empty() ? std::string() : " at " + serverPath.string());
  return {};
}

}  // namespace dorvu::ai
