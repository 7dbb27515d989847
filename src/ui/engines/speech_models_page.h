#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engines/hand_placed_models.h"
#include "engines/model_downloader.h"
#include "engines/speech_model.h"

class QVBoxLayout;
class QTimer;

namespace dorvu {
class UserDefaults;
}

namespace dorvu::ui {

class KitButton;
class Label;
class ModelPickerList;

// What the speech-model page is drawn from, read afresh at every refresh.
struct SpeechModelsInputs {
  std::string chosen;  // the dictation model ("whisperModel")
  std::function<bool(std::string_view id)> isInstalled;
  // The application's own download of the dictation model, while it runs, and its progress.
  std::optional<std::string> dictationDownload;
  std::string progressStatus;
  std::set<std::string> fetching;               // the fetcher's downloads for meetings, files and languages
  std::map<std::string, std::string> failures;  // the reason of each model's last failed download
  std::set<std::string> updates;                // installed models whose file on the server has changed
  // Set: only the models of this dictation language, grouped by family, the recommended one
  // marked. Unset: the whole catalogue.
  std::optional<std::string> language;
  // A line of how accurate and fast a model is; none: no such line.
  std::function<std::string(const engines::WhisperModel&)> meters;
  // whisper.cpp models put in the models folders by hand, after the catalogue's.
  std::vector<engines::HandPlacedModel> handPlaced;
};

// One model in the list: the catalogue's, or a file put in place by hand.
struct SpeechModelRowContent {
  enum class Action { None, Download, Use, Update };
  std::string id;
  std::string label;
  std::string detail;   // size, and "In use" for the dictation model
  std::string status;   // downloading, or a failure
  bool failed = false;  // the status is a failure, shown in red
  Action action = Action::None;
  std::string button;
  bool removable = false;    // installed and not the dictation model
  std::string section;       // the family's title when grouped by language
  bool recommended = false;  // the language's default model
  std::string meters;
  bool operator==(const SpeechModelRowContent&) const = default;
};

std::vector<SpeechModelRowContent> speechModelRows(const SpeechModelsInputs& in);

// The "Speech Models" section: the Revovuvavo offer and one row per catalogue model, or the language's model list when
// it follows a dictation language. Redraws itself while it is shown.
class SpeechModelsPage : public QWidget {
 public:
  struct Services {
    std::function<SpeechModelsInputs()> inputs;
    std::function<void(const std::string& id)> download;  // the dictation model or another
    std::function<void(const std::string& id)> use;       // makes an installed model the dictation model
    std::function<void(const std::string& id)> remove;    // asks, then deletes an installed model
    std::function<void(const std::string& id)> update;    // fetches an installed model's newer file
    // A row of the language's list chosen: makes the id the dictation model and gets it ready
    // (loads it, or downloads it first).
    std::function<void(const std::string& id)> choose;
    // False where another page holds the list: no heading and no margins of its own.
    bool standalone = true;
  };

  explicit SpeechModelsPage(Services services, QWidget* parent = nullptr);
  void refresh();
  const std::vector<SpeechModelRowContent>& rows() const { return m_rows; }
  // The list of one language's models, when the page follows a dictation language.
  ModelPickerList* picker() const { return m_picker; }

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void rebuildRows();

  Services m_services;
  std::vector<SpeechModelRowContent> m_rows;
  QVBoxLayout* m_list = nullptr;
  ModelPickerList* m_picker = nullptr;
  QTimer* m_timer = nullptr;
};

}  // namespace dorvu::ui
