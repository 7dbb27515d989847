#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engines/model_downloader.h"
#include "platform/interface_text.h"

class QProgressBar;

namespace dorvu::ui {

class Label;

// What the download panel shows through one download, without Qt. Each ending returns how long
// the panel stays before it closes.
class DownloadPanelModel {
 public:
  static constexpr LazyText kDefaultHint = i18nLazy("Tip: Raw mode works while this finishes. No model needed.");
  struct Content {
    std::string status;
    std::string hint;
    double fraction = 0;
    bool indeterminate = false;
    bool cancellable = true;
    bool operator==(const Content&) const = default;
  };

  DownloadPanelModel(const std::string& modelLabel, std::string hint);
  void progress(std::int64_t written, std::int64_t expected, double secondsSinceFirstBytes);
  void preparing();
  void cancelling();
  double done();
  double failed(const std::string& reason);
  double cancelled();
  const Content& content() const { return m_content; }

 private:
  Content m_content;
  bool m_ended = false;
};

// The small floating panel of a speech-model download: status line, bar, hint and "Cancel
// download", 420 by 150.
class ModelDownloadPanel : public QWidget {
 public:
  explicit ModelDownloadPanel(std::function<void()> onCancel, QWidget* parent = nullptr);
  void show(const DownloadPanelModel::Content& content);

 private:
  Label* m_status = nullptr;
  QProgressBar* m_bar = nullptr;
  Label* m_hint = nullptr;
  QWidget* m_cancel = nullptr;
  std::function<void()> m_onCancel;
};

// One download of one catalogue model with its panel: the transfer runs on a thread of its own,
// everything the user sees happens on the interface thread, and the completion is called there
// exactly once. Not silent: the panel shows at once. Silent: no panel and no alert, until
// showPanelIfSilent().
class ModelDownloadJob : public QObject {
 public:
  ModelDownloadJob(engines::ModelDownloader::Options options, std::string hint = DownloadPanelModel::kDefaultHint.str(),
                   QObject* parent = nullptr);
  ~ModelDownloadJob() override;

  void download(const std::string& modelId, bool silent, std::function<void(bool)> completion);
  void showPanelIfSilent();
  // Stops the download from outside the panel (another model chosen, a hand-over).
  void cancel();
  bool running() const { return m_running; }
  // The file arrived and passed its checks.
  bool transferDone() const { return m_transferDone; }
  ModelDownloadPanel* panel() const { return m_panel; }
  const DownloadPanelModel* model() const { return m_model.get(); }
  // Shown instead of a modal alert when set (tests); title and message.
  std::function<void(const std::string&, const std::string&)> alert;

 private:
  void onProgress(std::int64_t written, std::int64_t expected);
  bool stop();
  void cancelTapped();
  void finish(bool ok, double closeAfter);
  void refresh();

  engines::ModelDownloader::Options m_options;
  std::string m_hint;
  std::string m_modelId;
  bool m_silent = false;
  bool m_running = false;
  bool m_cancelled = false;
  bool m_transferDone = false;
  std::function<void(bool)> m_completion;
  std::unique_ptr<DownloadPanelModel> m_model;
  std::optional<std::chrono::steady_clock::time_point> m_firstBytes;
  QPointer<ModelDownloadPanel> m_panel;
  std::shared_ptr<engines::ModelDownloader> m_downloader;
};

}  // namespace dorvu::ui
