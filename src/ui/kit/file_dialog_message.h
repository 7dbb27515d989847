#pragma once

class QFileDialog;
class QString;

namespace dorvu::ui {

// Shows `message` above the rows of a file dialog, saying what the file or folder is for. The
// dialog becomes Qt's own, whose rows are ours to add to on every desktop.
void setFileDialogMessage(QFileDialog* dialog, const QString& message);

}  // namespace dorvu::ui
