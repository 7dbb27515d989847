/*
 * Decides whether the home page should offer custom modes, and builds and paints that offer as a
 * tinted card. make() turns the inputs into a plain model without touching any widget. The
 * constructor reads only the title from that model, so the caller has to check `shown` before
 * creating a card. Clicks leave through the navigation state, or for the hide button through the
 * settings and a callback; the card does not hide itself.
 */
#include "ui/modes/modes_home_card.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "modes/mode_app_ranking.h"
#include "modes/mode_presets.h"
#include "modes/modes_page_text.h"
#include "modes/setting_keys.h"
#include "platform/user_defaults.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/components.h"
#include "ui/kit/flow_layout.h"
#include "ui/modes/mode_widgets.h"

namespace dorvu::ui::modes {

ModesHomeCardModel ModesHomeCardModel::make(const ModesHomeCardInputs& in) {
  ModesHomeCardModel m;
  m.shown = in.storeLoaded && !in.localMode && !in.hasModes && !in.dismissed;
  std::optional<std::string> app;
  // The title names an app only from the fifth dictation on: with 4, or with an empty ranking,
  // `app` stays unset. Without a name lookup the app's id is used as it is.
  if (in.dictationCount >= 5) {
    const auto top = mostDictatedApps(in.appCounts, in.ownApp, 1);
    if (!top.empty()) app = in.appName ? in.appName(top.front()) : top.front();
  }
  m.title = ModesPageText::homeCardTitle(app);
  return m;
}

// `nav` and a non-null `defaults` are kept as bare pointers in the click handlers, so both must
// outlive the card.
ModesHomeCard::ModesHomeCard(const ModesHomeCardModel& model, NavigationState& nav, UserDefaults* defaults,
                             std::function<void()> dismissed, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("modes.homeCard"));
  auto* row = hbox(this, Gap::section, Gap::section);
  auto* icon = new SymbolLabel("wand.and.stars", Swatch::link, 16, 36, this);
  icon->setFixedHeight(36);
  // HexArgb keeps the 12 % alpha, which the default colour name would drop, leaving a solid
  // square. The string is fixed here, while paintEvent asks the theme anew at each paint.
  icon->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;")
                          .arg(Theme::shared().color(Swatch::link, 0.12).name(QColor::HexArgb)));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* body = new QVBoxLayout;
  body->setSpacing(Gap::row);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(wrapped(qs(model.title), Swatch::ink, {17, FontWeight::Bold, FontDesign::Serif}, this));
  titles->addWidget(wrapped(qs(ModesPageText::homeCardSubtitle), Swatch::inkSecondary, Typeface::regular13, this));
  body->addLayout(titles);
  auto* chips = new QWidget(this);
  auto* flow = new FlowLayout(Gap::row, chips);
  NavigationState* n = &nav;
  for (auto preset : {ai::ModePreset::ChatReplies, ai::ModePreset::CustomerEmail, ai::ModePreset::MeetingNotes}) {
    const auto hint = ModePresets::hint(preset);
    auto* chip =
        new ModePresetChip(qs(ModePresets::title(preset)), hint ? std::optional<QString>(qs(*hint)) : std::nullopt,
                           true, ModePresets::symbol(preset), ModePresets::accent(preset), chips);
    chip->setObjectName(QStringLiteral("modes.homeCard.") + qs(ModePresets::rawValue(preset)));
    // `preset` is copied because the loop variable is gone by the time of a click; `this` as
    // context ends the connection with the card.
    connect(chip, &QAbstractButton::clicked, this, [n, preset] { n->showModes(ModesRoute::create(preset)); });
    flow->addWidget(chip);
  }
  auto* own = new ModeButton(qi18nc("Modes home card", "Describe your own\u2026"), ModeButton::Style::Capsule, chips);
  own->setObjectName(QStringLiteral("modes.homeCard.own"));
  own->setTextColor(Swatch::ink);
  own->setTextFont(Typeface::regular13);
  connect(own, &QAbstractButton::clicked, this, [n] { n->showModes(ModesRoute::create()); });
  flow->addWidget(own);
  body->addWidget(chips);
  auto* privacy = new QHBoxLayout;
  privacy->setSpacing(Gap::tight);
  privacy->addWidget(wrapped(qs(ModesPageText::privacyPresetShort), Swatch::inkTertiary, Typeface::regular13, this), 1);
  auto* info = new InfoButton(qs(ModesPageText::privacyPreset), this);
  info->setAccessibleName(qi18nc("Modes page", "More about what is sent"));
  privacy->addWidget(info, 0, Qt::AlignVCenter);
  body->addLayout(privacy);
  row->addLayout(body, 1);
  auto* hide = new ModeButton(QString(), ModeButton::Style::Plain, this);
  hide->setObjectName(QStringLiteral("modes.homeCard.hide"));
  hide->setSymbol("xmark");
  hide->setTextColor(Swatch::inkTertiary);
  hide->setToolTip(qi18nc("Modes home card", "Hide this. Modes stay in the sidebar."));
  hide->setAccessibleName(qi18nc("Modes home card", "Hide the custom modes card"));
  // The setting is written first, so a callback that reads it again finds true. With null
  // `defaults` only the callback runs and nothing is stored. It runs inside the button's own
  // click, so an owner removing the card should retire it, not delete it on the spot.
  connect(hide, &QAbstractButton::clicked, this, [defaults, dismissed] {
    if (defaults) defaults->put(settings::kModesHomeCardDismissed, true);
    if (dismissed) dismissed();
  });
  row->addWidget(hide, 0, Qt::AlignTop);
}

void ModesHomeCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The half-point inset keeps the 1-wide outline inside the widget: at width 300 the path runs
  // from 0.5 to 299.5 and the stroke covers 0 to 300.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  p.fillPath(shape, Theme::shared().color(Swatch::link, 0.06));
  p.strokePath(shape, QPen(Theme::shared().color(Swatch::link, 0.3), 1));
}

}  // namespace dorvu::ui::modes
