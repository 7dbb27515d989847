// Values of the Dictionary page's views, read from the rendered page.
#include <QAccessible>
#include <QLabel>
#include <QLayout>
#include <gtest/gtest.h>

#include <memory>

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
  explicit DictionaryHost(Host& h)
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

std::vector<Row> dictionaryRows() {
  return {
      {"the Dictionary search: its inner space and its magnifier",
       [](Host& h) { return std::make_unique<DictionaryHost>(h); },
       [](QWidget* root) -> QWidget* {
         auto* page = static_cast<DictionaryHost*>(root)->page;
         return page->searchField();
       },
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, searchInnerSpace},
  };
}

const bool added = addRows(dictionaryRows);

}  // namespace
}  // namespace dorvu::ui::values
