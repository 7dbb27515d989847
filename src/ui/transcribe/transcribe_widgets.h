#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <vector>

#include "ui/kit/layout_clearing.h"
#include "ui/kit/theme.h"
#include "ui/transcribe/menu_entry.h"

class QLayout;
class QMenu;
class QMimeData;
class QProgressBar;

// Small views of the Transcribe page: menus made from plain entries, the progress row, the file
// intake card, and the files a drop carries.
namespace dorvu::ui {

class FlatButton;
class Label;

// Fills `menu` with the entries; each action runs its entry's action when chosen.
void fillMenu(QMenu* menu, const std::vector<MenuEntry>& entries);

// The local files a drop carries, in their order; other items are left out.
std::vector<std::filesystem::path> droppedFiles(const QMimeData* data);
bool carriesFiles(const QMimeData* data);

// The slim row under the page while the queue works: a bar, a status line and Stop.
class ProgressRowView final : public QWidget, public Themed {
 public:
  explicit ProgressRowView(QWidget* parent = nullptr);
  // `stoppable`: a job is current, so Stop shows.
  void show(double fraction, const QString& status, bool stoppable);
  std::function<void()> onStop;
  QProgressBar* bar() const { return m_bar; }
  Label* status() const { return m_status; }
  FlatButton* stop() const { return m_stop; }
  void applyTheme() override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QProgressBar* m_bar = nullptr;
  Label* m_status = nullptr;
  FlatButton* m_stop = nullptr;
};

// A borderless menu button: its label, and the menu made afresh from `entries` each time.
class MenuButton final : public QAbstractButton, public Themed {
 public:
  MenuButton(const QString& text, AdaptiveColor color, FontToken font, std::function<std::vector<MenuEntry>()> entries,
             QWidget* parent = nullptr);
  void setText2(const QString& text, std::optional<AdaptiveColor> color = std::nullopt);
  // Opens the menu below the button (tests call it to reach the entries).
  QMenu* openMenu();
  QMenu* lastMenu() const { return m_menu; }
  QSize sizeHint() const override;
  void applyTheme() override { update(); }
  // A chevron after the label.
  void setChevron(bool chevron) {
    m_chevron = chevron;
    updateGeometry();
  }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString m_label;
  AdaptiveColor m_color;
  FontToken m_font;
  bool m_chevron = false;
  std::function<std::vector<MenuEntry>()> m_entries;
  QMenu* m_menu = nullptr;
};

}  // namespace dorvu::ui
