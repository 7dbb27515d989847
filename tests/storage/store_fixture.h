#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/atomic_file.h"
#include "platform/secrets/fake_secret_store.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "support/temp_dir.h"

namespace dorvu::test {

// Hands every call to a keyring the fixture owns, so that a new KeychainHelper (a new run of
// the program) sees the same items.
class SharedSecretStore final : public SecretStore {
 public:
  explicit SharedSecretStore(FakeSecretStore& s) : m_s(s) {}
  std::string backendName() const override { return m_s.backendName(); }
  SecretRead read(const std::string& a, const std::string& b) override { return m_s.read(a, b); }
  bool write(const std::string& a, const std::string& b, const std::vector<uint8_t>& d) override {
    return m_s.write(a, b, d);
  }
  bool remove(const std::string& a, const std::string& b) override { return m_s.remove(a, b); }

 private:
  FakeSecretStore& m_s;
};

// A keyring that puts up a prompt: reads or writes wait until the test lets them go, as they
// wait for the user to type the password of a locked keyring or choose a new keyring's.
class PromptingStore final : public SecretStore {
 public:
  explicit PromptingStore(SecretStore& s, bool readsWait) : m_s(s), m_readsWait(readsWait) {}
  std::string backendName() const override { return m_s.backendName(); }
  SecretRead read(const std::string& a, const std::string& b) override {
    if (m_readsWait) waitForAnswer();
    return m_s.read(a, b);
  }
  bool write(const std::string& a, const std::string& b, const std::vector<uint8_t>& d) override {
    waitForAnswer();
    return m_s.write(a, b, d);
  }
  bool remove(const std::string& a, const std::string& b) override { return m_s.remove(a, b); }
  void answer() {
    {
      std::lock_guard lock(m_mutex);
      m_answered = true;
    }
    m_cv.notify_all();
  }

 private:
  void waitForAnswer() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_answered; });
  }
  SecretStore& m_s;
  bool m_readsWait;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_answered = false;
};

// A temporary data folder, a keyring in memory, a clock the test moves and a logger whose
// lines the test can read.
struct StoreFixture {
  TempDir dir;
  FakeSecretStore fakeStore;
  FakeSecretStore* store = &fakeStore;
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  DorvuLogger log{{dir / "Logs", false}};
  std::unique_ptr<KeychainHelper> keychain;

  explicit StoreFixture(std::string backend = "fake") : fakeStore(std::move(backend)) { restartKeychain(); }

  // As at the next start of the program: nothing cached, no hold-off.
  void restartKeychain() {
    keychain = std::make_unique<KeychainHelper>(std::make_unique<SharedSecretStore>(fakeStore), dir / "keyring-backend",
                                                log, [this] { return now; });
  }

  std::string logText() {
    log.waitIdle();
    auto b = readWholeFile(dir / "Logs" / "dorvu.log");
    return b ? std::string(b->begin(), b->end()) : "";
  }
};

}  // namespace dorvu::test
