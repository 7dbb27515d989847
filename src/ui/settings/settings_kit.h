#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/settings/settings_model.h"

class QVBoxLayout;
class QHBoxLayout;

// The settings pages' row kit: titled cards of rows, rows with a subtitle and a control, switch
// rows that an organisation can lock, shortcut rows with their key chip, and the page frame.
namespace dorvu::ui {

// An on/off switch in the green accent; dimmed and inert while disabled.
class SettingSwitch : public QAbstractButton, public Themed {
 public:
  explicit SettingSwitch(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  void applyTheme() override { update(); }

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A card with an optional heading above it; rows added inside get 10 points above and below.
class SettingSectionBox : public QWidget {
 public:
  explicit SettingSectionBox(const std::optional<QString>& title, QWidget* parent = nullptr);
  void addRow(QWidget* row);
  void addDivider();
  // A note under a row, in the small secondary text.
  Label* addNote(const QString& text, int spaceBelow = Space::m);
  QWidget* card() const { return m_card; }

 private:
  QWidget* m_card = nullptr;
  QVBoxLayout* m_rows = nullptr;
};

// Title in body emphasis, an optional wrapping subtitle under it, and a control at the trailing
// edge.
class SettingRowWidget : public QWidget {
 public:
  SettingRowWidget(const QString& title, const std::optional<QString>& subtitle, QWidget* control,
                   QWidget* parent = nullptr);
  void setSubtitle(const std::optional<std::string>& subtitle);
  QString subtitleText() const;
  QWidget* control() const { return m_control; }

 private:
  Label* m_subtitle = nullptr;
  QWidget* m_control = nullptr;
};

// A label in a 150-point column, then the content.
class SettingsLabelRow : public QWidget {
 public:
  SettingsLabelRow(const QString& label, QWidget* content, QWidget* parent = nullptr);
};

// A switch row (or a checkbox row, for a setting that only qualifies the one above it): the stored
// value is written before `changed` runs; a locked row shows the organisation note and cannot be
// flipped.
class SettingToggleRow : public SettingRowWidget {
 public:
  enum class Control { Switch, Checkbox };
  SettingToggleRow(const QString& title, std::optional<std::string> subtitle, bool isOn, bool locked,
                   std::function<void(bool)> changed, Control control = Control::Switch, QWidget* parent = nullptr);
  void set(bool isOn, bool locked);
  void setBaseSubtitle(std::optional<std::string> subtitle);
  bool isOn() const;
  bool locked() const { return m_locked; }
  QAbstractButton* toggle() const { return m_switch; }

 private:
  QAbstractButton* m_switch = nullptr;
  std::optional<std::string> m_subtitle;
  bool m_locked = false;
};

// A shortcut: its label, the key chip ("Off" while off), a Change button and a switch. The
// switch only reports a flick; `show` puts it back where the stored state says.
class ShortcutRowWidget : public QWidget {
 public:
  ShortcutRowWidget(std::function<void()> change, std::function<void(bool)> setOn, QWidget* parent = nullptr);
  void show(const ShortcutRowContent& content);
  QString chipText() const;
  QAbstractButton* changeButton() const { return m_change; }
  SettingSwitch* toggle() const { return m_switch; }

 private:
  Label* m_label = nullptr;
  Label* m_chip = nullptr;
  QWidget* m_chipFrame = nullptr;
  KitButton* m_change = nullptr;
  SettingSwitch* m_switch = nullptr;
  std::function<void(bool)> m_setOn;
};

// The page frame every settings pane shares: the title, then a column of sections 24 apart, at
// most 728 wide and centred, that scrolls.
class SettingsPage : public QWidget {
 public:
  SettingsPage(const std::optional<QString>& title, QWidget* parent = nullptr);
  void add(QWidget* item);
  Label* addFootnote(const QString& text);

 private:
  Pane* m_pane = nullptr;
};

// The footnote and note style of the panes.
Label* settingsNote(const QString& text, QWidget* parent = nullptr);

}  // namespace dorvu::ui
