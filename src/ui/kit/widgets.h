#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "ui/kit/motion.h"
#include "ui/kit/painted_items.h"
#include "ui/kit/theme.h"

class QVBoxLayout;
class QHBoxLayout;
class QAbstractScrollArea;
class QScrollArea;
class QVariantAnimation;
class QPainter;

// The kit's shared pieces as Qt widgets. Each takes its colours and fonts from the token table
// and redraws itself when the appearance changes.
namespace dorvu::ui {

// A text in one colour token and one font token.
class Label : public QLabel, public Themed {
 public:
  Label(const QString& text, AdaptiveColor color, FontToken font, QWidget* parent = nullptr);
  void setColor(AdaptiveColor color, double opacity = 1);
  void setTint(std::optional<Tint> tint);
  void setFontToken(FontToken font);
  void setTracking(double points);
  void applyTheme() override;
  // The margins stay through a change of style: a frame sets its contents margins anew then, and
  // drops them while the label is still smaller than them, as it is before its first layout.
  void setContentsMargins(int left, int top, int right, int bottom);
  void setContentsMargins(const QMargins& margins);

 protected:
  bool event(QEvent* event) override;

 private:
  std::optional<QMargins> m_margins;
  AdaptiveColor m_color;
  std::optional<Tint> m_tint;
  double m_opacity = 1;
  FontToken m_font;
  double m_tracking = 0;
};

// A one-line label that, when narrower than its text, draws it cut short with "…" rather than
// clipped mid-letter. text() and the accessible name stay whole; only the drawing is shortened.
class EllipsisLabel : public Label {
 public:
  using Label::Label;
  // What is drawn at the current width.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A title that assistive technology reads as a heading.
// A screen reader reads the widget as a heading, by its accessible name (a label's text when it
// has none).
void markAsHeading(QWidget* widget);
// A screen reader passes over the label's picture, or a widget that only paints a mark, unless it
// is given an accessible name: a symbol or a mark beside the words it goes with.
void markAsDecoration(QWidget* widget);
// A screen reader reads the widget as one text, its accessible name, and passes over the labels
// it is built from.
void markAsWholeText(QWidget* widget);
// A menu item's title as it stands: an "&" in it ("Privacy & Security", a mode called "Q&A") is
// shown, not taken for a keyboard mnemonic.
QString menuItemText(const std::string& title);

class HeadingLabel : public Label {
 public:
  HeadingLabel(const QString& text, AdaptiveColor color, FontToken font, QWidget* parent = nullptr);
};

// A symbol of the kit's vocabulary, in a colour token, in a frame of a given width.
class SymbolLabel : public QLabel, public Themed {
 public:
  SymbolLabel(std::string_view name, AdaptiveColor color, double pointSize, int frameWidth, QWidget* parent = nullptr);
  void setSymbol(std::string_view name);
  const std::string& symbol() const { return m_name; }
  void setColor(AdaptiveColor color);
  QColor color() const;
  void setTint(std::optional<Tint> tint);
  void applyTheme() override;

