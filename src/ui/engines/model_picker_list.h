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

class QAbstractButton;
class QVBoxLayout;

// The speech models of one dictation language, grouped by family on cards: a row per model with
// its selection mark, the "Recommended" badge, its size, its accuracy and speed meters and what
// it needs (download, downloading, installed, failed), and a trash button for the installed ones.
namespace dorvu::ui {

struct ModelPickerInputs {
  std::string selectedModelId;
  std::string language;
  std::function<bool(std::string_view id)> isAvailable;  // the model's files are on this computer
  std::map<std::string, std::string> failedDownloads;    // id to the reason of its last failure
  std::optional<std::string> downloadingModelId;         // the download the user asked for here
  // Downloads the program runs on its own (other languages, meetings): they show as downloading.
  std::set<std::string> fetching;
  // Installed models whose file on the server has changed.
  std::set<std::string> updates;
  // whisper.cpp models put in the models folders by hand, listed after the language's own.
  std::vector<engines::HandPlacedModel> handPlaced;
};

struct ModelRowContent {
  // Refused: a hand-placed file that is no whisper.cpp model; it cannot be chosen.
  enum class Badge { Failed, Downloading, Installed, Download, Update, Refused };
  std::string id;
  std::string label;
  bool selected = false;
  bool installed = false;
  bool downloading = false;
  bool recommended = false;
  std::string sizeLine;         // the size, and the description after " · "
  std::optional<int> accuracy;  // 1 to 3; none: not measured
  int speed = 0;                // 1 to 3; 0: not known, no meter
  bool choosable = true;
  Badge badge = Badge::Download;
  std::string badgeText;
  std::string badgeHelp;
  std::string removeHelp;  // empty: no trash button
  bool operator==(const ModelRowContent&) const = default;
};

struct ModelPickerGroup {
  std::string title;
  std::vector<ModelRowContent> rows;
  bool operator==(const ModelPickerGroup&) const = default;
};

// The families that serve the language with their models, in page order.
std::vector<ModelPickerGroup> modelPickerGroups(const ModelPickerInputs& in);

class ModelPickerList final : public QWidget {
 public:
  struct Actions {
    std::function<void(const std::string& id)> onSelect;  // after the row made the id the selected one
    std::function<void(const std::string& id)> onRemove;
    std::function<void(const std::string& id)> onUpdate;  // the badge of a model with a newer file
  };

  ModelPickerList(ModelPickerInputs inputs, Actions actions, QWidget* parent = nullptr);
  // Rebuilt only when what the rows show changed.
  void setInputs(ModelPickerInputs inputs);
  const std::vector<ModelPickerGroup>& groups() const { return m_groups; }
  const std::string& selectedModelId() const { return m_inputs.selectedModelId; }

  QAbstractButton* rowButton(const std::string& id) const;
  QAbstractButton* removeButton(const std::string& id) const;
  QAbstractButton* updateButton(const std::string& id) const;

 private:
  void rebuild();
  void choose(const std::string& id);

  ModelPickerInputs m_inputs;
  Actions m_actions;
  std::vector<ModelPickerGroup> m_groups;
  QVBoxLayout* m_column = nullptr;
};

}  // namespace dorvu::ui
