#pragma once

#include <QWidget>
#include <functional>

class QAbstractButton;

namespace dorvu::ui {

class NavigationState;

// The home page's one-line tip that Meetings and Subtitles have pages of their own and Notes is
// called To-Do. Either button closes it for good; "Show Subtitles" also opens that page.
class SettingsMovedCard : public QWidget {
 public:
  SettingsMovedCard(NavigationState* nav, std::function<void()> onDismiss, QWidget* parent = nullptr);
  QAbstractButton* showSubtitles() const { return m_show; }
  QAbstractButton* close() const { return m_close; }

 private:
  void dismiss();
  NavigationState* m_nav;
  std::function<void()> m_dismiss;
  QAbstractButton* m_show = nullptr;
  QAbstractButton* m_close = nullptr;
};

}  // namespace dorvu::ui
