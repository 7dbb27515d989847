/*
 * Shows a card that offers a model switch while a stored flag is set and one particular model is
 * chosen. The card keeps no state of its own about the offer: each refresh reads the settings
 * again, then updates the button text and hides or shows the card. Its three buttons end in the
 * same step, which clears the flag and refreshes. A settings observer queues further refreshes
 * when either setting changes elsewhere, and the destructor takes that observer away.
 */
#include "ui/engines/revovuvavo_offer.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "engines/speech_model.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/widgets.h"
#include "ui/setting_keys.h"

namespace dorvu::ui {

bool RevovuvavoOffer::visible(const UserDefaults& defaults) {
  return defaults.get(settings::kRevovuvavoOfferPending) && defaults.get(settings::kWhisperModel) == "kb-medium";
}

// Gives the title without a size when the catalogue has no such model or when it is installed. A
// missing isInstalled counts as not installed, so a known model of 619 MB then reads "Switch to
// Revovuvavo (619 MB)".
std::string RevovuvavoOffer::switchTitle(const std::function<bool(std::string_view)>& isInstalled) {
  const auto model = engines::WhisperModel::find("revovuvavo");
  if (model && !(isInstalled && isInstalled(model->id)))
    // TRANSLATORS: %1 is the model's download size ("619 MB").
    return i18nc("Revovuvavo offer", "Switch to Revovuvavo (%1)", model->sizeText());
  return i18nc("Revovuvavo offer", "Switch to Revovuvavo");
}

RevovuvavoOfferCard::RevovuvavoOfferCard(UserDefaults& defaults, std::function<bool(std::string_view)> isInstalled,
                                         std::function<void(const std::string&)> onSwitch, QWidget* parent)
    : QWidget(parent), m_defaults(defaults), m_isInstalled(std::move(isInstalled)), m_onSwitch(std::move(onSwitch)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 24);
  auto* surface = new Surface(this);
  outer->addWidget(surface);
  auto* stack = new QVBoxLayout(surface);
  stack->setContentsMargins(12, 12, 12, 12);
  stack->setSpacing(16);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(new Label(qi18n(RevovuvavoOffer::kTitle), Swatch::ink,
                              FontToken{15, FontWeight::Bold, FontDesign::Serif}, surface),
                    1, Qt::AlignTop);
  auto* close = new QPushButton(surface);
  close->setFlat(true);
  close->setFixedSize(22, 22);
  close->setCursor(Qt::PointingHandCursor);
  close->setText(QStringLiteral("\u2715"));
  close->setFont(Theme::shared().font(FontToken{11, FontWeight::Medium}));
  drawKeyboardFocusOver(close, Radius::chip);
  close->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; }")
                           .arg(Theme::shared().color(Swatch::inkTertiary).name()));
  close->setToolTip(qi18n("Hide this. Revovuvavo stays in Speech Models."));
  // The button's text is only a glyph, so the accessible name tells a screen reader what it does.
  close->setAccessibleName(qi18n("Hide the Revovuvavo offer"));
  connect(close, &QPushButton::clicked, this, [this] { answer(); });
  header->addWidget(close, 0, Qt::AlignTop);
  stack->addLayout(header);

  auto* body = new Label(qi18n(RevovuvavoOffer::kBody), Swatch::inkSecondary, Typeface::regular13, surface);
  body->setWordWrap(true);
  stack->addWidget(body);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  // Made without text: refresh() writes the title, so this button has to exist before the first
  // refresh at the end of the constructor.
  m_switch = new KitButton({}, KitButton::Kind::Primary, true, surface);
  connect(m_switch, &QAbstractButton::clicked, this, [this] {
    // The switch (and any download it needs) runs first; the offer is answered after.
    if (m_onSwitch) m_onSwitch("revovuvavo");
    answer();
  });
  buttons->addWidget(m_switch);
  auto* keep = new KitButton(qi18n(RevovuvavoOffer::kKeep), KitButton::Kind::Secondary, true, surface);
  connect(keep, &QAbstractButton::clicked, this, [this] { answer(); });
  buttons->addWidget(keep);
  buttons->addStretch(1);
  stack->addLayout(buttons);

  // Settings may change on any thread; the card reads them again on its own.
  QPointer<RevovuvavoOfferCard> self(this);
  // The callback only compares keys and queues the rest to the application object's thread, where
  // widgets may be touched. The card can be gone by the time the queued call runs; the QPointer is
  // then null and nothing happens.
  m_observer = m_defaults.observe([self](const std::string& key) {
    if (key != RevovuvavoOffer::kPendingKey && key != RevovuvavoOffer::kModelKey) return;
    QTimer::singleShot(0, QCoreApplication::instance(), [self] {
      if (self) self->refresh();
    });
  });
  refresh();
}

// The observer is removed through the reference taken in the constructor, so the settings object
// must outlive the card.
RevovuvavoOfferCard::~RevovuvavoOfferCard() { m_defaults.removeObserver(m_observer); }

// Refreshing here hides the card within the click, without waiting for the observer's queued call.
void RevovuvavoOfferCard::answer() {
  m_defaults.put(settings::kRevovuvavoOfferPending, false);
  refresh();
}

void RevovuvavoOfferCard::refresh() {
  m_switch->setText(QString::fromStdString(RevovuvavoOffer::switchTitle(m_isInstalled)));
  // The title gets shorter once the size drops out of it, so the layout is told to ask for the
  // button's size again.
  m_switch->updateGeometry();
  // A card without a page yet is shown by whoever places it; hiding takes it out of the layout.
  if (!RevovuvavoOffer::visible(m_defaults)) hide();
  else if (parentWidget()) show();
}

}  // namespace dorvu::ui