 private:
  std::string m_name;
  AdaptiveColor m_color;
  std::optional<Tint> m_tint;
  double m_size;
};

// A scroll area that lets its page's background through and shows a thin indicator in the ink
// colour instead of the style's wide bar.
// A QScrollArea's page is let through as well; call it after setWidget.
void makeQuietScrollArea(QAbstractScrollArea* area);
// Scrolls the nearest scroll area that holds `widget` until the widget is in sight.
void keepInView(QWidget* widget);

// A thin rule in the hairline colour, 1 point high unless told otherwise.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent = nullptr, double opacity = 1);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double m_opacity;
};

// A rounded rectangle filled with one colour token: plates and wells behind other views.
class FilledShape : public QWidget {
 public:
  FilledShape(AdaptiveColor color, double opacity, double radius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  AdaptiveColor m_color;
  double m_opacity;
  double m_radius;
};

// The plate behind cards, rows and tiles: surface fill (hover fill while hovered), an optional
// tint wash, and a 1-point ink border while the theme asks for increased contrast.
void paintSurface(QPainter& painter, const QRectF& rect, bool hovered, std::optional<QColor> tint);
// The large card behind the sidebar and the status panel, with its two soft shadows.
void paintSidebarCard(QPainter& painter, const QRectF& rect);

class Surface : public QWidget {
 public:
  explicit Surface(QWidget* parent = nullptr);
  void setTint(std::optional<AdaptiveColor> tint);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::optional<AdaptiveColor> m_tint;
};

// The filled accent button for the main action and the outlined quiet one for the others.
class KitButton : public QAbstractButton, public Themed {
 public:
  enum class Kind { Primary, Secondary };
  KitButton(const QString& title, Kind kind, bool compact, QWidget* parent = nullptr);
  Kind kind() const { return m_kind; }
  bool compact() const { return m_compact; }
  QSize sizeHint() const override;
  void applyTheme() override {
    updateGeometry();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Kind m_kind;
  bool m_compact;
};

// The red capsule of the buttons that stop a running recording: the title in white 13-point
// medium, 12 points each side and 5 above and below, on the alert colour, at 0.8 while held.
class RecordingStopButton : public QAbstractButton, public Themed {
 public:
  static constexpr int kPadX = 12, kPadY = 5;
  static constexpr double kPressedOpacity = 0.8;
  static constexpr AdaptiveColor kTitle{"FFFFFF", "FFFFFF"};
  explicit RecordingStopButton(const QString& title, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  void applyTheme() override;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A button drawn as its title on a capsule: the title's size with `padX` and `padY` around it, and
// the capsule's ends half circles of half the height at whatever height it is given, with the
// keyboard's ring.
QSize capsuleButtonSize(const QAbstractButton& button, int padX, int padY);
void paintCapsuleButton(QPainter& painter, const QAbstractButton& button, const QColor& fill);

// Shrinks a custom-drawn button to 97 % while it is held, unless motion is reduced.
double pressScale(bool pressed, bool reducesMotion);

// The press style of a custom-drawn button: follows its pressed state with the kit's press spring
// (0.2 s, critically damped) to the scale pressScale gives, which the button draws itself at;
// under reduced motion it stays at full size and nothing moves. Owned by the button.
class PressSpring : public QObject {
 public:
  explicit PressSpring(QAbstractButton* button);
  double scale() const { return m_scale; }
  QVariantAnimation* animation() const { return m_animation; }
  // Scales `painter` about the centre of `rect` by the current scale.
  void apply(QPainter& painter, const QRectF& rect) const;

 private:
  void follow(bool pressed);
  QAbstractButton* m_button;
  QVariantAnimation* m_animation;
  double m_scale = 1;
};

// The program's own icon (the application's window icon) in a rounded tile of `side` points.
class ProgramIcon : public QWidget {
 public:
  ProgramIcon(int side, double radius, QWidget* parent = nullptr);
  // Whether the program has an icon to show; where it has none, callers leave the tile out.
  static bool available();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double m_radius;
};

// The compact accent-filled button of a page's header: an optional symbol, then the title, in the
// canvas colour; it grows to its title and never cuts it.
class PaneActionButton : public QAbstractButton, public Themed {
 public:
  PaneActionButton(const QString& title, std::string_view symbol = {}, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  const std::string& symbol() const { return m_symbol; }
  void applyTheme() override {
    updateGeometry();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string m_symbol;
};

// The page title block: the serif title in the link colour and an optional subtitle, with an
// accessory at the right.
class PaneHero : public QWidget {
 public:
  PaneHero(const QString& title, const QString& subtitle, QWidget* accessory = nullptr, QWidget* parent = nullptr);
};

// The small upper-case caption above titles and groups.
Label* eyebrow(const QString& text, AdaptiveColor color, QWidget* parent = nullptr);

// A section's title (and note) with an accessory at the right end, standing on the title's first
// baseline.
class SectionHeader : public QWidget {
 public:
  SectionHeader(const QString& title, const QString& note, QWidget* accessory = nullptr, QWidget* parent = nullptr);

 protected:
  bool event(QEvent* event) override;

 private:
  void alignBaselines();
  QWidget* m_title = nullptr;
  QWidget* m_accessory = nullptr;
  QVBoxLayout* m_text = nullptr;
  QVBoxLayout* m_accessoryColumn = nullptr;
};

class PaneEmptyState : public QWidget {
 public:
  PaneEmptyState(std::string_view symbol, const QString& title, const QString& message, const QString& actionTitle = {},
                 std::function<void()> action = {}, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

class TabStrip;

// The frame of every page: a header with title, subtitle and trailing controls, an optional tab
// strip, and a body in a centred reading column that may scroll.
class Pane : public QWidget {
 public:
  struct Options {
    QString title;
    QString subtitle;
    int width = 728;
    bool scrolls = true;
    bool padded = true;
  };
  Pane(Options options, QWidget* parent = nullptr);
  ~Pane() override;
  void addContent(QWidget* widget);
  // Content that takes the height left over (a list that scrolls on its own); the column then
  // fills the page instead of standing at its top.
  void addFillingContent(QWidget* widget);
  void addTrailing(QWidget* widget);
  void setTabStrip(QWidget* strip);
  // One action per tab, in the tabs' order: the tab's key (`addTabShortcut` of its position) runs
  // it while the page is shown and not behind a modal. `strip`, or else the header's tab strip,
  // names the keys in its tooltips.
  void setTabShortcuts(const std::vector<std::function<void()>>& actions, TabStrip* strip = nullptr);
  // The tab at `position` is chosen: `change` puts its content into the body, which slides in
  // (changeTab). The strip given to setTabStrip tells the first position.
  void showTab(int position, const std::function<void()>& change);
  QWidget* header() const { return m_header; }
  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void relayout();
  // A centred column does not get the height its wrapping texts and grids need at its width
  // from the box layout; it is told that height as its minimum.
  void fitColumnHeight();
  Options m_options;
  QWidget* m_header = nullptr;
  QHBoxLayout* m_trailing = nullptr;
  QVBoxLayout* m_headerLayout = nullptr;
  QWidget* m_column = nullptr;
  QVBoxLayout* m_columnLayout = nullptr;
  QScrollArea* m_scroll = nullptr;
  QMetaObject::Connection m_focusWatch;
  QWidget* m_body = nullptr;
  // The header's tab strip, when it has one.
  QWidget* m_tabStrip = nullptr;
  PageCourse m_tabCourse;
  bool m_filled = false;  // a filling item took the trailing stretch's place
};

// Swaps pages with the kit's page change: the new page slides in from the side it comes from
// and fades up while the old one drifts away and fades out; pages swap at once under reduced
// motion.
class PageStack : public QWidget {
 public:
  PageStack(PageAxis axis, QWidget* parent = nullptr);
  void show(QWidget* page, std::optional<int> position);
  QWidget* current() const { return m_current; }
  PageDirection lastDirection() const { return m_course.direction; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  PageAxis m_axis;
  PageCourse m_course;
  QPointer<QWidget> m_current;
  QPointer<QWidget> m_leaving;
  QPointer<QVariantAnimation> m_animation;
};

// A tab of a page changes: `change` replaces what `area` shows, and the new content slides in
// from the side the tabs' order gives (`course` remembers where they stood) while a picture of the
// old one drifts the other way and fades. At once the first time, for the same tab, under reduced
// motion and while `area` is not shown. Clicks reach the new content throughout.
void changeTab(QWidget* area, PageCourse& course, int position, const std::function<void()>& change);

// The segmented tab strip: one selected segment on an accent fill over a track. A screen reader
// finds each segment as a button that says whether it is chosen; a strip with an accessible name
// is a tab list with that name and the chosen title as its value. Each segment is a stop of the
// Tab key, as a row of buttons would be, and Space or Return chooses the one the ring is on.
class TabStrip : public QWidget, public Themed, public PaintedItems {
 public:
  TabStrip(QStringList titles, int selected, std::function<void(int)> onSelect, QWidget* parent = nullptr);
  int selected() const { return m_selected; }
  void setSelected(int index);
  // New titles for the same tabs (counts that changed).
  void setTitles(QStringList titles);
  const QStringList& titles() const { return m_titles; }
  // The first `count` tabs have keys (`tabShortcut` of their position), named in their tooltips.
  void setKeyedTabs(int count);
  // What the tab's tooltip says: its title, and its key when it has one ("Statistics (Alt + 2)").
  QString toolTipOf(int index) const;
  QSize sizeHint() const override;
  void applyTheme() override { update(); }

  int paintedItemCount() const override { return int(m_titles.size()); }
  Item paintedItem(int index) const override;
  void pressPaintedItem(int index) override { choose(index); }
  QAccessible::Role paintedItemsRole() const override;
  QString paintedItemsValue() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  bool focusNextPrevChild(bool next) override;

 private:
  QRectF segment(int index) const;
  // A segment picked by a click or a screen reader: the chosen one again changes nothing.
  void choose(int index);
  QStringList m_titles;
  int m_selected;
  int m_previous = -1;    // the segment the selection left, while its change runs
  double m_progress = 1;  // how far the change has come, 1 when done
  QVariantAnimation* m_change = nullptr;
  std::function<void(int)> m_onSelect;
  int m_keyedTabs = 0;
  int m_keyboardSegment = 0;  // the segment the focus ring is on while the strip has the focus
};

// A shortcut drawn as key caps: an optional lead word, then one cap per key with "+" between.
class KeyCaps : public QWidget, public Themed {
 public:
  enum class Size { Small, Regular };
  KeyCaps(const QString& spelledOut, Size size = Size::Small, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  void applyTheme() override { update(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int layoutWidth(QPainter* painter) const;
  QString m_text;
  Size m_size;
};

// A sentence that mentions a shortcut, with the shortcut drawn as key caps; the plain sentence
// when the caps do not fit on one line.
class ShortcutSentence : public QWidget {
 public:
  ShortcutSentence(const QString& text, const std::optional<QString>& shortcut, AdaptiveColor color, FontToken font,
                   KeyCaps::Size capSize, Qt::Alignment alignment = Qt::AlignLeft, QWidget* parent = nullptr);
  bool showsCaps() const;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QWidget* m_caps = nullptr;
  QWidget* m_plain = nullptr;
};

// Whether the keyboard is in use: on with a navigation key (Tab, arrows), off with any mouse
// button or a window becoming active. Focus rings show only while it is on. It watches the
// application's events without changing any.
class KeyboardNavigation : public QObject {
 public:
  static KeyboardNavigation& shared();
  bool active() const { return m_active; }
  void setActive(bool active);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  KeyboardNavigation();
  bool m_active = false;
};

// The track of a switch that is off: a quiet grey that still stands out from the card it sits on,
// edged with a hairline.
void paintOffSwitchTrack(QPainter& painter, const QRectF& track);

// The keyboard's place on a control that draws its own face: a 2-point ring in the highlight
// colour just inside `shape`, painted only while `widget` has the focus and the keyboard is in use.
void paintKeyboardFocus(QPainter& painter, const QWidget& widget, const QRectF& shape, double radius);
// The same ring just inside the whole widget, for a control whose children draw its face; called
// from its paint event.
void paintKeyboardFocus(QWidget& widget, double radius);
// The same ring over a control the style draws (a style sheet's borderless button), painted
// once the control has drawn itself. Calling it again changes nothing.
void drawKeyboardFocusOver(QWidget* control, double radius);

// The card shown over dimmed content; a click outside it or Escape calls onDismiss. The dimming
// fades in and out over 0.15 s; the card fades and grows from 97 % with the modal spring, or
// only fades, over 0.15 s, under reduced motion. It never hides itself on a dismissal: the caller
// does, with present(false) or dismissAndDelete().
class ModalBackdrop : public QWidget {
 public:
  // It covers the whole of `parent` and follows its size.
  ModalBackdrop(QWidget* card, std::function<void()> onDismiss, QWidget* parent);
  void present(bool shown);
  // Takes the card and the dimming away as present(false) does, then deletes the backdrop.
  void dismissAndDelete();
  bool presented() const { return m_presented; }
  // Where the transitions stand: the dimming's share (0 to 1), the card's opacity and scale.
  double dimming() const { return m_dim; }
  double cardOpacity() const { return m_cardProgress; }
  double cardScale() const;
  QVariantAnimation* dimFade() const { return m_dimFade; }
  QVariantAnimation* cardMotion() const { return m_cardMotion; }
  // True once both transitions have ended.
  bool settled() const;
  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void animate(bool shown);
  void finishLeaving();
  QWidget* m_card;
  std::function<void()> m_onDismiss;
  QVariantAnimation* m_dimFade = nullptr;
  QVariantAnimation* m_cardMotion = nullptr;
  QPixmap m_picture;  // the card while it moves
  double m_dim = 0;
  double m_cardProgress = 0;
  bool m_presented = false;
  bool m_scales = true;
  bool m_deleteWhenGone = false;
};

}  // namespace dorvu::ui
