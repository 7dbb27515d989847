// A stand-in for llama-server in tests: the same command line, the same two endpoints and the
// same key check. How it behaves comes from the "model" file, a JSON object:
//   "exitAtStart": true      exits at once, like a model that does not fit
//   "exitStatus": n          exits at once with n (127: a shared library it needs is missing)
//   "crashAtStart": true     ends on SIGSEGV at once, like a server built for another processor
//   "neverReady": true       /health answers 503 "loading" forever
//   "ignoreTerm": true       ignores SIGTERM, so only SIGKILL ends it
//   "holdChatUntil": path    a chat waits until that file exists ("<model>.chatheld" says it
//                            is waiting)
//   "chatStatus", "chatBody" the chat answer; without them it answers "echo: " + the user text
//   "chatReplies": [{"contains": text, "content": reply}, ...]   the reply of the first entry
//                            whose text the user text holds; the echo when none does
// Every launch appends its arguments and key to "<model>.launches"; every chat body is written
// to "<model>.lastchat".
// "--help" prints the text of the file "<program>.help" beside it (the newer server's option
// list when there is none) and appends a line to "<program>.helps". A program whose help shows
// "-fa" as a plain switch (the older servers) refuses "-fa on" as they do, after its launch line.
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

const char* kNewerHelp =
    "-fa,   --flash-attn [on|off|auto]       set Flash Attention use ('on', 'off', or 'auto', default: 'auto')\n";

int main(int argc, char** argv) {
  const std::string self = argv[0];
  std::string help = kNewerHelp;
  if (std::ifstream file(self + ".help"); file) help.assign(std::istreambuf_iterator<char>(file), {});
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::ofstream(self + ".helps", std::ios::app) << "help\n";
    std::cout << help;
    return 0;
  }
  std::string model, host, port;
  std::ostringstream line;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    line << (i > 1 ? " " : "") << a;
    if (a == "-m" && i + 1 < argc) model = argv[i + 1];
    if (a == "--host" && i + 1 < argc) host = argv[i + 1];
    if (a == "--port" && i + 1 < argc) port = argv[i + 1];
  }
  const char* keyEnv = std::getenv("LLAMA_API_KEY");
  const std::string key = keyEnv ? keyEnv : "";
  {
    std::ofstream launches(model + ".launches", std::ios::app);
    launches << line.str() << " key=" << key << "\n";
  }
  const bool flashTakesAValue = help.find("[on|off|auto]") != std::string::npos;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "-fa" && std::string(argv[i + 1]) == "on" && !flashTakesAValue) {
      std::cerr << "error: invalid argument: on\n";
      return 1;
    }
  std::ifstream in(model);
  json behaviour = json::parse(in, nullptr, false);
  if (!behaviour.is_object()) behaviour = json::object();
  if (behaviour.value("exitAtStart", false)) return 3;
  if (behaviour.contains("exitStatus") && behaviour["exitStatus"].is_number_integer())
    return behaviour["exitStatus"].get<int>();
  if (behaviour.value("crashAtStart", false)) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
  }
  if (behaviour.value("ignoreTerm", false)) ::signal(SIGTERM, SIG_IGN);

  httplib::Server server;
  auto authorised = [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") == "Bearer " + key) return true;
    res.status = 401;
    res.set_content(R"({"error":{"type":"authentication_error"}})", "application/json");
    return false;
  };
  server.Get("/health", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    if (behaviour.value("neverReady", false)) {
      res.status = 503;
      res.set_content(R"({"status":"loading"})", "application/json");
      return;
    }
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    std::ofstream(model + ".lastchat") << req.body;
    // The test releases a held chat by creating the named file.
    if (behaviour.contains("holdChatUntil")) {
      const std::string gate = behaviour["holdChatUntil"].get<std::string>();
      std::ofstream(model + ".chatheld") << "1";
      while (::access(gate.c_str(), F_OK) != 0) ::usleep(10000);
    }
    if (behaviour.contains("chatStatus")) {
      res.status = behaviour["chatStatus"].get<int>();
      res.set_content(behaviour.value("chatBody", std::string()), "application/json");
      return;
    }
    json body = json::parse(req.body, nullptr, false);
    std::string user;
    if (body.is_object() && body["messages"].is_array() && body["messages"].size() == 2)
      user = body["messages"][1].value("content", "");
    std::string content = "echo: " + user;
    if (behaviour.contains("chatReplies") && behaviour["chatReplies"].is_array())
      for (const auto& r : behaviour["chatReplies"])
        if (r.is_object() && user.find(r.value("contains", std::string("\x01"))) != std::string::npos) {
          content = r.value("content", std::string());
          break;
        }
    json reply = {{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}},
                  {"timings", {{"prompt_n", 12}, {"predicted_n", 7}, {"predicted_per_second", 31.5}}}};
    res.set_content(reply.dump(), "application/json");
  });
  if (!server.listen(host.c_str(), std::stoi(port))) return 4;
  return 0;
}
