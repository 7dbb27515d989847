#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "ui/kit/theme.h"
#include "ui/transcript/transcript_pane.h"

class QLabel;
class QLineEdit;
class QVariantAnimation;
class QPlainTextEdit;
class QHBoxLayout;

// The small views the transcript pane places in and around the transcript text.
namespace dorvu::ui {

// A borderless button: a text or a symbol in one colour and font; a capsule fill on request.
class FlatButton : public QAbstractButton, public Themed {
 public:
  FlatButton(const QString& text, AdaptiveColor color, FontToken font, QWidget* parent = nullptr);
  // A symbol of the kit's vocabulary in place of text.
  static FlatButton* symbol(std::string_view name, AdaptiveColor color, FontToken font, const QString& help,
                            QWidget* parent = nullptr);
  void setCapsule(std::optional<AdaptiveColor> fill) {
    m_fill = fill;
    update();
  }
  void setUnderlined(bool underlined) {
    m_underlined = underlined;
    update();
  }
  void setColor(AdaptiveColor color) {
    m_color = color;
    applyTheme();
  }
  void setAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    update();
  }
  // A colour of data (a voice's) in place of the token.
  void setTint(std::optional<Tint> tint) {
    m_tint = tint;
    applyTheme();
  }
  // Drawn fully transparent (it keeps its place and still answers clicks).
  void setTransparent(bool transparent) {
    m_transparent = transparent;
    update();
  }
  bool transparent() const { return m_transparent; }
  QSize sizeHint() const override;
  // The widget's own font and button-text colour are the ones it draws with.
  void applyTheme() override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  AdaptiveColor m_color;
  FontToken m_font;
  std::optional<AdaptiveColor> m_fill;
  bool m_underlined = false;
  bool m_transparent = false;
  std::optional<Tint> m_tint;
  Qt::Alignment m_alignment = Qt::AlignCenter;
  // A symbol the kit draws as a shape, in place of the text: the desktop's fonts have no glyph for it.
  std::string m_shape;
};

// Shows `content` in a popover below `anchor` (a rectangle in global coordinates), kept on the
// screen; it closes when the user clicks elsewhere. The popover owns the content.
QWidget* showPopover(QWidget* owner, QWidget* content, const QRect& anchor);

// A one-line text that ends in "…" where it does not fit, whatever width it is given.
class ElidedLabel final : public QWidget {
 public:
  ElidedLabel(AdaptiveColor color, FontToken font, Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return m_text; }
  // The text as it is drawn at the label's width: shortened where the mode says when too long.
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  AdaptiveColor m_color;
  FontToken m_font;
  Qt::TextElideMode m_mode;
  QString m_text;
};

// The editor of one paragraph (several lines) or one note (one line) inside the text, with Save
// and Cancel. It edits the pane's draft; Command/Ctrl-Return saves, Escape cancels, and in the
// one-line field Return saves too. It takes the keyboard as soon as it is shown.
class ParagraphEditBox final : public QWidget, public Themed {
 public:
  static constexpr int kMinEditorHeight = 60;
  static constexpr int kMaxEditorHeight = 160;
  // Between the several-line editor and the edge of its plate.
  static constexpr int kEditorInset = 4;

  ParagraphEditBox(bool singleLine, QWidget* parent = nullptr);
  // The draft as the pane holds it; the field is left alone when it already shows it.
  void setText(const std::string& text);
  std::function<void(const std::string&)> onText;
  std::function<void()> onSave;
  std::function<void()> onCancel;
  std::function<void(bool)> onFocus;

  QWidget* field() const;
  QAbstractButton* saveButton() const { return m_save; }
  QAbstractButton* cancelButton() const { return m_cancel; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  void applyTheme() override;

 protected:
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int editorHeight(int width) const;
  bool m_singleLine;
  QLineEdit* m_line = nullptr;
  QPlainTextEdit* m_text = nullptr;
  FlatButton* m_save = nullptr;
  FlatButton* m_cancel = nullptr;
  bool m_focusedOnce = false;
};

// The offer under an edited paragraph: fix the same words elsewhere, add to the dictionary.
class FixPanel final : public QWidget {
 public:
  explicit FixPanel(QWidget* parent = nullptr);
  void show(const PendingFix& fix, int64_t moreHere, bool inDictionary, bool addable);
  std::function<void(int64_t count)> onFixMore;
  std::function<void()> onAdd;
  std::function<void()> onDismiss;
  // Whether the panel goes at once rather than fading out.
  std::function<bool()> reducedMotion;
  QAbstractButton* fixButton() const { return m_fixMore; }
  QAbstractButton* addButton() const { return m_add; }
  QAbstractButton* dismissButton() const { return m_dismiss; }
  // Fades the panel in while it comes down from the top edge, as a correction just offered.
  void arrive();
  // The arrival under way, if any.
  QVariantAnimation* arriving() const { return m_arriving; }
  // The fade-out and move back up under way after the dismiss button, if any.
  QVariantAnimation* leaving() const { return m_leaving; }
  // Where the panel is drawn while it comes or goes: its opacity, and how far above its place
  // (0 at rest, minus its height at the top edge).
  double shownOpacity() const;
  double shownOffset() const;
  QString statusText() const;
  bool hasHeightForWidth() const override { return false; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ElidedLabel* m_correction = nullptr;
  FlatButton* m_fixMore = nullptr;
  QLabel* m_fixed = nullptr;
  FlatButton* m_add = nullptr;
  QLabel* m_added = nullptr;
  FlatButton* m_dismiss = nullptr;
  QVariantAnimation* m_arriving = nullptr;
  QVariantAnimation* m_leaving = nullptr;
  int64_t m_count = 0;
  void dismiss();
};

// "Name?" beside a speaker name when the voice sounds like a remembered one.
class VoiceSuggestion final : public QWidget {
 public:
  VoiceSuggestion(const std::string& name, std::function<void()> onAccept, std::function<void()> onDismiss,
                  QWidget* parent = nullptr);
};

// Edit and delete of a hovered note, at the end of its line.
class NoteButtons final : public QWidget {
 public:
  NoteButtons(const std::string& clock, std::function<void()> onEdit, std::function<void()> onDelete,
              QWidget* parent = nullptr);
};

}  // namespace dorvu::ui
