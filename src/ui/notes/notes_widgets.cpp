/*
 * Builds the labels, buttons and span HTML of the notes views from colour and font tokens. A token
 * is turned into a real colour through the shared Theme at the moment of the call, so labels and
 * HTML keep the colours of that moment until they are built again. The two private button classes
 * keep their token instead and resolve it again in applyTheme. Notes text reaches HTML only
 * through escaped(), while labels show theirs as plain text.
 */
#include "ui/notes/notes_widgets.h"

#include <QAbstractScrollArea>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui::notes {

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QString escaped(std::string_view s) { return qs(s).toHtmlEscaped(); }

// Widgets read different palette roles: labels WindowText, buttons ButtonText, text fields Text.
// Setting all three lets one call serve each kind.
void setTextColor(QWidget* w, AdaptiveColor color) {
  QPalette p = w->palette();
  const QColor c = Theme::shared().color(color);
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::ButtonText, c);
  p.setColor(QPalette::Text, c);
  w->setPalette(p);
}

void quietScrollBars(QAbstractScrollArea* area) {
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const QColor handle = Theme::shared().color(Swatch::inkTertiary, 0.6);
  // The handle's colour goes in as HexArgb because the plain name() form would drop its 0.6 alpha.
  area->verticalScrollBar()->setStyleSheet(
      QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 4px 2px 4px 0; }"
                     "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                     "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                     "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
          .arg(handle.name(QColor::HexArgb)));
}

QLabel* text(const std::string& s, AdaptiveColor color, FontToken font, QWidget* parent, bool wrap) {
  auto* l = new QLabel(qs(s), parent);
  // QLabel guesses the format by default, so a text that looks like markup would be rendered as
  // such. PlainText shows it as written.
  l->setTextFormat(Qt::PlainText);
  l->setFont(Theme::shared().font(font));
  l->setWordWrap(wrap);
  setTextColor(l, color);
  return l;
}

// Wraps one outer span, which carries the size and the strike, around one element per notes span.
// A span with a seek time becomes a link in the highlight ink and skips the tone, the weight and
// the struck-through ink.
QString richText(const std::vector<NotesSpan>& spans, FontToken font, bool struckThrough) {
  auto& theme = Theme::shared();
  const QFont base = theme.font(font);
  // The size comes from pixelSize(), which is -1 for a QFont set in points, so the theme's fonts
  // have to be sized in pixels.
  QString html = QStringLiteral("<span style=\"font-size:%1px;%2\">")
                     .arg(base.pixelSize())
                     .arg(struckThrough ? QStringLiteral(" text-decoration: line-through;") : QString());
  for (const auto& s : spans) {
    if (s.seek) {
      const QFont small = theme.font(Typeface::digits11);
      // The text is filled in by the last arg(), so a "%1" written in the notes stays as it is and
      // is not taken for a placeholder.
      html += QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none; font-size:%3px;\">%4</a>")
                  .arg(qs(meeting::NotesLayout::seekLink(*s.seek)), theme.color(Swatch::highlight).name())
                  .arg(small.pixelSize())
                  .arg(escaped(s.text));
      continue;
    }
    // A struck line is tertiary throughout; the tone counts only while the line is not struck.
    const AdaptiveColor c = struckThrough                        ? Swatch::inkTertiary
                            : s.tone == NotesSpan::Tone::Primary ? Swatch::ink
                                                                 : Swatch::inkSecondary;
    // HTML folds runs of spaces, so each pair becomes a non-breaking space and a plain one, which
    // still lets the line wrap. The replacement follows the escaping, which would otherwise turn
    // "&nbsp;" into visible text.
    html += QStringLiteral("<span style=\"color:%1;%2\">%3</span>")
                .arg(theme.color(c).name(), s.semibold ? QStringLiteral(" font-weight:600;") : QString(),
                     escaped(s.text).replace(QStringLiteral("  "), QStringLiteral("&nbsp; ")));
  }
  return html + QStringLiteral("</span>");
}

namespace {

// Their inks are resolved into a style sheet and an icon, so they are resolved again when the
// appearance changes: a page left standing would keep the other appearance's colours.
class InkedTextButton final : public QPushButton, public Themed {
 public:
  InkedTextButton(const QString& title, AdaptiveColor color, QWidget* parent)
      : QPushButton(title, parent), m_color(color) {
    applyTheme();
  }
  void applyTheme() override {
    setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 4px; color: %1; background: transparent; }"
                                 " QPushButton:disabled { color: %2; }")
                      .arg(Theme::shared().color(m_color).name(), Theme::shared().color(Swatch::inkTertiary).name()));
  }

 private:
  // The token, not a resolved colour, so that applyTheme can look it up afresh.
  AdaptiveColor m_color;
};

class InkedSymbolButton final : public QToolButton, public Themed {
 public:
  // With inksText the button's words take the symbol's colour too; without it only the icon is
  // inked.
  InkedSymbolButton(std::string_view symbol, AdaptiveColor color, double size, QWidget* parent, bool inksText = false)
      : QToolButton(parent), m_symbol(symbol), m_color(color), m_size(size), m_inksText(inksText) {
    applyTheme();
  }
  void applyTheme() override {
    setIcon(QIcon(symbolPixmap(m_symbol, Theme::shared().color(m_color), m_size, 2)));
    if (m_inksText) setTextColor(this, m_color);
  }

 private:
  std::string m_symbol;
  AdaptiveColor m_color;
  double m_size;
  bool m_inksText;
};

}  // namespace

QPushButton* textButton(const std::string& title, AdaptiveColor color, FontToken font, QWidget* parent) {
  auto* b = new InkedTextButton(qs(title), color, parent);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setFont(Theme::shared().font(font));
  drawKeyboardFocusOver(b, Radius::chip);
  return b;
}

QToolButton* symbolButton(std::string_view symbol, AdaptiveColor color, double size, QWidget* parent) {
  auto* b = new InkedSymbolButton(symbol, color, size, parent);
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  // The icon's box is 1.4 times the symbol's size, rounded to whole pixels: 13 gives 18.2, hence
  // 18.
  b->setIconSize(QSize(int(size * 1.4 + 0.5), int(size * 1.4 + 0.5)));
  drawKeyboardFocusOver(b, Radius::chip);
  // Set once here: applyTheme of this class changes only the icon and the palette, so the sheet
  // survives a change of appearance.
  b->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; background: transparent; }"));
  return b;
}

QToolButton* inkedFoldButton(std::string_view chevron, AdaptiveColor color, double size, QWidget* parent) {
  auto* b = new InkedSymbolButton(chevron, color, size, parent, true);
  b->setAutoRaise(true);
  return b;
}

KitButton* compactButton(const std::string& title, QWidget* parent) {
  auto* b = new KitButton(qs(title), KitButton::Kind::Secondary, true, parent);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

KitButton* primaryButton(const std::string& title, QWidget* parent) {
  auto* b = new KitButton(qs(title), KitButton::Kind::Primary, true, parent);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

}  // namespace dorvu::ui::notes
