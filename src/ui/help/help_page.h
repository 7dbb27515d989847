#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "ui/main/navigation.h"

class QAbstractButton;

namespace dorvu::ui {

// What the Help page asks of the program; an empty action hides the card that needs it.
struct HelpServices {
  std::function<void()> sendFeedback;
  std::function<void()> openRoadmap;
  std::function<void()> showWelcomeGuide;
  std::function<void()> shareTestimonial;
  std::function<std::string()> gatherDiagnostics;
  std::function<void()> revealLogs;
  std::function<void(const std::string& text)> copyText;
  std::function<void(const std::string& url)> openURL;
  // Brings the get-started list back on Home ("getStartedDismissed" off, "getStartedRevealed" on).
  std::function<void()> revealGetStarted;
  std::function<std::optional<std::string>()> afterDictating;
  std::function<std::optional<std::string>()> pasteAgainShortcut;
  std::optional<std::string> shortVersion;
  std::optional<std::string> build;
};

// The diagnostics report for a support mail, with copy, the log folder and close.
class DiagnosticsSheet : public QDialog {
 public:
  DiagnosticsSheet(const std::string& text, std::function<void(const std::string&)> copy,
                   std::function<void()> revealLogs, QWidget* parent = nullptr);
  QAbstractButton* copyButton() const { return m_copy; }

 private:
  QAbstractButton* m_copy = nullptr;
};

// The Help page: feedback and the roadmap, seven cards that each start one thing, how the
// clipboard and password fields are handled, and the about block.
class HelpPane : public QWidget {
 public:
  HelpPane(HelpServices services, NavigationState* nav, QWidget* parent = nullptr);
  // The sheet on show while the diagnostics card's sheet is open (tests).
  DiagnosticsSheet* openSheet() const { return m_sheet; }

 private:
  void run(int action);

  HelpServices m_services;
  NavigationState* m_nav;
  DiagnosticsSheet* m_sheet = nullptr;
};

}  // namespace dorvu::ui
