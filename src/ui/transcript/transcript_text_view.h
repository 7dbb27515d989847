#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "storage/transcript.h"
#include "ui/kit/editing_commands.h"
#include "ui/kit/theme.h"
#include "ui/transcript/transcript_document.h"

class QMenu;
class QTextLayout;
class QVariantAnimation;

namespace dorvu::ui {

class DocumentTextView;

// One settled transcript as a single readable text: times, speaker plates, links that play, name
// speakers and fix unsure words, selection and copy, a context menu, hover, highlight plates and
// small views placed in the text ("accessories"). It lays the text out where it is looked at and
// the rest in idle time, so a long transcript opens at once. It draws what `apply` gives and
// reports what the user does through `Actions`; it changes no record itself.
class TranscriptTextView final : public QScrollArea, public Themed {
 public:
  struct Highlights {
    std::optional<Uuid> active;        // the paragraph being heard
    std::unordered_set<Uuid> matches;  // search hits
    std::optional<Uuid> current;       // the search hit the user is on
    std::optional<Uuid> flash;         // flashed briefly
    bool operator==(const Highlights&) const = default;
  };

  struct ScrollRequest {
    Uuid id;  // a paragraph or a note
    int serial = 0;
    bool operator==(const ScrollRequest&) const = default;
  };

  enum class Place { BelowText, BelowSpeaker, Trailing };

  // A view placed in the text for a paragraph or note. `make` builds it once per host key (id,
  // place and key), `update` brings it to the latest value on every pass.
  struct Accessory {
    Place place = Place::BelowText;
    std::string key;
    std::function<QWidget*()> make;
    std::function<void(QWidget*)> update;
  };

  struct Actions {
    std::function<void(double seconds)> play;
    std::function<void(std::optional<Uuid>)> hover;
    std::function<void(const Uuid&)> edit;
    // Content of the popover at a speaker name (nothing: no popover); `close` closes it.
    std::function<QWidget*(const Uuid& paragraph, std::function<void()> close)> speakerPopover;
    // Content of the popover that translates a selection; absent: no translation offered.
    std::function<QWidget*(const std::string& text)> translate;
    std::function<QWidget*(const Uuid& paragraph, int64_t word, std::function<void()> close)> word;
    // A click on the text started playback (the Transcribe page's guide counts it).
    std::function<void()> played;
  };

  struct Input {
    // Shared, so that an unchanged transcript is recognised without comparing its words.
    std::shared_ptr<const Transcript> transcript = std::make_shared<const Transcript>();
    Highlights highlights;
    std::optional<ScrollRequest> scroll;
    std::map<Uuid, std::vector<Accessory>> accessories;
    std::function<Tint(const Transcript::Paragraph&)> speakerColor;
    bool canPlay = false;
    bool canEdit = false;
    Actions actions;
  };

  // What a layout entry's line carries as a link.
  struct Link {
    enum class Kind { Play, Speaker, Word };
    Kind kind;
    TextRange range;
    Uuid id;
    int64_t word = 0;
    std::string url() const;  // "dorvu-doc://play/<ID>", ".../speaker/<ID>", ".../word/<n>/<ID>"
  };

  explicit TranscriptTextView(QWidget* parent = nullptr);
  ~TranscriptTextView() override;

  // The update cycle: rebuilds the text only when what it was built from changed.
  void apply(const Input& input);
  const Input& input() const { return m_input; }
  const TranscriptDocument::Layout& document() const { return m_doc; }
  DocumentTextView* textView() const { return m_text; }

  // Geometry in text-view coordinates (the document widget's own).
  std::optional<QRectF> rect(TextRange range);
  std::optional<QRectF> entryRect(const TranscriptDocument::Entry& entry);
  std::optional<size_t> entryIndex(QPointF point);

  TextRange selectedRange() const;
  void setSelectedRange(TextRange range);

  // The commands behind the copy key and the context menu.
  void copyPlain();
  void copyWithTimes();
  QMenu* menu(QPointF point);
  std::optional<size_t> menuEntry() const { return m_menuEntry; }
  void playFromMenu();
  void editFromMenu();
  void translateFromMenu();

