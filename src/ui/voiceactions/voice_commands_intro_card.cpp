/*
 * Builds the home page's introduction card and decides whether there is one at all. The factory
 * function at the end reads the pending setting and the store's untouched examples, and wires
 * three callbacks that each clear that setting before they report back. The widget itself knows
 * nothing of the store, the settings or the navigation: a clicked button only posts the callback
 * it was given. Posting matters because a callback may lead to the card being deleted, which must
 * not happen while one of its buttons is still delivering its click.
 */
#include "ui/voiceactions/voice_commands_intro_card.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "storage/voice_action_store.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/tokens.h"
#include "ui/main/navigation.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/voiceactions/voice_action_sizes.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// `actions` is taken by value and each button's handler copies the one callback it needs, so
// nothing refers to the parameter once the constructor is done. An empty callback leaves its
// button in place, and a click on it does nothing.
VoiceCommandsIntroCard::VoiceCommandsIntroCard(const std::vector<VoiceCommandsIntro::Example>& examples,
                                               Actions actions, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("voiceCommandsIntroCard"));
  auto* outer = new QVBoxLayout(this);
  // The gap below the card is a margin of the card itself, so it goes away together with the card.
  outer->setContentsMargins(0, 0, 0, Space::xxl);
  auto* surface = new Surface(this);
  outer->addWidget(surface);
  auto* column = new QVBoxLayout(surface);
  column->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
  column->setSpacing(Space::xl);

  auto* titleRow = new QHBoxLayout;
  titleRow->addWidget(new Label(qi18nc("Voice commands introduction card", "New: say it, and Dorvu does it"),
                                Swatch::ink, Typeface::serif15, surface));
  titleRow->addStretch(1);
  auto* close = FlatButton::symbol(
      "xmark", Swatch::inkTertiary, Typeface::medium11,
      qi18nc("Voice commands introduction card", "Hide this. The commands stay in Voice Actions."), surface);
  close->setObjectName(QStringLiteral("voiceCommandsIntroHide"));
  close->setFixedSize(Size::iconButton, Size::iconButton);
  close->setAccessibleName(qi18nc("Voice commands introduction card", "Hide the voice commands introduction"));
  connect(close, &QAbstractButton::clicked, this, [this, hide = actions.hide] {
    // The home page rebuilds itself, this card included, once the introduction is done.
    if (hide) QTimer::singleShot(0, this, hide);
  });
  titleRow->addWidget(close, 0, Qt::AlignTop);
  column->addLayout(titleRow);

  auto* description = new Label(qi18nc("Voice commands introduction card",
                                       "Said on its own, a phrase like these does something instead of being typed. "
                                       "They came switched off with the update, so nothing changed without you."),
                                Swatch::inkSecondary, Typeface::regular13, surface);
  description->setObjectName(QStringLiteral("voiceCommandsIntroDescription"));
  description->setWordWrap(true);
  column->addWidget(description);

  auto* list = new QVBoxLayout;
  list->setSpacing(Space::xs);
  for (const auto& e : examples) {
    auto* row = new QHBoxLayout;
    row->setSpacing(Space::m);
    auto* symbol = new SymbolLabel(e.symbol, Swatch::inkSecondary, Typeface::regular13.size,
                                   VoiceActionSize::symbolColumn + Space::xxs, surface);
    symbol->setObjectName(QStringLiteral("voiceCommandsIntroSymbol"));
    row->addWidget(symbol);
    row->addWidget(new Label(qs(e.text), Swatch::ink, Typeface::regular13, surface));
    row->addStretch(1);
    list->addLayout(row);
  }
  column->addLayout(list);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(Space::m);
  auto* all = new KitButton(qi18nc("Voice commands introduction card", "Turn On All"), KitButton::Kind::Primary, false,
                            surface);
  all->setObjectName(QStringLiteral("voiceCommandsIntroTurnOnAll"));
  // Posted like the hide button's callback. The card is the timer's context, so if it is destroyed
  // before the event loop gets to the timer, the callback is dropped.
  connect(all, &QAbstractButton::clicked, this, [this, on = actions.turnOnAll] {
    if (on) QTimer::singleShot(0, this, on);
  });
  buttons->addWidget(all);
  auto* choose = new KitButton(qi18nc("Voice commands introduction card", "Choose\u2026"), KitButton::Kind::Secondary,
                               false, surface);
  choose->setObjectName(QStringLiteral("voiceCommandsIntroChoose"));
  connect(choose, &QAbstractButton::clicked, this, [this, pick = actions.choose] {
    if (pick) QTimer::singleShot(0, this, pick);
  });
  buttons->addWidget(choose);
  buttons->addStretch(1);
  column->addLayout(buttons);
}

// Null means there is no card to place. Otherwise the card comes back without a parent, for the
// caller to put into a layout. The callbacks hold `store`, `defaults` and `navigation` by
// reference, so these must outlive the card.
QWidget* makeVoiceCommandsIntroCard(VoiceActionStore& store, UserDefaults& defaults, NavigationState& navigation,
                                    std::function<void()> hidden,
                                    std::function<void(const std::vector<VoiceAction>&)> prime) {
  // Both the decision to show and the rows use this one reading. Turning all on asks the store
  // again at the click, so it acts on what is untouched then.
  const auto untouched = store.untouchedOffExamples();
  if (!VoiceCommandsIntro::shows(defaults.get(settings::kVoiceCommandsIntroPending), untouched)) return nullptr;
  auto done = [&defaults, hidden] {
    // Cleared before `hidden` runs: a home page rebuilt from there asks this function again and
    // must find the introduction no longer pending.
    defaults.put(settings::kVoiceCommandsIntroPending, false);
    if (hidden) hidden();
  };
  VoiceCommandsIntroCard::Actions actions;
  actions.turnOnAll = [&store, done, prime] {
    // Has to come before the timer is made, because the capture in it reads `store.actions()` at
    // that moment and `prime` should see the commands already on. The timer hangs on `qApp` as the
    // card may be gone by then, and it cannot fire before control is back in the event loop, so
    // `done()` runs first although it is written last.
    store.turnOnUntouchedExamples();
    // The primers are modal; they run once the home page has rebuilt itself without the card.
    if (prime) QTimer::singleShot(0, qApp, [prime, actions = store.actions()] { prime(actions); });
    done();
  };
  actions.choose = [&navigation, done] {
    done();
    navigation.setSelected(SidebarItem::VoiceActions);
  };
  actions.hide = done;
  return new VoiceCommandsIntroCard(VoiceCommandsIntro::examples(untouched), std::move(actions));
}

}  // namespace dorvu::ui
