#pragma once

#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/theme.h"
#include "ui/readaloud/read_aloud_settings_controller.h"

class QLineEdit;
class QSlider;

namespace dorvu::ui {

class KitButton;
class Label;

// A button that shows the chosen entry and opens the list of entries, in sections.
class ChoicePicker : public QToolButton, public Themed {
 public:
  struct Section {
    std::string title;  // empty: no heading
    std::vector<ReadAloudChoice> choices;
  };
  ChoicePicker(std::function<void(const std::string& value)> chosen, int width = 0, QWidget* parent = nullptr);
  // Takes the width of its label, which starts at its leading edge in a frame at least `atLeast`
  // wide, with 8 points at the sides and `verticalPadding` above and below it, inside the outline.
  void setNaturalWidth(int atLeast, int verticalPadding);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  void setSections(std::vector<Section> sections);
  // The entries as a person sees them, for tests: "Recommended/Sarah".
  QStringList entries() const;
  void choose(const std::string& value);
  void applyTheme() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void(const std::string&)> m_chosen;
  std::vector<Section> m_sections;
  int m_verticalPadding = 3;
  // The label's least frame width once the picker takes its label's width; none: the shared look.
  std::optional<int> m_labelFrame;
};

// The read-aloud settings section: how selected text is read aloud, with the voice on this
// computer or the ElevenLabs voice, its key, voice, model and speed, the language it is read in,
// the output, a voice sample and what the cloud voice costs. Draws the controller's content and
// hands every choice to it.
class ReadAloudSettingsSection : public QWidget, public Themed {
 public:
  explicit ReadAloudSettingsSection(std::unique_ptr<ReadAloudSettingsController> controller,
                                    std::function<void()> openPrivacy = {}, QWidget* parent = nullptr);
  ~ReadAloudSettingsSection() override;
  void refresh();
  void applyTheme() override;
  ReadAloudSettingsController& controller() { return *m_controller; }
  const ReadAloudSettingsContent& content() const { return m_content; }

  // The controls, for tests.
  ChoicePicker* providerPicker() const { return m_provider; }
  ChoicePicker* voicePicker() const { return m_voice; }
  ChoicePicker* languagePicker() const { return m_language; }
  QLineEdit* keyField() const { return m_keyField; }
  KitButton* saveButton() const { return m_save; }
  KitButton* openPrivacyButton() const { return m_openPrivacy; }
  KitButton* localVoiceButton() const { return m_localButton; }
  QSlider* speedSlider() const { return m_speed; }
  // The row titles shown, top to bottom, and a row's subtitle as shown.
  QStringList visibleRows() const;
  QString subtitleOf(ReadAloudRow::Id id) const;
  QString costNoteText() const;

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  struct Row {
    ReadAloudRow::Id id;
    QWidget* widget = nullptr;
    Label* title = nullptr;
    Label* subtitle = nullptr;
  };
  Row& addRow(ReadAloudRow::Id id, std::vector<QWidget*> controls);
  void updateSaveButton();

  std::unique_ptr<ReadAloudSettingsController> m_controller;
  std::function<void()> m_openPrivacyAction;
  ReadAloudSettingsContent m_content;
  std::vector<Row> m_rows;
  Label* m_heading = nullptr;
  Label* m_costNote = nullptr;
  ChoicePicker* m_provider = nullptr;
  ChoicePicker* m_localVoice = nullptr;
  ChoicePicker* m_output = nullptr;
  ChoicePicker* m_language = nullptr;
  ChoicePicker* m_voice = nullptr;
  ChoicePicker* m_model = nullptr;
  KitButton* m_sample = nullptr;
  KitButton* m_cloudSample = nullptr;
  KitButton* m_localButton = nullptr;
  KitButton* m_openPrivacy = nullptr;
  KitButton* m_save = nullptr;
  QLineEdit* m_keyField = nullptr;
  QSlider* m_speed = nullptr;
};

// The main window's Read Aloud page: two sentences about reading aloud over the settings section.
class ReadAloudPane : public QWidget {
 public:
  ReadAloudPane(std::unique_ptr<ReadAloudSettingsController> controller, std::function<void()> openPrivacy,
                QWidget* parent = nullptr);
  ReadAloudSettingsSection* section() const { return m_section; }

 private:
  ReadAloudSettingsSection* m_section = nullptr;
};

}  // namespace dorvu::ui
