// The guide's first page: the mark at rest, the headline typing itself out, and two lines.
#include <QVBoxLayout>

#include "ui/kit/interface_text.h"
#include "ui/kit/theme.h"
#include "ui/pill/mark.h"
#include "ui/welcome/guide_widgets.h"
#include "ui/welcome/welcome_steps.h"

namespace dorvu::ui {

// Returns the page without a parent, for the caller to place. With a preview set, the page is
// drawn from fixed values: the mark takes the preview's still and the headline does not type.
QWidget* makeHelloStep(StepContext& c) {
  auto* page = new QWidget;
  QVBoxLayout* column = pageColumn(page, 48, 16);
  column->addStretch(1);
  MarkView::Options mark;
  mark.state = MarkState::Rest;
  mark.size = 180;
  if (c.preview()) mark.still = c.preview()->mark;
  column->addWidget(new MarkView(mark, page), 0, Qt::AlignHCenter);
  column->addSpacing(8);
  // Typing is also left out when the user's theme settings ask for reduced motion.
  const bool animate = !c.preview() && !Theme::shared().reducesMotion();
  auto* headline = new TypingHeadline(qi18nc("Welcome guide", "You speak. Dorvu writes."), animate,
                                      FontToken{32, FontWeight::Bold, FontDesign::Serif}, page);
  headline->setObjectName(QStringLiteral("typingHeadline"));
  column->addWidget(headline);
  column->addWidget(wrapped(qi18nc("Welcome guide",
                                   "Dictation and meetings on your computer, built for Swedish and twelve other "
                                   "languages."),
                            Swatch::inkSecondary, Typeface::regular16, Qt::AlignHCenter, page));
  column->addSpacing(4);
  column->addWidget(
      wrapped(qi18nc("Welcome guide", "In the file manager and your desktop's settings the app is called Dorvu."),
              Swatch::inkTertiary, Typeface::regular13, Qt::AlignHCenter, page));
  // Two stretches here against one at the top put the content above the middle: of 300 spare
  // points, 100 go above it and 200 below.
  column->addStretch(1);
  column->addStretch(1);
  return page;
}

}  // namespace dorvu::ui
