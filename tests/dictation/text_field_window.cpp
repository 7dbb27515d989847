// A small window of the tests' own with one text field that has the focus. Every change of the
// field's text is written to the file given with --out, so a test sees what a paste put there.
//   text_field_window --out FILE [--password] [--initial TEXT] [--select-all | --select FROM LENGTH]
// With --select-all the text is selected once the window is up, as a person selects it: also as
// the X11 PRIMARY selection. --select selects LENGTH characters from FROM the same way, with the
// caret at the selection's end as a mouse drag leaves it.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

void save(const QString& path, const QString& text) {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return;
  f.write(text.toUtf8());
  f.commit();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QString out, initial;
  bool password = false, selectAll = false;
  int selectFrom = -1, selectLength = 0;
  const auto args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
    else if (args[i] == "--initial" && i + 1 < args.size()) initial = args[++i];
    else if (args[i] == "--password") password = true;
    else if (args[i] == "--select-all") selectAll = true;
    else if (args[i] == "--select" && i + 2 < args.size()) {
      selectFrom = args[++i].toInt();
      selectLength = args[++i].toInt();
    }
  }
  if (out.isEmpty()) return 2;
  QWidget window;
  window.setWindowTitle(password ? "Password field" : "Text field");
  auto* layout = new QVBoxLayout(&window);
  auto* field = new QLineEdit(&window);
  if (password) field->setEchoMode(QLineEdit::Password);
  layout->addWidget(field);
  field->setText(initial);
  field->end(false);
  QObject::connect(field, &QLineEdit::textChanged, [&](const QString& t) { save(out, t); });
  window.resize(420, 80);
  window.show();
  window.activateWindow();
  field->setFocus();
  // The file appears once the window is up and the field has the focus.
  QTimer::singleShot(300, [&] {
    window.activateWindow();
    field->setFocus();
    if (selectAll) field->selectAll();
    else if (selectFrom >= 0) field->setSelection(selectFrom, selectLength);
    if (field->hasSelectedText()) QApplication::clipboard()->setText(field->selectedText(), QClipboard::Selection);
    save(out, field->text());
  });
  return app.exec();
}
