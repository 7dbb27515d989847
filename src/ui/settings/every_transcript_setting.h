#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/alive_token.h"
#include "platform/interface_text.h"
#include "storage/project_exporter.h"
#include "ui/kit/theme.h"
#include "ui/projects/destination_picker_model.h"

namespace dorvu::ui {

class DestinationPicker;
class Label;

// What the bringing up to date of the copies says under the picker: how far it has come, then
// what could not be written; nothing once everything went well.
struct EveryTranscriptSyncLine {
  static std::string progress(size_t done, size_t total);
  static std::optional<std::string> outcome(const ProjectExporter::SyncReport& report);
};

// "Save every transcript to": the projects' destination picker for the folder that gets a
// Markdown copy of every transcript ("everyTranscriptFolder"). Choosing another folder, or off,
// brings the copies up to date in the background.
class EveryTranscriptSetting final : public QWidget, public Themed {
 public:
  struct Services {
    std::function<std::optional<std::string>()> folder;
    std::function<void(const std::optional<std::string>&)> setFolder;
    std::function<bool()> missing;  // the stored folder is gone
    std::vector<transcripts::CloudDestination> clouds;
    DestinationPickerModel::OpenPanel openPanel;
    DestinationPickerModel::CanWrite canWrite;
    std::filesystem::path home;
    // The exporter's pass away from the interface; absent: nothing is brought up to date.
    std::function<void(std::function<void(size_t done, size_t total)> progress,
                       std::function<void(const ProjectExporter::SyncReport&)> done)>
        sync;
  };

  static constexpr LazyText kHeading = i18nLazy("Save every transcript to");
  static constexpr LazyText kExplanation = i18nLazy("A folder per project, Inbox for the rest. Or choose per project.");

  explicit EveryTranscriptSetting(Services services, std::optional<transcripts::CloudDestination> picked = std::nullopt,
                                  QWidget* parent = nullptr);
  ~EveryTranscriptSetting() override;

  DestinationPicker* picker() const { return m_picker; }
  Label* statusLine() const { return m_status; }
  // The stored folder or its state changed elsewhere.
  void refresh();
  void applyTheme() override;

 private:
  void folderChosen(const std::optional<std::string>& folder);
  void showStatus(const std::optional<std::string>& text, bool alert);

  Services m_s;
  DestinationPicker* m_picker = nullptr;
  Label* m_status = nullptr;
  bool m_missing = false;
  AliveToken m_alive;
};

}  // namespace dorvu::ui
