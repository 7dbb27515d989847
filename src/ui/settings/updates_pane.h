#pragma once

#include <QWidget>

class QAbstractButton;
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The updates page: the running or waiting version, the update check, and the release notes as
// cards that open and close, newest first.
namespace dorvu::ui {

class KitButton;
class PaneActionButton;
class Label;

struct ReleaseNotes {
  std::string version;
  std::string date;
  struct Section {
    std::string heading;
    std::vector<std::string> bullets;  // Markdown, one line each
  };
  std::vector<Section> sections;
};

// Five releases show at first; the rest wait behind a button.
inline constexpr size_t kReleasesShownAtFirst = 5;
size_t shownReleaseCount(size_t releases, bool showsOlder);
std::string updatesVersionLine(const std::optional<std::string>& pending, const std::string& current);

struct UpdatesServices {
  std::vector<ReleaseNotes> releases;
  std::string currentVersion;
  std::function<std::optional<std::string>()> pendingVersion;
  std::function<void()> checkForUpdates;
};

class UpdatesPane : public QWidget {
 public:
  explicit UpdatesPane(UpdatesServices services, QWidget* parent = nullptr);
  // Draws the page again after the pending version changed.
  void refresh();
  size_t cardCount() const { return m_cards; }
  bool isExpanded(const std::string& version) const { return m_expanded.count(version) != 0; }
  void toggle(const std::string& version);
  void showOlder();
  QString versionLine() const;
  QString buttonTitle() const;
  // The update button shown now: the accent "Update…" while a version waits, else the check.
  QAbstractButton* updateButton() const;

 private:
  void rebuild();
  UpdatesServices m_s;
  std::set<std::string> m_expanded;
  // The open releases of the cards on screen; none before the first build.
  std::optional<std::set<std::string>> m_shownExpanded;
  bool m_showsOlder = false;
  size_t m_cards = 0;
  Label* m_version = nullptr;
  KitButton* m_check = nullptr;
  PaneActionButton* m_update = nullptr;
  QWidget* m_list = nullptr;
};

}  // namespace dorvu::ui
