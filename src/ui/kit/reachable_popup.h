#pragma once

#include <QPointer>
#include <QWidget>

namespace dorvu::ui {

// A panel that behaves as a pop-up but is an ordinary tool window, so that the accessibility
// tree lists it (the toolkit leaves pop-up windows out of it) and a screen reader can walk
// its controls. It stays on top, takes the keyboard as it shows, and closes on a press outside
// it, on Escape and when the program stops being the active one; the focus goes back to where
// it was.
class ReachablePopup : public QWidget {
 public:
  explicit ReachablePopup(QWidget* parent = nullptr, Qt::WindowFlags extra = {});
  ~ReachablePopup() override;

  // A panel that outlives the program losing activation (another window taking the focus for a
  // moment) turns this off.
  void setClosesOnDeactivation(bool closes) { m_closesOnDeactivation = closes; }
  // A panel still drawn while it fades out no longer answers presses elsewhere.
  void letGo();
  bool lettingGo() const { return m_lettingGo; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // A press outside, given its global point; true when it closed the panel. The default
  // closes it.
  virtual bool pressedOutside(QPoint globalPos, Qt::MouseButton button);

 private:
  QPointer<QWidget> m_focusBefore;
  QMetaObject::Connection m_activationWatch;
  bool m_closesOnDeactivation = true;
  bool m_watching = false;
  bool m_lettingGo = false;
};

}  // namespace dorvu::ui
