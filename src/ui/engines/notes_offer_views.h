#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ui/engines/notes_offer_model.h"

class QTimer;
class QVBoxLayout;

namespace dorvu::ui {

class Label;
class ScanRow;

// The machine scan as a heading, four rows and a privacy note. The rows appear one by one while
// the view is on screen, unless it is still or the desktop reduces motion; leaving the screen
// ends the reveal at once.
class HardwareScanView : public QWidget {
 public:
  HardwareScanView(engines::HardwareScan scan, bool still, QWidget* parent = nullptr);
  // The rows' labels stand in a column this wide, in the body font; a longer one is cut.
  static constexpr int kLabelColumn = 104;
  int shown() const { return m_shown; }
  bool finished() const { return m_finished; }
  // How opaque row i and the note are drawn now.
  double rowOpacity(std::size_t i) const;
  double noteOpacity() const { return m_noteOpacity; }

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void apply(int shown, bool finished, bool animated);
  void next();

  engines::HardwareScan m_scan;
  bool m_still;
  int m_shown = 0;
  bool m_finished = false;
  Label* m_heading = nullptr;
  std::vector<ScanRow*> m_rows;
  Label* m_note = nullptr;
  double m_noteOpacity = 1;
  std::vector<RevealStep> m_steps;
  std::size_t m_step = 0;
  QTimer* m_timer = nullptr;
};

// The benefits of a model on this machine and its cost on disk.
class WhyLocalModelView : public QWidget {
 public:
  WhyLocalModelView(double sizeGB, bool compact, QWidget* parent = nullptr);
};

// What the card and the offer act on; the store's own operations by default.
struct NotesModelActions {
  std::function<void(const engines::LocalModel&)> download;
  std::function<void()> cancel;
  std::function<void(const engines::LocalModel&)> showInFiles;
  // The hand route: the model's file taken from the folder, and the folder opened to put it there.
  std::function<void(const engines::LocalModel&)> usePlacedFile;
  std::function<void()> openFolder;
  // Whether llama-server, which writes the notes with the model, is on this computer; absent: it is.
  std::function<bool()> serverFound;
};

// Offers the recommended notes model and follows the store's download. It reads the store on a
// short timer: the download runs on a thread of its own and only ever changes plain values.
class NotesModelCard : public QWidget {
 public:
  NotesModelCard(engines::HardwareScan scan, engines::LocalModelStore& store, std::function<void()> onLater,
                 bool inGuide, NotesModelActions actions = {}, QWidget* parent = nullptr);
  const NotesCardContent& content() const { return m_content; }
  // Reads the store again and rebuilds when anything shown changed.
  void refresh();

 private:
  void rebuild();
  QWidget* statusArea();
  QWidget* otherOptions();

  engines::HardwareScan m_scan;
  engines::LocalModelStore& m_store;
  std::function<void()> m_onLater;
  bool m_inGuide;
  NotesModelActions m_actions;
  bool m_showOthers = false;
  NotesCardContent m_content;
  bool m_built = false;
  QVBoxLayout* m_layout = nullptr;
  QTimer* m_timer = nullptr;
};

// A one-line offer of the notes model with a button to the AI page's Notes tab.
class NotesModelOffer : public QWidget {
 public:
  NotesModelOffer(engines::LocalModelStore& store, std::function<void()> openNotesTab, QWidget* parent = nullptr);
  void refresh();

 private:
  engines::LocalModelStore& m_store;
  std::function<void()> m_openNotesTab;
  Label* m_body = nullptr;
  QWidget* m_button = nullptr;
  NotesOfferContent m_content;
};

}  // namespace dorvu::ui
