// A stand-in for whisper-cli in tests: the same command line; what it does comes from the model
// file, a JSON object (an empty or unreadable file means all defaults):
//   "stdout": s        printed on standard output (default "hello from the cli\n")
//   "exitCode": n      the exit status (default 0)
//   "sleepMs": n       waits this long first (a slow run)
//   "ignoreTerm": true ignores SIGTERM, so only SIGKILL ends it
//   "dieWith": n       raises signal n instead of exiting
//   "repeat": n        prints the output n times (a long transcript that must not stall the pipe)
// Every run appends its arguments, one per line and a blank line after, to "<model>.launches".
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

int main(int argc, char** argv) {
  std::string model;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--model") model = argv[i + 1];
  {
    std::ofstream launches(model + ".launches", std::ios::app);
    for (int i = 1; i < argc; ++i) launches << argv[i] << "\n";
    launches << "\n";
  }
  std::ifstream in(model);
  json behaviour = json::parse(in, nullptr, false);
  if (!behaviour.is_object()) behaviour = json::object();
  if (behaviour.value("ignoreTerm", false)) ::signal(SIGTERM, SIG_IGN);
  std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.value("sleepMs", 0)));
  if (behaviour.contains("dieWith")) ::raise(behaviour["dieWith"].get<int>());
  const std::string out = behaviour.value("stdout", std::string("hello from the cli\n"));
  for (int i = 0; i < behaviour.value("repeat", 1); ++i) std::cout << out;
  std::cout.flush();
  return behaviour.value("exitCode", 0);
}
