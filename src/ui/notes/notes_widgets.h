#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QToolButton>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"
#include "ui/notes/notes_view_model.h"

class QAbstractScrollArea;
class QWidget;

// Small pieces the notes views share: texts in a token's colour and font, rich text of notes
// spans with their seek links, and the flat text and symbol buttons of these views.
namespace dorvu::ui::notes {

QString qs(std::string_view s);
QString escaped(std::string_view s);

// A wrapping label; rich text only when asked.
QLabel* text(const std::string& s, AdaptiveColor color, FontToken font, QWidget* parent, bool wrap = true);
// The spans as HTML: primary and secondary inks, semibold where asked, seek links in the small
// font and the accent colour.
QString richText(const std::vector<NotesSpan>& spans, FontToken font, bool struckThrough = false);

// A borderless button of text in a colour token.
QPushButton* textButton(const std::string& title, AdaptiveColor color, FontToken font, QWidget* parent);
// A borderless button of one symbol.
QToolButton* symbolButton(std::string_view symbol, AdaptiveColor color, double size, QWidget* parent);
// A section's fold button: its chevron and its words in one colour token, inked again when the
// appearance changes, as a header left standing through the change keeps its button.
QToolButton* inkedFoldButton(std::string_view chevron, AdaptiveColor color, double size, QWidget* parent);
// The kit's compact secondary button, and its filled main button.
KitButton* compactButton(const std::string& title, QWidget* parent);
KitButton* primaryButton(const std::string& title, QWidget* parent);

void setTextColor(QWidget* w, AdaptiveColor color);
// A text field's scroll bars as the kit's quiet ones: no horizontal bar (lines wrap), a thin
// vertical one in the ink colour.
void quietScrollBars(QAbstractScrollArea* area);

}  // namespace dorvu::ui::notes
