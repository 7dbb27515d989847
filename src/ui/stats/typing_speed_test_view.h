#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "ui/stats/typing_speed_test.h"

class QLabel;
class QLineEdit;
class QTimer;

namespace dorvu::ui {

class KitButton;
class Surface;

// The typing speed test as a sheet over the window: the sentence, the field, the running time,
// and once done the speed against the average typist. Closing it in any way stops the timer.
class TypingSpeedTestView final : public QDialog {
 public:
  TypingSpeedTestView(TypingSpeedTest::Services services, InterfaceLocale locale, QWidget* parent = nullptr);
  ~TypingSpeedTestView() override;

  const TypingSpeedTest& test() const { return m_test; }
  QLineEdit* field() const { return m_field; }
  QLabel* sentenceLabel() const { return m_sentence; }
  QLabel* resultLabel() const { return m_result; }
  QLabel* errorLabel() const { return m_error; }
  QLabel* elapsedLabel() const { return m_elapsed; }
  KitButton* retakeButton() const { return m_retake; }
  KitButton* doneButton() const { return m_done; }
  KitButton* cancelButton() const { return m_cancel; }

 protected:
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void typed(const QString& text);
  void redraw();
  TypingSpeedTest m_test;
  InterfaceLocale m_locale;
  QTimer* m_timer = nullptr;
  QWidget* m_attempt = nullptr;
  Surface* m_resultCard = nullptr;
  QLabel* m_sentence = nullptr;
  QLineEdit* m_field = nullptr;
  QLabel* m_error = nullptr;
  QLabel* m_elapsed = nullptr;
  QLabel* m_result = nullptr;
  QLabel* m_comparison = nullptr;
  KitButton* m_cancel = nullptr;
  KitButton* m_retake = nullptr;
  KitButton* m_done = nullptr;
};

}  // namespace dorvu::ui
