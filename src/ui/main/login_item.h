#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_queue.h"

namespace dorvu {
class UserDefaults;
}

// Open at login: the program's registration as a login item, here an XDG autostart entry. Every
// call into the registration runs on one serial queue; answers come back on the main queue, and
// an answer overtaken by a newer change request is dropped.
namespace dorvu::ui {

enum class LoginItemState { Off, On, NeedsApproval };

class LoginItemService {
 public:
  virtual ~LoginItemService() = default;
  virtual LoginItemState status() = 0;
  // Empty on success, else the reason.
  virtual std::optional<std::string> registerItem() = 0;
  virtual std::optional<std::string> unregisterItem() = 0;
};

// "$XDG_CONFIG_HOME/autostart/<id>.desktop" that starts the given program. An entry the desktop
// hides ("Hidden=true") counts as off. Approval is never asked on this platform.
class AutostartLoginItem final : public LoginItemService {
 public:
  AutostartLoginItem(std::filesystem::path entry, std::string exec);
  static std::filesystem::path defaultEntry();

  LoginItemState status() override;
  std::optional<std::string> registerItem() override;
  std::optional<std::string> unregisterItem() override;

 private:
  std::filesystem::path m_entry;
  std::string m_exec;
};

// Where this desktop shows what starts at login: its own settings for startup programs when it
// has them installed ("XDG_CURRENT_DESKTOP" names the desktop, colon-separated), else the
// autostart folder in the file manager.
struct LoginItemsSettings {
  std::vector<std::string> command;  // the program and its arguments; empty: open `folder`
  std::filesystem::path folder;
};
LoginItemsSettings loginItemsSettings(std::string_view currentDesktop,
                                      const std::function<bool(const std::string& program)>& installed,
                                      const std::filesystem::path& autostartFolder);
// Opens them for this session (the folder is made when missing). Answers what was opened, or
// nothing when neither a program nor a file manager took it.
std::optional<std::string> openLoginItemsSettings();

class LoginItem {
 public:
  using Completion = std::function<void(LoginItemState, std::optional<std::string>)>;
  // `work` runs the registration calls in order; `main` delivers the answers.
  LoginItem(LoginItemService& service, Executor& work, Executor& main,
            std::chrono::milliseconds recheck = std::chrono::milliseconds(500));

  void refresh(std::function<void(LoginItemState)> completion);
  void setEnabled(bool enabled, Completion completion);
  // Takes the old "launchAtLogin" setting over once; without it nothing happens.
  void adoptLegacySetting(UserDefaults& defaults, Completion completion);

 private:
  std::pair<LoginItemState, std::optional<std::string>> apply(bool wanted);

  LoginItemService& m_service;
  Executor& m_work;
  Executor& m_main;
  std::chrono::milliseconds m_recheck;
  int m_generation = 0;  // main thread only
};

}  // namespace dorvu::ui