  // Link handling: true when the link was one of the transcript's own.
  bool clickedOnLink(const std::string& url, int characterIndex);
  void play(const Uuid& id);
  void clicked(QPointF point);
  void hover(std::optional<QPointF> point);
  std::optional<Uuid> hovered() const { return m_hovered; }
  const std::vector<std::pair<Uuid, QColor>>& plates() const { return m_plates; }
  const std::map<int, double>& room() const { return m_room; }
  QWidget* host(const std::string& hostKey) const;
  QWidget* popover() const { return m_popover; }
  bool hasPendingPlay() const;
  void cancelPendingPlay();
  // The links of an entry, made with its layout.
  std::vector<Link> links(size_t entry);

  // Lays out every line now (tests and measurements; the view does it in idle time itself).
  void layoutAll();
  size_t laidOutCount() const;
  // The pieces a line's text is laid out in, by their first characters.
  static constexpr int kMaxPieceLength = 8192;
  static std::vector<int> pieceStarts(const QString& text);

  void applyTheme() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  friend class DocumentTextView;
  struct Box;
  struct Piece;
  struct Source;

  void rebuild();
  void applyHighlights(const Highlights& h);
  void placeAccessories();
  void scrollTo(const ScrollRequest& r);
  void fitWidth();

  // Layout of entries, lazily.
  Box& box(size_t i);
  void ensureLaidOut(size_t i);
  void layOut(size_t i);
  void invalidateLayouts();
  void updatePositions();
  double spacingBefore(size_t i) const;
  double spacingAfter(size_t i) const;
  double topOf(size_t i);
  double bottomOf(size_t i);  // of the used text, without spacing after
  void layoutVisible();
  // Runs `work`; when it changed heights, the first visible line stays where it was shown.
  void keepingVisible(const std::function<bool()>& work);
  void layoutSomeInIdle();
  std::pair<size_t, size_t> visibleEntries();
  double contentHeight();
  double containerWidth() const;

  // Positions in the text.
  std::optional<int> indexAt(QPointF point, bool nearest);
  std::optional<Link> linkAt(QPointF point);
  std::optional<QRectF> timeRect(size_t i);

  void paint(QPainter& p, const QRect& dirty);
  void drawBackground(QPainter& p, const QRectF& area);
  void drawTimeLabels(QPainter& p, const QRectF& area);
  void showPopover(QWidget* content, const QRectF& anchor);
  void showSpeakerPopover(const Uuid& paragraph);
  void showWordPopover(const Uuid& paragraph, int64_t word, int characterIndex);

  DocumentTextView* m_text = nullptr;
  Input m_input;
  TranscriptDocument::Layout m_doc;
  std::unique_ptr<Source> m_built;
  std::optional<Highlights> m_shownHighlights;
  std::optional<ScrollRequest> m_lastScroll;
  std::map<std::string, QPointer<QWidget>> m_hosts;
  std::map<std::string, std::string> m_hostKeys;
  std::map<int, double> m_room;
  std::optional<Uuid> m_hovered;
  QPointer<QWidget> m_popover;
  bool m_placing = false;
  bool m_anchoring = false;
  std::optional<Appearance> m_appearance;
  std::vector<std::pair<Uuid, QColor>> m_plates;
  std::optional<size_t> m_menuEntry;

  std::vector<std::unique_ptr<Box>> m_boxes;
  std::vector<double> m_tops;  // top of each entry's text; valid while !m_positionsDirty
  double m_contentHeight = 0;
  bool m_positionsDirty = true;
  double m_layoutWidth = -1;
  size_t m_idleNext = 0;
  QTimer m_idle;
  QVariantAnimation* m_scrollAnimation = nullptr;

  // Selection: anchor and caret, in document characters.
  int m_anchor = 0;
  int m_caret = 0;
};

// The document widget inside the scroll area: it paints the text and takes the pointer and keys,
// and the window's Edit menu copies and selects through it.
class DocumentTextView final : public QWidget, public EditingTarget {
 public:
  explicit DocumentTextView(TranscriptTextView* owner);
  TranscriptTextView* owner() const { return m_owner; }
  // The character under a point of the widget, or -1 off the text (for a screen reader).
  int characterAt(QPointF point) const;
  QTimer& pendingPlay() { return m_pendingPlay; }
  void copySelection() override;
  void selectEverything() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  TranscriptTextView* m_owner;
  QTimer m_pendingPlay;
  QPointF m_pendingPoint;
  bool m_linkClicked = false;
  bool m_selecting = false;
  int m_clicks = 0;
};

}  // namespace dorvu::ui
