// A stand-in for whisper-server in tests: the same command line, a health answer on "/" and the
// inference form on the path given with --inference-path. How it behaves comes from the model
// file, a JSON object, also after the ggml magic of a whisper.cpp file (an empty or unreadable
// file means all defaults):
//   "exitAtStart": true       exits at once, as with a model it cannot read
//   "startDelayMs": n         listens only after n ms (a slow model load)
//   "neverReady": true        "/" answers 503 forever
//   "ignoreTerm": true        ignores SIGTERM, so only a harder signal ends it
//   "exclusivePort": true     binds its port without asking for port reuse, so it cannot listen
//                             beside another server there and exits (4) instead; by default it
//                             asks, as cpp-httplib does, and two of them share one port
//   "replyDelayMs": n         each inference answers after n ms
//   "dieOnInference": true    exits in the middle of an inference request
//   "status": n, "body": s    the inference answer as given (e.g. 500 with an error body)
//   "refuseWithoutSound": true  answers 400, as the real server does, when the file holds no
//                             sample after its WAV header
//   "contentType": s          that answer's Content-Type (default "application/json")
//   "text": s                 the "json" answer's text (default " hello from the server\n")
//   "texts": [s, ...]         the "json" answers' texts in turn, one request after another
//   "segments": [...]         the "verbose_json" answer's segments (default: one segment)
// Every launch appends its arguments to "<model>.launches"; every inference request appends one
// JSON line to "<model>.requests" with its form fields, the file's name, type and size.
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

int main(int argc, char** argv) {
  std::string model, host = "127.0.0.1", port, inferencePath = "/inference", line;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    line += (i > 1 ? " " : "") + a;
    if (i + 1 < argc) {
      if (a == "--model") model = argv[i + 1];
      if (a == "--host") host = argv[i + 1];
      if (a == "--port") port = argv[i + 1];
      if (a == "--inference-path") inferencePath = argv[i + 1];
    }
  }
  std::ofstream(model + ".launches", std::ios::app) << line << "\n";
  std::ifstream in(model, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file laid out as a whisper.cpp model holds the object after the ggml magic, zeros after it.
  if (text.rfind("lmgg", 0) == 0) {
    const auto zeros = text.find('\0');
    text = text.substr(4, zeros == std::string::npos ? std::string::npos : zeros - 4);
  }
  json behaviour = json::parse(text, nullptr, false);
  if (!behaviour.is_object()) behaviour = json::object();
  if (behaviour.value("exitAtStart", false)) return 3;
  if (behaviour.value("ignoreTerm", false)) ::signal(SIGTERM, SIG_IGN);
  std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.value("startDelayMs", 0)));

  httplib::Server server;
  std::atomic<size_t> answered{0};
  if (behaviour.value("exclusivePort", false))
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
  server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    if (behaviour.value("neverReady", false)) {
      res.status = 503;
      res.set_content("loading model", "text/plain");
      return;
    }
    res.status = 404;  // the real server has no page here; any answer below 500 means alive
    res.set_content("not found", "text/plain");
  });
  server.Post(inferencePath, [&](const httplib::Request& req, httplib::Response& res) {
    json record = json::object();
    for (const char* field : {"response_format", "no_timestamps", "no_language_probabilities", "language", "prompt"})
      if (req.has_file(field)) record[field] = req.get_file_value(field).content;
    if (req.has_file("file")) {
      const auto file = req.get_file_value("file");
      record["filename"] = file.filename;
      record["content_type"] = file.content_type;
      record["size"] = file.content.size();
      record["riff"] = file.content.rfind("RIFF", 0) == 0;
    }
    std::ofstream(model + ".requests", std::ios::app) << record.dump() << "\n";
    if (behaviour.value("dieOnInference", false)) ::_exit(9);
    if (behaviour.value("refuseWithoutSound", false) &&
        (!req.has_file("file") || req.get_file_value("file").content.size() <= 44)) {
      res.status = 400;
      res.set_content(R"({"error":"failed to read audio data"})", "application/json");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.value("replyDelayMs", 0)));
    if (behaviour.contains("status") || behaviour.contains("body")) {
      res.status = behaviour.value("status", 200);
      res.set_content(behaviour.value("body", std::string()),
                      behaviour.value("contentType", std::string("application/json")));
      return;
    }
    if (record.value("response_format", "") == "verbose_json") {
      json segments = behaviour.contains("segments") ? behaviour["segments"]
                                                     : json::parse(R"([{"start":0.0,"end":1.0,"text":" hello there",
                               "words":[{"word":"[_BEG_]","probability":1.0},{"word":" hello","probability":0.9},
                                        {"word":" there","probability":0.8}]}])");
      res.set_content(json{{"task", "transcribe"}, {"segments", segments}}.dump(), "application/json");
      return;
    }
    std::string text = behaviour.value("text", std::string(" hello from the server\n"));
    if (behaviour.contains("texts") && behaviour["texts"].is_array() && !behaviour["texts"].empty()) {
      const auto& texts = behaviour["texts"];
      text = texts[answered++ % texts.size()].get<std::string>();
    }
    res.set_content(json{{"text", text}}.dump(), "application/json");
  });
  if (!server.listen(host, std::stoi(port))) return 4;
  return 0;
}
