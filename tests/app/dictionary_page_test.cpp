// The Dictionary page's CSV export as the program runs it, offscreen: the save panel's name and
// message, the file written with the cells as they stand, and the line that says how many rows.
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/page_context.h"
#include "dictionary/dictionary_entry.h"
#include "storage/dorvu_logger.h"
#include "support/temp_dir.h"
#include "ui/qt_test_main.h"

namespace dorvu::app {
namespace {

void ensureQt() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "dictionary_page_tests";
  static char* argv[] = {name, nullptr};
  // Made once and never destroyed: at exit Qt's thread data is gone before static destructors.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

QFileDialog* openPanel() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) return dialog;
  return nullptr;
}

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

DictionaryEntry entry(const std::string& term, std::optional<std::string> replacement = std::nullopt,
                      std::vector<std::string> aliases = {}) {
  DictionaryEntry e;
  e.id = Uuid::random();
  e.term = term;
  e.replacement = std::move(replacement);
  e.aliases = std::move(aliases);
  return e;
}

TEST(DictionaryPageTest, TheCsvExportNamesTheFileSaysWhatItIsForAndCountsItsRows) {
  ensureQt();
  dorvu::test::TempDir dir;
  DorvuLogger log({dir / "Logs", false});
  const std::vector<DictionaryEntry> entries{entry("Kubernetes"), entry("min mejl", "anna@example.se", {"mejlen"}),
                                             entry("plus", "+46 70 123 45 67")};
  exportDictionaryCSV(entries, log);
  QApplication::processEvents();
  QFileDialog* panel = openPanel();
  ASSERT_TRUE(panel);
  auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text(), QStringLiteral("Dorvu dictionary.csv"));
  auto* message = panel->findChild<QLabel*>(QStringLiteral("fileDialogMessage"));
  ASSERT_TRUE(message);
  EXPECT_EQ(
      message->text(),
      QStringLiteral("Opens in LibreOffice Calc or another spreadsheet, and other dictation apps can import it."));
  panel->setDirectory(QString::fromStdString(dir.path().string()));
  panel->selectFile(QString::fromStdString((dir / "Dorvu dictionary.csv").string()));
  QMetaObject::invokeMethod(panel, "accept");
  QApplication::processEvents();
  EXPECT_EQ(contents(dir / "Dorvu dictionary.csv"),
            "Kubernetes\nmin mejl,anna@example.se\nmejlen,anna@example.se\nplus,+46 70 123 45 67\n");
  log.waitIdle();
  EXPECT_NE(contents(log.logFile()).find("INFO Dictionary exported as CSV (4 rows)"), std::string::npos)
      << contents(log.logFile());
}

// The phone's export says in its panel what the file is for, and writes the dictionary as it was
// when the panel opened: an entry added while the panel is up is not in the file.
TEST(DictionaryPageTest, ThePhoneExportSaysWhatItIsForAndWritesTheEntriesOfItsOpening) {
  ensureQt();
  dorvu::test::TempDir dir;
  std::vector<DictionaryEntry> entries{entry("Kubernetes"), entry("min mejl", "anna@example.se")};
  DictionaryEntry off = entry("Grafana");
  off.enabled = false;
  entries.push_back(off);
  exportDictionaryForPhone(entries, "2.4");
  entries.push_back(entry("Added later"));
  QApplication::processEvents();
  QFileDialog* panel = openPanel();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->windowTitle(), QStringLiteral("Export Dictionary for iPhone"));
  auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text(), QStringLiteral("Dorvu dictionary.dorvudict"));
  auto* message = panel->findChild<QLabel*>(QStringLiteral("fileDialogMessage"));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text(), QStringLiteral("Open the file on your phone to use the same words in Dorvu there."));
  panel->setDirectory(QString::fromStdString(dir.path().string()));
  panel->selectFile(QString::fromStdString((dir / "Dorvu dictionary.dorvudict").string()));
  QMetaObject::invokeMethod(panel, "accept");
  QApplication::processEvents();
  const std::string file = contents(dir / "Dorvu dictionary.dorvudict");
  EXPECT_NE(file.find("\"Kubernetes\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"anna@example.se\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"Dorvu 2.4\""), std::string::npos) << file;
  EXPECT_EQ(file.find("Grafana"), std::string::npos) << "a switched-off entry stays out";
  EXPECT_EQ(file.find("Added later"), std::string::npos) << "the file is the dictionary of the panel's opening";
}

}  // namespace
}  // namespace dorvu::app
