#include "ui/stats/stats_card.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/kit/tokens.h"

namespace dorvu::ui {

namespace {

class HeadingAccessible final : public QAccessibleWidget {
 public:
  explicit HeadingAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Heading) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString own = widget()->accessibleName();
      return own.isEmpty() ? static_cast<QLabel*>(widget())->text() : own;
    }
    return QAccessibleWidget::text(t);
  }
};

constexpr const char* kHeadingProperty = "dorvuHeading";

// The label has no meta-object of its own, so it is told apart by a property of the object.
QAccessibleInterface* headingFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("QLabel") && object && object->property(kHeadingProperty).toBool())
    return new HeadingAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

void registerHeadingFactory() {
  static const bool installed = [] {
    QAccessible::installFactory(headingFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

HeadingLabel::HeadingLabel(const QString& text, AdaptiveColor color, FontToken font, QWidget* parent)
    : Label(text, color, font, parent) {
  registerHeadingFactory();
  setProperty(kHeadingProperty, true);
  // An interface made for the plain label before it was marked (while it was being built) is
  // dropped, so the next question gets the heading.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(this);
      made && made->role() != QAccessible::Heading)
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

StatsCard::StatsCard(const QString& title, QWidget* accessory, QWidget* content, QWidget* parent)
    : Surface(parent), m_accessory(accessory) {
  setObjectName(QStringLiteral("statsCard"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
  column->setSpacing(Space::xl);
  auto* header = new QHBoxLayout;
  header->setSpacing(0);
  m_title = new HeadingLabel(title, Swatch::ink, Typeface::serif16, this);
  m_title->setObjectName(QStringLiteral("statsCardTitle"));
  header->addWidget(m_title, 0, Qt::AlignBaseline);
  header->addSpacing(ChartSize::cardAccessoryGap);
  header->addStretch(1);
  if (accessory) {
    accessory->setParent(this);
    header->addWidget(accessory, 0, Qt::AlignBaseline);
  }
  column->addLayout(header);
  content->setParent(this);
  column->addWidget(content, 1);
}

FittingRow::FittingRow(int spacing, Qt::Alignment sideBySideAlignment, QWidget* parent)
    : QWidget(parent), m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this)), m_alignment(sideBySideAlignment) {
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(spacing);
}

void FittingRow::addWidget(QWidget* widget, int stretch) {
  m_layout->addWidget(widget, stretch, isSideBySide() ? m_alignment : Qt::Alignment{});
  m_policies.push_back(widget->sizePolicy().horizontalPolicy());
}

QSize FittingRow::minimumSizeHint() const {
  int width = 0, height = 0;
  for (int i = 0; i < m_layout->count(); ++i)
    if (QWidget* w = m_layout->itemAt(i)->widget()) {
      const QSize m = w->minimumSizeHint().expandedTo(w->minimumSize());
      width = std::max(width, m.width());
      height = std::max(height, m.height());
    }
  return {width, height};
}

void FittingRow::fit(int width) {
  const bool side = width >= m_sideBySide;
  const auto direction = side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (m_layout->direction() == direction) return;
  m_layout->setDirection(direction);
  // Stacked, every card takes the full width; side by side they keep their own widths and the
  // top of the row.
  for (int i = 0; i < m_layout->count(); ++i) {
    QWidget* w = m_layout->itemAt(i)->widget();
    if (!w) continue;
    m_layout->setAlignment(w, side ? m_alignment : Qt::Alignment{});
    QSizePolicy policy = w->sizePolicy();
    policy.setHorizontalPolicy(side && static_cast<size_t>(i) < m_policies.size() ? m_policies[static_cast<size_t>(i)]
                                                                                  : QSizePolicy::Preferred);
    w->setSizePolicy(policy);
  }
  updateGeometry();
}

void FittingRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fit(event->size().width());
}

}  // namespace dorvu::ui
