#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/uuid.h"
#include "storage/transcript.h"

class QCheckBox;
class QLineEdit;

namespace dorvu::ui {

// What the voice namer shows and reports, apart from its widgets.
struct VoiceNaming {
  static constexpr double kRememberSeconds = 4.0;
  static constexpr size_t kMaxOffers = 8;

  // Enough speech and a voiceprint to recognise the voice in later meetings.
  static bool canRemember(const Transcript::Voice& voice);
  static std::string question(const std::string& label);
  // The remember box's label for the field's text as typed.
  static std::string rememberLabel(const std::string& field);
  // Save is off while the field holds only spaces and tabs and the voice has no name: a named
  // voice may be saved empty, which removes its name.
  static bool saveEnabled(const std::string& field, const Transcript::Voice& voice);
  // The name reported: white space and line breaks trimmed from both ends.
  static std::string trimmed(const std::string& field);
  // The names offered: the meeting's attendees, then the remembered voices' names, leaving out
  // names a voice of the transcript already bears and repeats (both without regard to case),
  // at most eight.
  static std::vector<std::string> offers(const std::vector<std::string>& attendees,
                                         const std::vector<std::string>& rememberedNames,
                                         const std::vector<Transcript::Voice>& voices);
  // The voice's profile names a remembered voice that still exists.
  static bool isSaved(const Transcript::Voice& voice, const std::vector<Uuid>& rememberedIDs);
};

// A label that answers a click, as the text of a check box does.
class ClickLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> clicked;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// An offered name: a borderless button on a capsule of the chip colour, whose ends stay half
// circles at whatever height the title's font gives it.
class OfferChip final : public QPushButton {
 public:
  static constexpr int kPadX = 6, kPadY = 2;
  OfferChip(const QString& title, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The small sheet that asks who a voice of a meeting is. It only collects the answer: `onSave`
// gets the trimmed name and whether to remember the voice, `onCancel` the cancel; the caller
// changes the transcript and closes the sheet. Each time it is shown, the field, the box and
// the focus start again from the voice.
class VoiceNamer final : public QWidget {
 public:
  static constexpr int kWidth = 300;

  VoiceNamer(Transcript::Voice voice, std::string label, bool isSaved, std::vector<std::string> offers,
             std::function<void(const std::string& name, bool remember)> onSave, std::function<void()> onCancel,
             QWidget* parent = nullptr);

  // The widgets, for the caller's keyboard handling and for tests.
  QLineEdit* field() const { return m_field; }
  QCheckBox* rememberBox() const { return m_remember; }
  ClickLabel* rememberLabel() const { return m_rememberLabel; }
  QLabel* consentNote() const { return m_consent; }
  QLabel* tooShortNote() const { return m_tooShort; }
  QPushButton* saveButton() const { return m_save; }
  QPushButton* cancelButton() const { return m_cancel; }
  QWidget* offerRow() const { return m_offers; }

  void save();
  // The caller's answers, when they need the sheet itself (to close it).
  void setHandlers(std::function<void(const std::string& name, bool remember)> onSave, std::function<void()> onCancel) {
    m_onSave = std::move(onSave);
    m_onCancel = std::move(onCancel);
  }
  QSize sizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void reset();
  void refresh();

  Transcript::Voice m_voice;
  bool m_isSaved;
  std::function<void(const std::string&, bool)> m_onSave;
  std::function<void()> m_onCancel;
  QLineEdit* m_field = nullptr;
  QWidget* m_offers = nullptr;
  QCheckBox* m_remember = nullptr;
  ClickLabel* m_rememberLabel = nullptr;
  QLabel* m_consent = nullptr;
  QLabel* m_tooShort = nullptr;
  QPushButton* m_save = nullptr;
  QPushButton* m_cancel = nullptr;
};

}  // namespace dorvu::ui
