#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ui/kit/theme.h"
#include "ui/projects/destination_picker_model.h"
#include "ui/projects/project_sheet_model.h"

class QLineEdit;
class QVBoxLayout;

namespace dorvu::ui {

class KitButton;
class Label;

// The list of destinations drawn over its model: a radio row per choice and the footer. Every
// choice is handed to `changed` with the new folder and picked cloud.
class DestinationPicker final : public QWidget, public Themed {
 public:
  using Changed = std::function<void(const std::optional<std::string>& folder,
                                     const std::optional<transcripts::CloudDestination>& picked)>;
  DestinationPicker(DestinationPickerModel model, Changed changed, QWidget* parent = nullptr);

  DestinationPickerModel& model() { return m_model; }
  // The rows in their order: off, each cloud, another folder.
  std::vector<QAbstractButton*> rowButtons() const { return m_rows; }
  void choose(size_t row);
  void rebuild();
  void applyTheme() override { rebuild(); }
  // Opens a guide's address; the desktop's browser when not set.
  std::function<void(const std::string& address)> openLink;

 private:
  DestinationPickerModel m_model;
  Changed m_changed;
  QVBoxLayout* m_column = nullptr;
  std::vector<QAbstractButton*> m_rows;
  std::vector<QWidget*> m_parts;
};

// The sheet in which a project is made or edited: title, name field with the taken-name message,
// the eight colour swatches, where its Markdown copies go, and Cancel and Save.
class ProjectSheet final : public QWidget, public Themed {
 public:
  ProjectSheet(ProjectSheetModel model, std::vector<transcripts::CloudDestination> clouds,
               DestinationPickerModel::OpenPanel openPanel, std::filesystem::path home, QWidget* parent = nullptr);

  ProjectSheetModel& model() { return m_model; }
  QLineEdit* nameField() const { return m_field; }
  QAbstractButton* saveButton() const;
  QAbstractButton* swatch(ProjectColour colour) const { return m_swatches[static_cast<size_t>(colour)]; }
  QWidget* takenMessage() const;
  DestinationPicker* picker() const { return m_picker; }
  void applyTheme() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();

  ProjectSheetModel m_model;
  QLineEdit* m_field = nullptr;
  Label* m_taken = nullptr;
  Label* m_failed = nullptr;
  KitButton* m_save = nullptr;
  KitButton* m_cancel = nullptr;
  std::vector<QAbstractButton*> m_swatches;
  DestinationPicker* m_picker = nullptr;
};

}  // namespace dorvu::ui
