/*
 * Gives engine tests a temporary folder from which fake whisper programs run, and reads back what
 * those programs did. The model file links the two sides: a test writes the wanted behaviour into
 * it as JSON, and the requests and launches are read from files whose names extend that model's
 * path. Log lines arrive through a callback and are kept under a mutex, so a test can look at them
 * while the engine still runs.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engines/transcriber.h"
#include "engines/wav_data.h"
#include "support/temp_dir.h"

namespace dorvu::engines::testing {

// A program folder holding the fake whisper programs under their real names, a models folder,
// and the log lines of the engine under test.
struct WhisperFixture {
  test::TempDir dir;
  std::mutex logMutex;
  std::vector<std::string> lines;

  WhisperFixture() {
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "models");
  }
  // Needs the bin folder the constructor makes. copy_file throws when the target exists, so a test
  // calls this once per fixture.
  void installServer() { std::filesystem::copy_file(DORVU_FAKE_WHISPER_SERVER, dir / "bin" / "whisper-server"); }
  void installCli() { std::filesystem::copy_file(DORVU_FAKE_WHISPER_CLI, dir / "bin" / "whisper-cli"); }

  // Writes the model file, whose content tells the fake programs how to behave.
  std::filesystem::path model(const std::string& fileName, const nlohmann::json& behaviour = nlohmann::json::object()) {
    const auto path = dir / "models" / fileName;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Writing the same name again replaces the earlier behaviour.
    std::ofstream(path) << behaviour.dump();
    return path;
  }
  std::filesystem::path recording(const std::string& name = "rec.wav", double seconds = 1.0) {
    std::ofstream(dir / name, std::ios::binary)
        << wavData(std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.1f), 16000);
    return dir / name;
  }
  // A file that does not exist yet reads as no requests, so a test can poll this until the first
  // one arrives.
  std::vector<nlohmann::json> requests(const std::filesystem::path& model) {
    std::vector<nlohmann::json> out;
    std::ifstream in(model.string() + ".requests");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::vector<std::string> launches(const std::filesystem::path& model) {
    std::vector<std::string> out;
    std::ifstream in(model.string() + ".launches");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::function<void(LogLevel, const std::string&)> sink() {
    // The callback keeps a pointer to this fixture, so whatever holds it must be gone before the
    // fixture is destroyed.
    return [this](LogLevel, const std::string& l) {
      std::lock_guard lock(logMutex);
      lines.push_back(l);
    };
  }
  std::vector<std::string> log() {
    std::lock_guard lock(logMutex);
    return lines;
  }
  Transcriber::Options options() {
    Transcriber::Options o;
    o.locations = ModelLocations{dir / "models", {}};
    o.programFolders = std::vector<std::filesystem::path>{dir / "bin"};
    o.preferredPort = WhisperServer::freePort().value_or(17621);
    o.pidFile = dir / "server.pids";
    o.log = sink();
    o.downloadURL = [](const std::string& id) { return std::optional<std::string>("http://127.0.0.1:1/" + id); };
    return o;
  }
};

}  // namespace dorvu::engines::testing
