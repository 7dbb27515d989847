/*
 * Lays out the one-line tip with its two buttons, both of which end in dismiss(). That hides the
 * card and then runs the owner's callback, after which the card may no longer exist, so nothing
 * may touch its members once dismiss() has been called.
 */
#include "ui/settings/pages_moved_card.h"

#include <QHBoxLayout>

#include "ui/kit/interface_text.h"
#include "ui/kit/widgets.h"
#include "ui/main/navigation.h"
#include "ui/transcript/transcript_widgets.h"

namespace dorvu::ui {

SettingsMovedCard::SettingsMovedCard(NavigationState* nav, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), m_nav(nav), m_dismiss(std::move(onDismiss)) {
  setObjectName(QStringLiteral("settings-moved-tip"));
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(4, 0, 4, 0);
  h->setSpacing(8);
  auto* mark = new SymbolLabel("sidebar.leading", Swatch::highlight, 12, 16, this);
  mark->setAccessibleName({});
  h->addWidget(mark, 0, Qt::AlignVCenter);
  auto* text = new Label(qi18n("Meetings and Subtitles now have pages of their own, and Notes is called To-Do."),
                         Swatch::inkSecondary, Typeface::regular13, this);
  text->setWordWrap(true);
  h->addWidget(text, 1);
  auto* show = new FlatButton(qi18n("Show Subtitles"), Swatch::highlight, Typeface::medium13, this);
  show->setCursor(Qt::PointingHandCursor);
  connect(show, &QAbstractButton::clicked, this, [this] {
    // Copied to a local first: after dismiss() returns, reading m_nav could mean reading a deleted
    // card. Dismissal comes before the page change, and a null nav only closes the tip.
    NavigationState* nav = m_nav;
    dismiss();
    if (nav) nav->select(SidebarItem::Subtitles);
  });
  h->addWidget(show, 0, Qt::AlignVCenter);
  auto* close =
      FlatButton::symbol("xmark", Swatch::inkSecondary, FontToken{10, FontWeight::Medium}, qi18n("Hide this"), this);
  close->setFixedSize(22, 22);
  close->setAccessibleName(qi18n("Hide the tip about the new pages"));
  connect(close, &QAbstractButton::clicked, this, [this] { dismiss(); });
  h->addWidget(close, 0, Qt::AlignVCenter);
  m_show = show;
  m_close = close;
}

// The callback is run from a local copy, so the function object stays alive even if it deletes the
// card that holds m_dismiss.
void SettingsMovedCard::dismiss() {
  hide();
  // The home page is rebuilt by the dismissal, which may delete this card.
  if (auto done = m_dismiss) done();
}

}  // namespace dorvu::ui
