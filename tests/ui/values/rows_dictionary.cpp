// Values of the Dictionary page's views, read from the rendered page.
#include <QAccessible>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

#include "dictionary/dictionary_store.h"
#include "platform/uuid.h"
#include "storage/dorvu_logger.h"
#include "ui/dictionary/dictionary_pane.h"
#include "ui/home/home_widgets.h"
#include "ui/main/navigation.h"
#include "view_values.h"

namespace dorvu::ui::values {
namespace {

// The page over a store of nine words, enough for its search field.
struct DictionaryHost : QWidget {
  explicit DictionaryHost(Host& h, std::optional<DictionaryHearingNote::ModelFamily> model = std::nullopt)
      : log({h.dir / "Logs", false}), store({h.defaults, log, {}, {}}), nav(SidebarItem::Dictionary) {
    std::vector<DictionaryEntry> entries;
    for (const char* term : {"Salesforce", "Jira", "PostgreSQL", "Nextcloud", "Kubernetes", "GitHub", "Dorvu",
                             "Åsa Lindberg", "Grafana"}) {
      DictionaryEntry e;
      e.id = Uuid::random();
      e.term = term;
      entries.push_back(e);
    }
    store.setEntries(entries);
    DictionaryServices s;
    s.store = &store;
    s.termsLeftOutOfHint = [] { return std::optional<int>(); };
    s.bundledTermsEnabled = [] { return true; };
    s.modelFamily = [model] { return model; };
    page = new DictionaryPane(s, &nav, this);
  }
  // The page goes before the store and navigation it watches; as a child it would outlive them.
  ~DictionaryHost() override { delete page; }
  DorvuLogger log;
  DictionaryStore store;
  NavigationState nav;
  DictionaryPane* page = nullptr;
};

// 12 points at the sides and 7 above and below the field's line; its magnifier is passed over by
// a screen reader, the field being named by its placeholder.
void searchInnerSpace(QWidget* w) {
  ASSERT_TRUE(w->layout());
  EXPECT_EQ(w->layout()->contentsMargins(), QMargins(12, 7, 12, 7));
  auto* symbol = w->findChild<QLabel*>(QStringLiteral("searchSymbol"));
  ASSERT_TRUE(symbol);
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(symbol);
  ASSERT_TRUE(face);
  EXPECT_TRUE(face->state().invisible) << "the magnifier is read out";
}

// The page, at the host's size, with the note of a model that listens for the words.
std::unique_ptr<QWidget> withHearingNote(Host& h) {
  auto host = std::make_unique<DictionaryHost>(h, DictionaryHearingNote::ModelFamily::Revovuvavo);
  host->page->resize(900, 700);
  return host;
}

QWidget* hearingNotePart(QWidget* root, const char* name) {
  auto* card = named(static_cast<DictionaryHost*>(root)->page, "dictionaryHearingNoteCard");
  return card ? named<QLabel>(card, name) : nullptr;
}

// The lowest row, in the card's picture, where the columns [left, right) carry ink: a pixel far
// from the surface's fill. Letters without descenders end on the baseline.
int lowestInkRow(const QImage& card, int left, int right, int top, int bottom) {
  const QColor fill = card.pixelColor(4, card.height() / 2);
  int lowest = -1;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const QColor c = card.pixelColor(x, y);
      if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) > 150)
        lowest = y;
    }
  }
  return lowest;
}

// The ear is as wide as its symbol, 12 points in from the surface's edge and 8 before the text,
// and stands on the text's first baseline.
void earBesideTheText(QWidget* w) {
  auto* ear = static_cast<QLabel*>(w);
  auto* text = ear->parentWidget()->findChild<QLabel*>(QStringLiteral("dictionaryHearingNote"));
  ASSERT_TRUE(text);
  EXPECT_EQ(ear->width(), static_cast<int>(std::ceil(QFontMetricsF(ear->font()).horizontalAdvance(ear->text()))));
  EXPECT_EQ(ear->geometry().left(), 12);
  EXPECT_EQ(text->geometry().left(), ear->geometry().right() + 1 + 8);
  // The text's first word is "Dorvu": its first letter ends on the baseline, as the ear does.
  const QImage card = ear->parentWidget()->grab().toImage();
  const int firstLineBottom =
      text->geometry().top() + text->contentsMargins().top() + QFontMetrics(text->font()).height();
  EXPECT_EQ(
      lowestInkRow(card, ear->geometry().left(), ear->geometry().right() + 1, ear->geometry().top(), firstLineBottom),
      lowestInkRow(card, text->geometry().left(), text->geometry().left() + 6, text->geometry().top(),
                   firstLineBottom));
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(ear);
  ASSERT_TRUE(face);
  EXPECT_TRUE(face->state().invisible) << "the ear is read out";
}

// The editor open on the first stored word, which it can delete.
std::unique_ptr<QWidget> editingTheFirstWord(Host& h) {
  auto host = std::make_unique<DictionaryHost>(h);
  host->page->openEditor(DictionaryViewModel::Editing{host->store.entries().front()});
  return host;
}

std::vector<Row> dictionaryRows() {
  return {
      {"the Dictionary search: its inner space and its magnifier",
       [](Host& h) { return std::make_unique<DictionaryHost>(h); },
       [](QWidget* root) -> QWidget* {
         auto* page = static_cast<DictionaryHost*>(root)->page;
         return page->searchField();
       },
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, searchInnerSpace},
      {"the Dictionary hearing note: its ear", withHearingNote,
       [](QWidget* root) { return hearingNotePart(root, "dictionaryHearingNoteSymbol"); }, symbolGlyph("ear"),
       Typeface::medium15, Swatch::highlight, std::nullopt, earBesideTheText},
      {"the Dictionary hearing note: its text", withHearingNote,
       [](QWidget* root) { return hearingNotePart(root, "dictionaryHearingNote"); },
       QStringLiteral("Dorvu listens for these words while you speak. Anything it still mishears is fixed afterwards."),
       Typeface::regular13, Swatch::ink, std::nullopt},
      {"the Dictionary editor: its Delete button", editingTheFirstWord,
       [](QWidget* root) -> QWidget* {
         EntryEditorSheet* sheet = static_cast<DictionaryHost*>(root)->page->editorSheet();
         return sheet ? named(sheet, "editorDelete") : nullptr;
       },
       QStringLiteral("Delete"), Typeface::medium13, Swatch::danger, std::nullopt},
  };
}

const bool added = addRows(dictionaryRows);

}  // namespace
}  // namespace dorvu::ui::values
