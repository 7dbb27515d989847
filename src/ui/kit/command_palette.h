#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/palette_items.h"

class QLineEdit;
class QScrollArea;

// The command palette: a search panel in the upper middle of the screen from which the user
// picks a mode, an action, a voice action, a dictionary entry, a note or a recent dictation.
namespace dorvu::ui {

// The palette's selection over the filtered list: a query change puts it back on the first row;
// Up and Down wrap.
class PaletteSelection {
 public:
  void setItems(const std::vector<PaletteItem>* items) {
    m_items = items;
    setQuery({});
  }
  void setQuery(std::string query);
  const std::string& query() const { return m_query; }
  const std::vector<size_t>& filtered() const { return m_filtered; }
  size_t selected() const { return m_selected; }
  void moveUp();
  void moveDown();
  // The item Return chooses, or none for an empty list.
  const PaletteItem* current() const;

 private:
  const std::vector<PaletteItem>* m_items = nullptr;
  std::string m_query;
  std::vector<size_t> m_filtered;
  size_t m_selected = 0;
};

// The count under the list: "1 result", "17 results".
std::string resultCount(size_t count);

// Where the palette opens on a screen's available area: 560 by 420, centred across, its lower
// edge a tenth of the height above the middle.
QRect commandPaletteFrame(QRect available);

// The line logged when the palette opens: its frame's origin and size, each with a decimal point.
std::string commandPaletteShownLine(QRect frame);

class CommandPaletteController {
 public:
  // A focus loss this soon after opening is the showing itself and leaves the palette open.
  static constexpr std::chrono::milliseconds kFocusLossGrace{250};

  CommandPaletteController();
  ~CommandPaletteController();

  // Called with the chosen item; a dictionary entry reaches onAction as "dictionary".
  std::function<void(const PaletteItem&)> onMode, onCustomMode, onHistory, onNote, onVoiceAction;
  std::function<void(const std::string& actionId)> onAction;

  void show(const PaletteSources& sources);
  void close();
  void perform(const PaletteItem& item);
  bool isOpen() const { return m_window != nullptr; }
  // The list built at the last opening, in its order.
  const std::vector<PaletteItem>& items() const { return m_items; }
  QWidget* window() const { return m_window; }
  PaletteSelection& selection() { return m_selection; }

 private:
  void rebuildList();
  std::vector<PaletteItem> m_items;
  PaletteSelection m_selection;
  QPointer<QWidget> m_window;
  QLineEdit* m_field = nullptr;
  QWidget* m_clear = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_count = nullptr;
  std::optional<std::chrono::steady_clock::time_point> m_openedAt;
};

}  // namespace dorvu::ui
