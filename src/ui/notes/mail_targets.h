#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/uuid.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::ui {

// Where a follow-up mail goes: one of the mail programs installed here, or Gmail or Outlook on
// the web. The mail is never sent: a new draft without a recipient opens.
struct MailTarget {
  enum class Kind { App, Gmail, OutlookWeb };
  Kind kind = Kind::Gmail;
  std::string desktopID;  // App: the desktop entry's id, as the desktop reports it
  std::string appName;    // App: its name

  static MailTarget app(std::string desktopID, std::string name) {
    return {Kind::App, std::move(desktopID), std::move(name)};
  }
  static MailTarget gmail() { return {Kind::Gmail, {}, {}}; }
  static MailTarget outlookWeb() { return {Kind::OutlookWeb, {}, {}}; }

  // "app:<desktop id>", "gmail" or "outlookWeb".
  std::string key() const;
  std::string name() const;
  bool operator==(const MailTarget&) const = default;
};

// What the targets need of the desktop and the projects.
struct MailPorts {
  struct InstalledApp {
    std::string desktopID;
    std::string name;
  };
  // The programs that open mailto links, in the desktop's order.
  std::function<std::vector<InstalledApp>()> mailtoHandlers;
  std::function<std::optional<std::string>()> defaultMailApp;  // its desktop id
  // The first project, in the library's order, that holds the transcript.
  std::function<std::optional<Uuid>(const Uuid& transcript)> firstProject;
  std::function<bool(const std::string& desktopID, const std::string& url)> openWithApp;
  std::function<bool(const std::string& url)> openInBrowser;
};

// The offered targets, the one remembered per project ("mailTargetByProject": project key to
// target key, "_last" for the last one used anywhere), and the opening of a draft.
class MailTargets {
 public:
  static constexpr size_t kGmailLimit = 6000;

  MailTargets(UserDefaults& defaults, MailPorts ports);

  // The known mail programs among the mailto handlers, each once, then Gmail, then Outlook.
  std::vector<MailTarget> options() const;
  // The project's last choice, else the last anywhere, else the default mail program, else the
  // first offered.
  std::optional<MailTarget> remembered(const Uuid& transcript) const;
  // Remembers the target (also when opening then fails) and opens a new mail; false when
  // nothing could be asked to open it.
  bool openDraft(const MailTarget& target, const std::string& subject, const std::string& body, const Uuid& transcript);

  // A project's id, or "_none" for a transcript in no project.
  std::string projectKey(const Uuid& transcript) const;
  static std::optional<std::string> webComposeURL(const MailTarget& target, const std::string& subject,
                                                  const std::string& body);
  static std::string mailtoURL(const std::string& subject, const std::string& body);

 private:
  std::map<std::string, std::string> stored() const;

  UserDefaults& m_defaults;
  MailPorts m_ports;
};

}  // namespace dorvu::ui
