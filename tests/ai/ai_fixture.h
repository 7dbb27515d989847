#pragma once

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ai/ai_log.h"
#include "ai/claude_cleanup.h"
#include "ai/cloud_consent.h"
#include "platform/secrets/fake_secret_store.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "support/temp_dir.h"

namespace dorvu::test {

// True for a 36-character UUID text in upper-case hexadecimal with hyphens.
inline bool isUpperUUID(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = s[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Log lines a component wrote, kept for assertions.
class LogLines {
 public:
  ai::LogSink sink() {
    return [this](DorvuLogger::Level level, const std::string& line) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back(std::string(DorvuLogger::word(level)) + " " + line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  bool contains(const std::string& s) const {
    for (const auto& l : lines())
      if (l.find(s) != std::string::npos) return true;
    return false;
  }
  // One whole line, level word first.
  bool hasLine(const std::string& s) const {
    for (const auto& l : lines())
      if (l == s) return true;
    return false;
  }
  std::string text() const {
    std::string out;
    for (const auto& l : lines()) out += l + "\n";
    return out;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// Settings, keyring, consent and log of one test, all in a temp folder.
struct AiWorld {
  TempDir dir;
  std::unique_ptr<UserDefaults> defaults;
  FakeSecretStore* secrets = nullptr;
  std::unique_ptr<KeychainHelper> keychain;
  ai::CloudConsent consent;
  LogLines log;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();

  explicit AiWorld(const std::string& managedJson = {}) {
    if (!managedJson.empty()) {
      std::ofstream(dir / "managed.json") << managedJson;
    }
    defaults = std::make_unique<UserDefaults>(dir / "settings.json", dir / "managed.json");
    auto store = std::make_unique<FakeSecretStore>();
    secrets = store.get();
    keychain = std::make_unique<KeychainHelper>(std::move(store), dir / "backend", DorvuLogger::shared());
  }

  ai::ClaudeCleanup::Services services() {
    return ai::ClaudeCleanup::Services{*defaults, *keychain, consent, log.sink(), [this] { return now; }};
  }
};

// Collects one completion; waits for it without timing.
template <class T>
class Awaited {
 public:
  std::function<void(T)> callback() {
    return [this](T v) { m_promise.set_value(std::move(v)); };
  }
  T get() { return m_future.get(); }
  bool ready() const { return m_future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

 private:
  std::promise<T> m_promise;
  std::future<T> m_future = m_promise.get_future();
};

}  // namespace dorvu::test
