#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/uuid.h"
#include "storage/project_library.h"
#include "transcripts/cloud_destination.h"
#include "platform/interface_text.h"

namespace dorvu {
class ProjectExporter;
class UserDefaults;
}  // namespace dorvu

namespace dorvu::transcripts {
struct ProjectFiling;
}

namespace dorvu::ui {

// What the project sheet edits: a new project (filing a transcript in it when one is named), or
// an existing project as it was when the edit began.
struct ProjectEdit {
  std::optional<Uuid> transcript;  // a new project: file this transcript in it
  std::optional<Project> project;  // a rename: this project

  static ProjectEdit newProject(std::optional<Uuid> forTranscript = std::nullopt) {
    return {forTranscript, std::nullopt};
  }
  static ProjectEdit rename(Project project) { return {std::nullopt, std::move(project)}; }
  bool isRename() const { return project.has_value(); }
  bool operator==(const ProjectEdit&) const = default;
};

// The sheet that makes or edits a project: name, colour and the folder for its Markdown copies.
// It holds the same name rules as the library, so Save is offered only when the library will take
// the name. Plain values; the widget draws it and forwards the user's input.
class ProjectSheetModel {
 public:
  using Save =
      std::function<void(const std::string& name, ProjectColour colour, const std::optional<std::string>& folder)>;
  // Makes the folder and checks that it can be written; the cloud destination's check by default.
  using CanWrite = std::function<bool(const std::filesystem::path& folder)>;

  static constexpr int kWidthWithExport = 460;
  static constexpr int kWidthWithoutExport = 380;
  static constexpr size_t kMaxNameCharacters = 60;

  struct Fields {
    std::string title;
    std::vector<std::string> existing;  // names the new name must not equal
    std::string name;
    ProjectColour colour = ProjectColour::Blue;
    std::optional<std::string> exportFolder;
    bool showsExport = true;
    bool folderMissing = false;
    std::string offLabel = i18nc("Folder choice: no folder", "Off");  // the destination chooser's "no folder" choice
  };

  ProjectSheetModel(Fields fields, Save onSave, std::function<void()> onCancel, CanWrite canWrite = {});

  const Fields& fields() const { return m_fields; }
  const std::string& name() const { return m_fields.name; }
  ProjectColour colour() const { return m_fields.colour; }
  const std::optional<std::string>& exportFolder() const { return m_fields.exportFolder; }
  const std::optional<transcripts::CloudDestination>& picked() const { return m_picked; }
  bool saveFailed() const { return m_saveFailed; }
  int width() const { return m_fields.showsExport ? kWidthWithExport : kWidthWithoutExport; }

  // The name trimmed of white space and line breaks.
  static std::string cleaned(const std::string& name);
  // The first 60 characters of the cleaned name.
  static std::string stored(const std::string& name);
  bool blank() const;
  // Equal to an existing name with case and diacritics ignored; judged on the whole name.
  bool taken() const;
  bool showsTakenMessage() const { return !blank() && taken(); }
  bool canSave() const { return !blank() && !taken(); }

  // A typed name; with a cloud location picked the folder follows it.
  void setName(const std::string& name);
  void setColour(ProjectColour colour) { m_fields.colour = colour; }
  // A cloud location chosen in the destination chooser: the folder becomes its place for this
  // project. Nothing picked: `folder` as it is (a plain folder, or none).
  void pickCloud(const transcripts::CloudDestination& destination);
  void chooseFolder(const std::optional<std::string>& folder);
  // Where a picked cloud location keeps this project's copies: <root>/Dorvu/<safe name>.
  std::filesystem::path cloudFolder(const std::string& name) const;

  // Save and Return: nothing when the name cannot be saved or the cloud folder cannot be written
  // (then `saveFailed`); else `onSave`. True when it saved.
  bool save();
  void cancel();

  static constexpr LazyText kTakenMessage = i18nLazy("There is a project with that name already.");
  static constexpr LazyText kUnwritableMessage = i18nLazy("Dorvu can't write to that folder. Pick another.");
  static constexpr LazyText kNamePlaceholder = i18nLazy("A customer, a project or an area");

 private:
  Fields m_fields;
  Save m_onSave;
  std::function<void()> m_onCancel;
  CanWrite m_canWrite;
  std::optional<transcripts::CloudDestination> m_picked;
  bool m_saveFailed = false;
};

// What the sheet's handlers change: the library, the store a new project's transcript is filed
// from, the exporter that knows missing folders, the settings for the off choice's label, and
// the edit that closes the sheet when cleared.
struct ProjectSheetServices {
  ProjectLibrary& library;
  std::function<void(const Uuid& transcript, const Project& project)> fileTranscript;
  const ProjectExporter* exporter = nullptr;
  const UserDefaults* defaults = nullptr;
  std::function<void()> clearEdit;
  ProjectSheetModel::CanWrite canWrite;
};

// The sheet for one edit, with the handlers that store its outcome.
ProjectSheetModel projectSheetContent(const ProjectEdit& edit, const ProjectSheetServices& services);

}  // namespace dorvu::ui
