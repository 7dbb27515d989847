#pragma once

#include <cstdlib>
#include <fstream>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_hub.h"
#include "speech/foundation/app_logger.h"
#include "speech/models/internal/registry_state.h"
#include "speech/models/model_hub.h"
#include "support/temp_dir.h"

namespace sonvexa::models::test {

struct LogLine {
  AppLogger::Level level;
  std::string category;
  std::string message;
};

// Collects the model layer's log lines for one test, keeping standard error quiet.
class LogCapture {
 public:
  LogCapture() : m_mirrored(AppLogger::mirrorsToConsole()) {
    AppLogger::setMirrorsToConsole(false);
    AppLogger::installSink([this](const AppLogger::Record& r) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back({r.level, std::string(r.category), std::string(r.message)});
    });
  }
  ~LogCapture() {
    AppLogger::installSink({});
    AppLogger::setMirrorsToConsole(m_mirrored);
  }

  std::vector<LogLine> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  // Lines whose message starts with `prefix`.
  std::vector<LogLine> startingWith(const std::string& prefix) const {
    std::vector<LogLine> out;
    for (auto& l : lines()) {
      if (l.message.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }

 private:
  bool m_mirrored;
  mutable std::mutex m_mutex;
  std::vector<LogLine> m_lines;
};

// The fields of a model-layer error.
inline HubError hubError(const Error& e) { return HubError::from(e); }

// Records the waits of the retry loop instead of sleeping.
class SleepRecorder {
 public:
  SleepRecorder() {
    ModelHub::setRetrySleeper([this](double s, std::stop_token) {
      std::lock_guard lock(m_mutex);
      m_waits.push_back(s);
      return true;
    });
  }
  ~SleepRecorder() { ModelHub::setRetrySleeper({}); }
  std::vector<double> waits() const {
    std::lock_guard lock(m_mutex);
    return m_waits;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<double> m_waits;
};

// Sets an environment variable for the length of a scope, restoring the old value.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : m_name(std::move(name)) {
    if (const char* old = std::getenv(m_name.c_str())) m_old = old;
    if (value) {
      ::setenv(m_name.c_str(), value, 1);
    } else {
      ::unsetenv(m_name.c_str());
    }
  }
  ~ScopedEnv() {
    if (m_old) {
      ::setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name.c_str());
    }
  }

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// A fake hub reached through REGISTRY_URL, a temporary models root, captured logs and a retry
// loop that does not sleep.
class HubTest : public ::testing::Test {
 protected:
  HubTest()
      : m_registry("REGISTRY_URL", hub.baseURL().c_str()),
        m_token("HF_TOKEN", nullptr),
        m_token2("HUGGING_FACE_HUB_TOKEN", nullptr),
        m_token3("HUGGINGFACEHUB_API_TOKEN", nullptr) {
    internal::resetRegistryForTesting();
    ModelHub::setOfflineMode(false);
  }
  ~HubTest() override {
    ModelHub::setOfflineMode(false);
    internal::resetRegistryForTesting();
  }

  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  }

  FakeHub hub;
  dorvu::test::TempDir dir;
  LogCapture logs;
  SleepRecorder sleeps;

 private:
  ScopedEnv m_registry;
  ScopedEnv m_token, m_token2, m_token3;
};

}  // namespace sonvexa::models::test
