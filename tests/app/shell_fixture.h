#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app_delegate.h"
#include "app/main_loop.h"
#include "platform/secrets/secret_store.h"
#include "platform/user_defaults.h"
#include "shell_fakes.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "support/temp_dir.h"

namespace dorvu::test {

// The program's loop for the parts and screens that post to it: a fixture's manual clock.
class ManualLoop final : public app::RunLoop {
 public:
  explicit ManualLoop(ManualScheduler& s) : m_s(s) {}
  void post(std::function<void()> work) override { m_s.post(std::move(work)); }
  void after(double seconds, std::function<void()> work) override { m_s.after(seconds, std::move(work)); }
  bool isCurrent() const override { return true; }
  int run() override { return 0; }
  void quit(int) override {}

 private:
  ManualScheduler& m_s;
};

// A delegate over fakes and real stores in a temporary folder.
struct ShellFixture {
  TempDir dir;
  Trace trace;
  ManualScheduler main;
  // This run's board of failed saves, the stores' and the settings'.
  UnsavedChanges board;
  // What was in the folder before this run's settings were read (a settings file left by an
  // earlier run, say).
  bool prepared = false;
  UserDefaults defaults{dir / "settings.json", dir / "managed.json", board};
  // The data folder, elsewhere than in `dir` when a test puts it on a disk of its own.
  std::filesystem::path dataFolder = dir / "data";
  bool logToFile = false;
  DorvuLogger logger{DorvuLogger::Options{dir / "logs", !logToFile}};
  NotificationCenter notifications;
  KeychainHelper keychain{std::make_unique<FileSecretStore>(dir / "keyring.json"), dir / "keyring-backend", logger};
  FakeInterface ui{trace};
  FakeDictation dictation{trace};
  FakeVolume volume{trace};
  FakeClipboard clipboard{trace};
  FakeLanguageModel llm{trace};
  FakePermissions permissions;
  app::ShellPorts ports;
  app::Scheduler* scheduler = &main;
  std::unique_ptr<app::AppDelegate> delegate;

  // `writesLog` makes the shared logger write its file, as in the program; `keyring` stands in
  // for the desktop's keyring (one that asks for a password, say), else a file in the folder.
  explicit ShellFixture(bool writesLog = false, std::unique_ptr<SecretStore> keyring = nullptr,
                        const std::function<void(const std::filesystem::path&)>& beforeSettings = {})
      : prepared((beforeSettings ? beforeSettings(dir.path()) : void(), true)),
        logToFile(writesLog),
        keychain{keyring ? std::move(keyring) : std::make_unique<FileSecretStore>(dir / "keyring.json"),
                 dir / "keyring-backend", logger} {
    ports.ui = &ui;
    ports.dictation = &dictation;
    ports.volume = &volume;
    ports.clipboard = &clipboard;
    ports.languageModel = &llm;
    ports.permissions = &permissions;
    ports.updatesConfigured = [] { return true; };
    ports.startUpdater = [this] { trace.add("updater.start"); };
    ports.silentUpdateProbe = [this] { trace.add("updater.probe"); };
  }

  // The desktop notifications the delegate posts, title and body, from collectNotifications() on.
  std::vector<std::pair<std::string, std::string>> notified;
  void collectNotifications() {
    ports.systemNotification = [this](const std::string& title, const std::string& body, const auto&, const auto&,
                                      const std::string&, auto shown) {
      notified.emplace_back(title, body);
      if (shown) shown(true);
    };
  }

  app::ShellContext context() {
    return app::ShellContext{*scheduler,
                             defaults,
                             logger,
                             [this](LogLevel, const std::string& line) { trace.add("log " + line); },
                             notifications,
                             keychain,
                             dataFolder,
                             dir / "logs",
                             dir / "legacy.json",
                             "1.2.3",
                             "45",
                             "Linux 6.1",
                             false,
                             board};
  }

  app::AppDelegate& make() {
    delegate = std::make_unique<app::AppDelegate>(context(), ports);
    return *delegate;
  }

  // Lets the stores' queues answer and runs what they posted back.
  void settle(double seconds = 0) {
    if (scheduler != &main) return;
    if (delegate) delegate->waitForStores();
    main.advance(seconds);
    if (delegate) delegate->waitForStores();
    main.advance(0);
  }
};

}  // namespace dorvu::test
