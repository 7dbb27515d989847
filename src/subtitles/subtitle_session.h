#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "subtitles/subtitle_flow_model.h"

namespace dorvu {
class TranscriptStore;
class UserDefaults;
}  // namespace dorvu

// The one subtitle wizard that runs: every way of starting one (a film dropped on the Subtitles
// page, its film card, the example film, "Add a Video…") reaches the same wizard instead of a
// second one. Used on the interface thread only.
namespace dorvu::subtitles {

class SubtitleSession {
 public:
  struct Services {
    // A new wizard's model for a film language.
    std::function<std::unique_ptr<SubtitleFlowModel>(const std::string& language)> makeModel;
    // The language a new wizard starts with.
    std::function<std::string()> language;
    // A modal alert with its one default button.
    std::function<void(const std::string& title, const std::string& text)> alert;
  };

  explicit SubtitleSession(Services services) : m_services(std::move(services)) {}

  // Starts a wizard (handing it the film), hands a wizard at its first step the film, or, while a
  // wizard is past its first step, says so in an alert and changes nothing. `spoken`: the film's
  // language when it is known (the example film's), in place of the usual start language.
  void open(const std::optional<std::filesystem::path>& film, const std::optional<std::string>& spoken = std::nullopt);
  SubtitleFlowModel* model() const { return m_model.get(); }
  // The running wizard's model for a view to hold: a closed wizard's model lives on until the
  // last view that holds it is gone (views are taken down after the change that closed it).
  std::shared_ptr<SubtitleFlowModel> sharedModel() const { return m_model; }
  // Ends the running wizard.
  void close();
  // A wizard past its first step.
  bool busy() const { return m_model && m_model->step != SubtitleFlow::Step::File; }

  // "transcribeLanguage" when it holds a string (an empty one too), else "whisperLanguage", else "sv".
  static std::string startLanguage(const UserDefaults& defaults);

  // Called after `model` changed. Returns a token for removeObserver.
  int addObserver(std::function<void()> changed);
  void removeObserver(int token);

 private:
  void changed();
  Services m_services;
  std::shared_ptr<SubtitleFlowModel> m_model;
  std::vector<std::pair<int, std::function<void()>>> m_observers;
  int m_nextObserver = 0;
};

// Marks older subtitled films for the Subtitles page once: video files with a translation or a
// context that no purpose claims yet. Waits for a store that holds anything.
void moveOldFilms(TranscriptStore& store, UserDefaults& defaults);

}  // namespace dorvu::subtitles
