/*
 * Shows the last step of the flow: the finished folder with its files, or a progress bar while the
 * folder is being made, and beneath either one a problem with a button to choose the folder again.
 * What to show is decided by shareStepContent; the code here lays it out. A refresh throws the
 * column away and builds it anew from the model, so nothing shown in it carries over from the
 * refresh before.
 */
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/kit/file_manager.h"
#include "ui/kit/layout_clearing.h"
#include "ui/kit/widgets.h"
#include "ui/subtitles/flow_pieces.h"
#include "ui/subtitles/subtitle_flow_steps.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui::subtitles {

// beginColumn has to come before refresh, which clears and fills m_column straight away.
SubtitleFlowShareStep::SubtitleFlowShareStep(SubtitleFlowModel& model, QWidget* parent) : FlowStep(model, parent) {
  setObjectName(QStringLiteral("subtitle-share-step"));
  beginColumn({});
  refresh();
}

void SubtitleFlowShareStep::revealFolder(const std::filesystem::path& folder) {
  // The file manager selects the folder in its parent; without one the parent opens.
  revealInFileManager(std::vector<std::filesystem::path>{folder});
}

void SubtitleFlowShareStep::refresh() {
  const ShareStepContent c = shareStepContent(m_model);
  // Without this a second refresh would add its widgets below those of the first.
  clearLayout(m_column);
  QWidget* content = m_column->parentWidget();
  if (c.block == ShareStepContent::Block::Ready) {
    auto* header = new QHBoxLayout;
    header->addWidget(stepTitle(qi18n("Your folder is ready."), content), 0, Qt::AlignBaseline);
    header->addStretch(1);
    auto* show =
        new KitButton(QStringLiteral("\u274F  ") + qi18n("Show in Files"), KitButton::Kind::Secondary, true, content);
    show->setObjectName(QStringLiteral("show-folder"));
    // The visible title starts with a drawn symbol, so the accessible name is set without it.
    show->setAccessibleName(qi18n("Show in Files"));
    // The folder is read from the model at the click, not captured here, so a click after the
    // model has let go of it does nothing.
    connect(show, &QAbstractButton::clicked, this, [this] {
      if (m_model.folder) revealFolder(*m_model.folder);
    });
    header->addWidget(show, 0, Qt::AlignBaseline);
    m_column->addLayout(header);
    auto* name = new Label(qs(c.folderName), FlowColor::secondaryText, FlowFont::bodyRegular, content);
    name->setObjectName(QStringLiteral("folder-name"));
    m_column->addWidget(name);
    auto* card = new Surface(content);
    card->setObjectName(QStringLiteral("folder-items"));
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(16, 0, 16, 0);
    rows->setSpacing(0);
    for (size_t i = 0; i < c.rows.size(); ++i) {
      // Dividers stand between rows only: three rows get two.
      if (i > 0) rows->addWidget(new Divider(card, 0.7));
      auto* row = new QWidget(card);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 10, 0, 10);
      line->setSpacing(16);
      // Aligned to the top so that the symbol stays beside the name when a long purpose wraps.
      line->addWidget(new SymbolLabel(c.rows[i].symbol, FlowColor::accent, 14, 20, row), 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      texts->addWidget(new Label(qs(c.rows[i].name), FlowColor::primaryText, FlowFont::bodyMedium, row));
      texts->addWidget(wrapping(qs(c.rows[i].purpose), FlowColor::secondaryText, FlowFont::detailDigits, row));
      line->addLayout(texts, 1);
      row->setAccessibleName(qs(c.rows[i].name + ", " + c.rows[i].purpose));
      rows->addWidget(row);
    }
    m_column->addWidget(card);
  } else if (c.block == ShareStepContent::Block::Making) {
    m_column->addWidget(stepTitle(qi18n("Making the folder\u2026"), content));
    auto* bar = new FlowProgress(content);
    bar->setObjectName(QStringLiteral("making"));
    bar->setMinimumWidth(120);
    bar->setMaximumWidth(QWIDGETSIZE_MAX);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar->setValue(c.fraction);
    bar->setAccessibleName(qi18n("Making the folder"));
    m_column->addWidget(bar);
    m_column->addWidget(wrapping(qi18n("The films take the longest: each one is made again with the text in "
                                       "the picture."),
                                 FlowColor::secondaryText, FlowFont::bodyRegular, content));
  }
  // Tested apart from the block, so a problem also shows when there is neither a folder nor one
  // being made.
  if (c.problem) {
    m_column->addWidget(new ProblemBanner(qs(*c.problem), content));
    auto* again = new KitButton(qi18n("Choose a Folder Again\u2026"), KitButton::Kind::Secondary, true, content);
    again->setObjectName(QStringLiteral("folder-again"));
    connect(again, &QAbstractButton::clicked, this, [this] { m_model.chooseFolderAgain(); });
    m_column->addWidget(again, 0, Qt::AlignLeft);
  }
  // Takes up the spare height, so the content stays at the top.
  m_column->addStretch(1);
}

}  // namespace dorvu::ui::subtitles
