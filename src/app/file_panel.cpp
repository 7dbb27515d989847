#include "app/file_panel.h"

#include <QFileDialog>
#include <memory>

namespace dorvu::app {

void openFilePanel(QFileDialog* dialog, std::function<void(std::optional<std::filesystem::path>)> done) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Both signals come for a chosen file; only a dismissal is answered by `finished`.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& file) {
    *answered = true;
    done(std::filesystem::path(file.toStdString()));
  });
  QObject::connect(dialog, &QFileDialog::finished, dialog, [done, answered](int) {
    if (!*answered) done(std::nullopt);
  });
  dialog->open();
}

}  // namespace dorvu::app
