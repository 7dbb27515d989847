#pragma once

// What the end-to-end dictation tests and the benchmark share: thread-safe stand-ins for what
// the application owns, and the two engines they dictate with (the whisper engine against the
// fake whisper-server, the Parakeet engine on small synthetic models).
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "dictation/dictation_services.h"
#include "engines/model_locations.h"
#include "engines/parakeet_engine.h"
#include "engines/transcriber.h"
#include "engines/whisper_server.h"
#include "parakeet_test_models.h"
#include "platform/log_sink.h"
#include <nlohmann/json.hpp>

namespace dorvu::dictation::test {

// Thread-safe stand-ins for what the application owns: the flow calls them on its loop.
class LockedHistory final : public History {
 public:
  std::vector<HistoryEntry> entries() {
    std::lock_guard g(m_lock);
    return m_entries;
  }
  size_t lifetimeOnly() {
    std::lock_guard g(m_lock);
    return m_lifetime;
  }
  void append(const HistoryEntry& e) override {
    std::lock_guard g(m_lock);
    m_entries.push_back(e);
  }
  void remove(const std::string& id) override {
    std::lock_guard g(m_lock);
    std::erase_if(m_entries, [&](auto& e) { return e.id == id; });
  }
  void addToLifetimeStatistics(const HistoryEntry&) override {
    std::lock_guard g(m_lock);
    ++m_lifetime;
  }
  size_t sessionCount(const std::string&) override { return 0; }

 private:
  std::mutex m_lock;
  std::vector<HistoryEntry> m_entries;
  size_t m_lifetime = 0;
};

class QuietPill final : public Pill {
 public:
  void setState(State) override {}
  void setProcessingLabel(const std::string&) override {}
  void setLevel(float) override {}
  void showToast(const std::string& t, const std::string&, double) override {
    std::lock_guard g(lock);
    toasts.push_back(t);
  }
  void dismissToast() override {}
  std::mutex lock;
  std::vector<std::string> toasts;
};

// Lines told from any thread, in order, and waited for as they come.
class E2ELog {
 public:
  LogSink sink() {
    return [this](LogLevel, const std::string& s) { add(s); };
  }
  void add(std::string line) {
    std::lock_guard g(m_lock);
    m_lines.push_back(std::move(line));
    m_told.notify_all();
  }
  size_t count() {
    std::lock_guard g(m_lock);
    return m_lines.size();
  }
  // Whether a line starting with `start` comes after the first `from` lines within `bound`.
  bool waitFor(size_t from, const std::string& start, std::chrono::milliseconds bound) {
    std::unique_lock g(m_lock);
    return m_told.wait_for(g, bound, [&] {
      for (size_t i = from; i < m_lines.size(); ++i)
        if (m_lines[i].rfind(start, 0) == 0) return true;
      return false;
    });
  }
  std::string all() {
    std::lock_guard g(m_lock);
    std::string out;
    for (auto& l : m_lines) out += l + "\n";
    return out;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_told;
  std::vector<std::string> m_lines;
};

// The whisper engine with the fake whisper-server as "whisper-server" in `dir`/bin, which
// answers every recording of "kb-medium" with `text`.
inline std::shared_ptr<engines::Transcriber> fakeServerWhisper(const std::filesystem::path& dir,
                                                               const std::string& text, LogSink log) {
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "models");
  std::filesystem::copy_file(DORVU_FAKE_WHISPER_SERVER, dir / "bin" / "whisper-server",
                             std::filesystem::copy_options::overwrite_existing);
  engines::Transcriber::Options o;
  o.locations = engines::ModelLocations{dir / "models", {}};
  std::ofstream(o.locations->filePath("kb-medium")) << nlohmann::json{{"text", text}}.dump();
  o.programFolders = std::vector<std::filesystem::path>{dir / "bin"};
  o.preferredPort = engines::WhisperServer::freePort().value_or(17621);
  o.pidFile = dir / "server.pids";
  o.log = std::move(log);
  return engines::Transcriber::create(o);
}

// The Parakeet engine with synthetic models for "revovuvavo" in `dir`: every 80 ms frame decodes
// to the token round(level × 100); only whole frames count.
inline std::shared_ptr<engines::ParakeetEngine> syntheticParakeet(const std::filesystem::path& dir, LogSink log) {
  sonvexa::asr::testing::TestModelSpec spec;
  spec.scale = 100;
  spec.melLength = [](int audioLength, int) { return audioLength / 1280; };
  engines::ParakeetEngine::Options o;
  o.directoryForModel = [dir](const engines::WhisperModel& m) { return dir / m.id; };
  o.loadModels = [spec](const std::filesystem::path&, const engines::WhisperModel&) {
    return sonvexa::asr::testing::makeTestAsrModels(spec);
  };
  o.tokenizerFile = dir / "no-tokenizer.json";
  o.log = std::move(log);
  std::filesystem::create_directories(dir / "revovuvavo");
  for (const auto& name : engines::parakeetModelEntries()) {
    if (name.ends_with(".json")) std::ofstream(dir / "revovuvavo" / name) << "{}";
    else std::filesystem::create_directories(dir / "revovuvavo" / name);
  }
  return engines::ParakeetEngine::create(o);
}

}  // namespace dorvu::dictation::test
