#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/alive_token.h"
#include "ui/kit/theme.h"
#include "ui/transcribe/transcribe_guide.h"

class QVBoxLayout;

namespace dorvu {
class TranscriptStore;
class UserDefaults;
}  // namespace dorvu

namespace dorvu::ui {

class TabStrip;

// The Transcribe guide as a card over the window: a how-to tab whose four steps tick off, with
// the spoken language and what a transcript gives, and a subtitles tab that saves subtitles
// beside the newest finished video and says where they can go. Showing it sets the guide's
// "opened" mark.
class TranscribeGuidePanel final : public QWidget, public Themed {
 public:
  struct Deps {
    TranscriptStore& store;
    UserDefaults& defaults;
    std::function<TranscribeGuideTab()> tab;
    std::function<void(TranscribeGuideTab)> setTab;
    std::function<void()> onOpenFile;
    std::function<void(const Uuid&)> onShow;
    std::function<void()> onClose;
    // The short name of the model new files in a language use; nothing without one.
    std::function<std::optional<std::string>(const std::string& language)> modelName;
    // Saves the transcript's subtitles through the save panel; the file written, or nothing.
    std::function<std::optional<std::filesystem::path>(const Transcript&)> saveSubtitles;
    std::function<bool(const std::string& desktopId)> playerInstalled;
    std::function<void(const std::string& desktopId, const std::filesystem::path& video)> openWith;
    std::function<void(const std::string& url)> openLink;
    // Shown for one transcript (over its own window): the subtitles tab saves that one's
    // subtitles, never another film's; none: the newest finished video.
    std::optional<Uuid> about = std::nullopt;
  };

  // How long a step's tick springs in.
  static constexpr int kTickMs = 600;
  static constexpr int kWidth = 680;
  static constexpr int kHeight = 600;

  explicit TranscribeGuidePanel(Deps deps, QWidget* parent = nullptr);
  ~TranscribeGuidePanel() override;

  void refresh();
  void applyTheme() override { refresh(); }
  const std::string& destination() const { return m_destination; }
  void chooseDestination(const std::string& id);
  void saveSubtitles();
  const std::optional<std::filesystem::path>& savedSubtitles() const { return m_saved; }
  int progressTick() const { return m_progressTick; }
  QWidget* content() const { return m_content; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QWidget* howToTab();
  QWidget* subtitlesTab();
  // The finished video the subtitles tab saves subtitles for, if any.
  std::optional<Transcript> subtitlesVideo() const;
  std::string language() const;

  Deps m_d;
  std::string m_destination = "mac";
  std::optional<std::filesystem::path> m_saved;
  int m_progressTick = 0;
  // The steps shown done so far: one newly done ticks off when the steps are shown again.
  std::set<int> m_doneSteps;
  bool m_stepsShown = false;
  int m_storeToken = -1;
  AliveToken m_alive;
  TabStrip* m_tabs = nullptr;
  QWidget* m_content = nullptr;
  QVBoxLayout* m_contentLayout = nullptr;
};

}  // namespace dorvu::ui
