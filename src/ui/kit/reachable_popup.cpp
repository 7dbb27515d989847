#include "ui/kit/reachable_popup.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

namespace dorvu::ui {

ReachablePopup::ReachablePopup(QWidget* parent, Qt::WindowFlags extra)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | extra) {
  m_activationWatch =
      connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (m_closesOnDeactivation && isVisible() && state != Qt::ApplicationActive) {
          close();
        }
      });
}

// The program may stop being the active one as the panel's controls go with the widget below:
// by then this panel is only a widget.
ReachablePopup::~ReachablePopup() { disconnect(m_activationWatch); }

bool ReachablePopup::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && !m_lettingGo) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != this) {
      auto* press = static_cast<QMouseEvent*>(event);
      // The press goes on to what it landed on, except on the control that opened the panel:
      // as with a pop-up, pressing it again closes the panel rather than opening it anew.
      const bool onOpener = parentWidget() && (widget == parentWidget() || parentWidget()->isAncestorOf(widget));
      if (pressedOutside(press->globalPosition().toPoint(), press->button()) && onOpener) {
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ReachablePopup::letGo() {
  m_lettingGo = true;
  if (m_watching) {
    qApp->removeEventFilter(this);
    m_watching = false;
  }
}

bool ReachablePopup::pressedOutside(QPoint, Qt::MouseButton) {
  close();
  return true;
}

void ReachablePopup::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!m_watching) {
    m_focusBefore = QApplication::focusWidget();
    // The opener's window may not be the active one (a tray click, a window still mapping):
    // its own focus is where to come back to.
    if (!m_focusBefore && parentWidget()) {
      m_focusBefore = parentWidget()->window()->focusWidget();
    }
    qApp->installEventFilter(this);
    m_watching = true;
  }
  raise();
  activateWindow();
  if (!focusWidget()) {
    focusNextChild();
  }
}

void ReachablePopup::hideEvent(QHideEvent* event) {
  if (m_watching) {
    qApp->removeEventFilter(this);
    m_watching = false;
    if (m_focusBefore && m_focusBefore->window() != this) {
      m_focusBefore->activateWindow();
      m_focusBefore->setFocus(Qt::PopupFocusReason);
    }
  }
  QWidget::hideEvent(event);
}

void ReachablePopup::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace dorvu::ui
