#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/history_entry.h"
#include "ui/home/home_overview.h"
#include "ui/home/locale_text.h"
#include "ui/kit/theme.h"

class QMenu;
class QVariantAnimation;

// The cards and small controls of the Home page's overview.
namespace dorvu::ui {

class HistoryRow;
class PressSpring;

// The round red invitation to dictate. While told to pulse (and motion is not reduced), a thin
// ring grows from under the disc to 1.85 times its size and fades, every 1.4 s.
class RecordInviteButton : public QAbstractButton {
 public:
  RecordInviteButton(bool pulsing, int diameter, const QString& tooltip, QWidget* parent = nullptr);
  bool pulsing() const;  // the ring runs right now
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void restartPulse();
  bool m_wanted;
  int m_diameter;
  double m_phase = 0;  // 0 to 1 through one cycle
  QVariantAnimation* m_pulse = nullptr;
  PressSpring* m_press = nullptr;
};

// A pull-down menu drawn as a small tinted pill: fill at 14 %, outline at 38 % of the tint. The
// text keeps its own colour.
class MenuChip : public QAbstractButton {
 public:
  MenuChip(const QString& text, Tint tint, AdaptiveColor ink, QWidget* parent = nullptr);
  void setMenuBuilder(std::function<void(QMenu&)> build) { m_build = std::move(build); }
  // The label in a colour of data (the mode's own) in place of the ink token.
  void setInkTint(Tint tint) {
    m_inkTint = tint;
    update();
  }
  // The label's colour as drawn (at rest).
  QColor inkColor() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void openMenu();
  Tint m_tint;
  std::optional<Tint> m_inkTint;
  AdaptiveColor m_ink;
  std::function<void(QMenu&)> m_build;
};

// The one-line notice that an update is ready, with "Install Update" and a way to hide it until
// the next version.
class UpdateHomeLine : public QWidget {
 public:
  UpdateHomeLine(const std::string& version, const std::optional<std::string>& teaser, std::function<void()> install,
                 std::function<void()> dismiss, QWidget* parent = nullptr);
};

// The five things worth trying once, with the next one open.
class GetStartedCard : public QWidget {
 public:
  struct Services {
    std::function<void(GetStartedStep)> run;
    std::function<void()> hide;
  };
  // Without a typing speed test in this build the speed-test step shows no button.
  GetStartedCard(const GetStartedProgress& progress, const Shortcut& recordShortcut, bool holdFnEnabled,
                 const std::string& recordShortcutText, Services services, bool speedTestAvailable,
                 QWidget* parent = nullptr, const std::vector<std::string>& notePhrases = {});

 protected:
  void paintEvent(QPaintEvent*) override;
};

// "Your numbers": a fold over the statistics overview; the chevron points down while open.
class HomeNumbers : public QWidget {
 public:
  // wasFolded: the fold the block built before this one showed; the chevron turns from there.
  HomeNumbers(QWidget* overview, bool folded, std::function<void(bool folded)> setFolded,
              std::optional<bool> wasFolded = std::nullopt, QWidget* parent = nullptr);
};

// The last five dictations with "Paste Last Again" and the way to the whole history.
class RecentDictationsCard : public QWidget {
 public:
  struct Services {
    std::function<void()> pasteAgain;
    std::function<void()> seeAll;  // empty: no link
    std::function<HistoryRow*(const HistoryEntry&, bool expanded, bool hovered, QWidget* parent)> makeRow;
  };
  RecentDictationsCard(const std::vector<HistoryEntry>& entries, Services services, QWidget* parent = nullptr);
  // The open and the pointed-at row, kept by the page across rebuilds.
  std::optional<std::string> expandedID;
  std::optional<std::string> hoveredID;
  void rebuild();
  std::vector<HistoryRow*> rows() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<HistoryEntry> m_entries;
  Services m_services;
  QWidget* m_rows = nullptr;
};

// The QR code of a text (error correction level M), one pixel a module times `scale`, black on
// white; empty when it could not be made.
QImage qrCodeImage(const std::string& text, int scale);

// The card that points to the phone app: the code, the texts, a link and a close button.
class PhoneHomeCard : public QWidget {
 public:
  PhoneHomeCard(const std::string& storeURL, std::function<void()> openStore, std::function<void()> dismiss,
                QWidget* parent = nullptr);
  bool showsCode() const { return m_showsCode; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool m_showsCode = false;
};

}  // namespace dorvu::ui
