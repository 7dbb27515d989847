#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "meeting/notes_template.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QPlainTextEdit;

namespace dorvu::ui {

// The editor's state and rules, apart from its widgets: which template it shows, its name and
// text, and every change stored at once in the store of templates.
class NotesTemplateEditor {
 public:
  struct Row {
    std::string id;
    std::string name;
    bool operator==(const Row&) const = default;
  };
  struct SectionLine {
    std::string title;
    std::string detail;  // the instruction, or the kind's default; the kind's label in the preview
    bool operator==(const SectionLine&) const = default;
  };

  NotesTemplateEditor(meeting::NotesTemplates& store, std::string language);

  const std::string& selection() const { return m_selection; }
  const std::string& name() const { return m_name; }
  const std::string& text() const { return m_text; }
  // The template of the selection (built-ins first), else Standard.
  meeting::NotesTemplate shown() const;
  bool shownIsBuiltIn() const;

  std::vector<Row> builtInRows() const;
  std::vector<Row> yourRows() const;
  // A built-in's sections in the language, empty instructions shown as the kind's default.
  std::vector<SectionLine> readOnlySections() const;
  // How the text is read: headings with the labels of their kinds.
  std::vector<SectionLine> preview() const;
  std::optional<std::string> previewWarning() const;

  void load(const std::string& id);
  void setName(const std::string& name);
  void setText(const std::string& text);
  void addNew();
  void removeShown();
  // A built-in as a template of the user's, named "<name> (mine)", opened at once.
  void copyShown();

  static std::string kindLabel(meeting::NotesTemplate::Kind kind);
  static std::string defaultInstruction(meeting::NotesTemplate::Kind kind);

 private:
  void save();

  meeting::NotesTemplates& m_store;
  std::string m_language;
  std::string m_selection = "standard";
  std::string m_name;
  std::string m_text;
};

// The sheet in which the user reads the built-in templates and writes templates of their own.
class NotesTemplatesView final : public QWidget {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 440;

  NotesTemplatesView(meeting::NotesTemplates& store, std::string language, std::function<void()> onDone,
                     QWidget* parent = nullptr);

  NotesTemplateEditor& editor() { return m_editor; }
  QAbstractButton* plusButton() const { return m_plus; }
  QAbstractButton* minusButton() const { return m_minus; }
  QAbstractButton* copyButton() const { return m_copy; }
  QAbstractButton* doneButton() const { return m_done; }
  QLineEdit* nameField() const { return m_nameField; }
  QPlainTextEdit* textField() const { return m_textField; }
  QWidget* previewArea() const { return m_preview; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuildList();
  void rebuildPane();
  void rebuildPreview();

  NotesTemplateEditor m_editor;
  std::function<void()> m_onDone;
  QWidget* m_list = nullptr;
  std::vector<std::pair<std::string, QPushButton*>> m_rows;
  QAbstractButton* m_plus = nullptr;
  QAbstractButton* m_minus = nullptr;
  QAbstractButton* m_copy = nullptr;
  QAbstractButton* m_done = nullptr;
  QWidget* m_pane = nullptr;
  QLineEdit* m_nameField = nullptr;
  QPlainTextEdit* m_textField = nullptr;
  QWidget* m_preview = nullptr;
};

}  // namespace dorvu::ui
