#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/model_fetcher.h"
#include "platform/log_sink.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::app {

// Makes the chosen dictation model ready: warms it when installed, else downloads it, never two
// downloads of the same model at once; a request for another model abandons the running one.
// Main thread.
class DictationModelFetch {
 public:
  using Download = engines::ModelFetcher::Download;
  struct Services {
    UserDefaults& defaults;
    std::function<bool(const std::string& model)> isInstalled;
    std::function<void(const std::string& model)> warmUp;
    // A new download with its progress panel.
    std::function<std::unique_ptr<Download>()> makeDownload;
    // The full welcome guide is on screen: it shows the progress itself.
    std::function<bool()> guideShowing;
    // Asked before downloading: true when the meetings' fetcher is installing this model already
    // (it keeps it); a transfer of its own still running is stopped for ours.
    std::function<bool(const std::string& model)> meetingsYield;
    // The Parakeet engine lets go of its loaded model before a whisper model arrives.
    std::function<void()> releaseParakeet;
    std::function<void()> refreshStatusPanel;
    // "dorvuModelsChanged", after every download that ended.
    std::function<void()> modelsChanged;
    LogSink log;
    // Runs work on the main thread after the current work; a download that answered is let go
    // there, never inside its own answer.
    std::function<void(std::function<void()>)> later;
  };

  explicit DictationModelFetch(Services services);
  ~DictationModelFetch();
  DictationModelFetch(const DictationModelFetch&) = delete;
  DictationModelFetch& operator=(const DictationModelFetch&) = delete;

  void fetch();
  // The model being downloaded for dictation, if any.
  std::optional<std::string> downloading() const;

 private:
  void fetched(uint64_t generation, const std::string& model, bool ok);

  Services m_s;
  std::unique_ptr<Download> m_download;
  std::string m_model;
  bool m_running = false;
  uint64_t m_generation = 0;
  // Abandoned downloads stay until their (ignored) answer arrives.
  std::vector<std::pair<uint64_t, std::unique_ptr<Download>>> m_abandoned;
  void release(std::unique_ptr<Download> download);
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace dorvu::app

#include "app/shell_ports.h"

namespace dorvu::app {

// The dictation pipeline whose model requests go through the fetch above; everything else
// reaches the pipeline itself.
class FetchingPipeline final : public DictationPipeline {
 public:
  FetchingPipeline(DictationPipeline& inner, DictationModelFetch& fetch) : m_inner(inner), m_fetch(fetch) {}
  bool isModelInstalled(const std::string& id) override { return m_inner.isModelInstalled(id); }
  void warmUp(const std::string& id) override { m_inner.warmUp(id); }
  // The fetch reads the chosen model itself, as every caller asks for that one.
  void fetchModel(const std::string&) override { m_fetch.fetch(); }
  void installEventTap() override { m_inner.installEventTap(); }
  void showHoverHint() override { m_inner.showHoverHint(); }
  void stopServer() override { m_inner.stopServer(); }
  void promptUnfinishedSession(const std::optional<std::string>& id) override { m_inner.promptUnfinishedSession(id); }
  void recordKeyDown() override { m_inner.recordKeyDown(); }
  void recordKeyUp() override { m_inner.recordKeyUp(); }
  void injectTranscript(const std::string& text) override { m_inner.injectTranscript(text); }
  void transcribeFileAsDictation(const std::string& path) override { m_inner.transcribeFileAsDictation(path); }
  void replayLive(const std::string& path) override { m_inner.replayLive(path); }

 private:
  DictationPipeline& m_inner;
  DictationModelFetch& m_fetch;
};

}  // namespace dorvu::app
