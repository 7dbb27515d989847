/*
 * Rebuilds the dialog's grid one row lower and puts a word-wrapped label across the freed row 0.
 */
#include "ui/kit/file_dialog_message.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <algorithm>
#include <vector>

namespace dorvu::ui {

void setFileDialogMessage(QFileDialog* dialog, const QString& message) {
  if (!dialog || message.isEmpty()) return;
  // The grid exists only once Qt has built its own widgets, so this comes before layout() is read.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
  if (!grid) return;
  // The dialog's own rows move one row down to make room at the top.
  struct Placed {
    QLayoutItem* item;
    int row, column, rows, columns;
  };
  std::vector<Placed> placed;
  // Going from the back, a removal does not shift the indexes still to visit. The position is read
  // before takeAt, since the grid forgets it with the item.
  for (int i = grid->count(); i-- > 0;) {
    Placed p{nullptr, 0, 0, 1, 1};
    grid->getItemPosition(i, &p.row, &p.column, &p.rows, &p.columns);
    p.item = grid->takeAt(i);
    placed.push_back(p);
  }
  const int columns = std::max(1, grid->columnCount());
  for (const Placed& p : placed) grid->addItem(p.item, p.row + 1, p.column, p.rows, p.columns);
  auto* label = new QLabel(message, dialog);
  label->setObjectName(QStringLiteral("fileDialogMessage"));
  label->setWordWrap(true);
  grid->addWidget(label, 0, 0, 1, columns);
}

}  // namespace dorvu::ui
