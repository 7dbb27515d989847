// The shell's toasts in Swedish on the pill's card: each title runs on one line without being cut,
// and each message within the lines the card shows, with the values they are shown with.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <fstream>
#include <set>

#include "app/api_key_entry.h"
#include "platform/interface_text.h"
#include "platform/serial_queue.h"
#include "ui/kit/theme.h"
#include "ui/pill/pill_window.h"

using namespace dorvu;

namespace {

struct Toast {
  std::string title, message;
  bool actions = false;
};

// As the shell makes them, with long values where they take values.
std::vector<Toast> shellToasts() {
  const std::string keys = "Ctrl + Alt + Skift + Blanksteg", standIn = "Höger Ctrl", japanese = "japanska";
  return {
      {i18nc("Pill toast title", "Couldn't save note"),
       i18nc("Pill toast subtitle", "Copied to the clipboard instead. Dorvu couldn't unlock its storage key.")},
      {i18nc("Pill toast title", "Couldn't save the change"),
       i18nc("Pill toast subtitle", "It holds until Dorvu quits. Dorvu couldn't unlock its storage key.")},
      {i18nc("Pill toast title", "Couldn't open the download page"),
       i18nc("Pill toast subtitle", "Its address is on the clipboard")},
      {i18nc("Pill toast title", "%1 is taken", keys),
       i18nc("Pill toast subtitle",
             "Your desktop keeps %1 for itself, so it can't start a dictation. Holding %2 still records, or choose "
             "other keys for Record.",
             keys, standIn),
       true},
      {i18nc("Pill toast title", "%1 stays with %2", "Ctrl + 4",
             i18nc("Shortcut name in a conflict message", "AI Prompt mode")),
       i18nc("Pill toast subtitle",
             "%1 is set to %2, which is already used by %3, so Dorvu does not take it. Choose other keys in Settings, "
             "Shortcuts.",
             i18nc("Shortcut name", "Read Selection Aloud"), "Ctrl + 4",
             i18nc("Shortcut name in a conflict message", "AI Prompt mode")),
       true},
      {i18nc("Pill toast title", "Some shortcuts are not taken"),
       i18nc("Pill toast subtitle", "Dorvu does not take these keys. Choose others in Settings, Shortcuts."), true},
      {i18nc("Pill toast title", "Dictation is not ready"),
       i18nc("Pill toast subtitle", "The record shortcut could not be installed yet.")},
      {i18nc("Pill toast title", "Make the pill yours"),
       i18nc("Pill toast subtitle", "Hover for mode & language · drag it anywhere to move it.")},
      {i18nc("Pill toast title", "History isn't being saved"),
       i18nc(
           "Pill toast subtitle",
           "Dorvu couldn't read its key from the keyring. Quit and reopen Dorvu, and unlock the keyring if it asks.")},
      {i18nc("Pill toast title", "%1 pauses", keys),
       i18nc("Pill toast subtitle", "Pause or stop on the pill. Esc stops.")},
      {i18nc("Pill toast title", "Couldn't download the Kokoro voice (%1)", japanese), "", false},
      {i18nc("Pill toast title", "Downloading the Kokoro voice (%1)", japanese),
       i18nc("Pill toast subtitle", "eSpeak NG reads until it is here")},
      {i18nc("Pill toast title", "The Kokoro voice (%1) is ready", japanese), ""},
      {i18nc("Pill toast title", "No voice on this computer reads %1", "nederländska"),
       i18nc("Pill toast subtitle", "Install the espeak-ng package, then read it aloud again.")},
      {i18nc("Pill toast title", "No voice on this computer to read with"),
       i18nc("Pill toast subtitle", "Download the Kokoro voice (%1) and Dorvu reads on this computer.", japanese),
       true},
      {i18nc("Pill toast title", "Reading as written"),
       i18nc("Pill toast subtitle", "Couldn't translate to %1", "nederländska")},
      {i18nc("Pill toast title", "Reading aloud"),
       i18nc("Pill toast subtitle", "No ElevenLabs key: this computer's voice")},
      {i18nc("Pill toast title", "Local Mode is on"),
       i18nc("Pill toast subtitle",
             "Summarize needs the cloud. Use End & Save… for a local text file, or turn off Local Mode in Settings.")},
      {i18nc("Pill toast title", "50 modes"),
       i18nc("Pill toast subtitle", "You have 50 modes, the most Dorvu keeps. Delete one to add another.")},
      {i18nc("Pill toast title", "You dictate a lot in %1", "LibreOffice Writer"),
       i18nc("Pill toast subtitle", "Want it to sound like you there?"), true},
      {i18nc("Pill toast title", "Your modes couldn't be saved"),
       i18nc("Pill toast subtitle", "Unlock the keyring and change a mode again.")},
      {i18nc("Pill toast title", "Session started"),
       i18nc("Pill toast subtitle", "Dictations collect here. Save or summarize anytime, then end the session.")},
      {i18nc("Pill toast title", "Summarizing your session…"),
       i18nc("Pill toast subtitle", "Your summary will be ready to save in a moment.")},
      {i18nc("Pill toast title", "Couldn't read the selection"),
       i18nc("Pill toast subtitle", "The program in front didn't answer in time. Try again.")},
      {i18nc("Pill toast title", "No text selected"),
       i18nc("Pill toast subtitle", "Select text first, then choose Rewrite Selection in the tray menu again.")},
      {i18nc("Pill toast title", "The microphone stopped"),
       i18nc("Pill toast subtitle", "An audio device changed while you dictated. Dictate the rest again.")},
      {i18nc("Pill toast title", "Switched to the default microphone"),
       i18nc("Pill toast subtitle", "Your microphone was lost while you dictated.")},
      {i18nc("Pill toast title", "Transcript ready"),
       i18ncp("Pill toast subtitle", "%2 \u00B7 %1 word", "%2 \u00B7 %1 words", 1200, "1200", "Veckomöte med kunden")},
  };
}

// A text of po/sv.po: where it stands, its English and, for a count, its plural.
struct CatalogueText {
  std::string context, text, plural;
};

// The one-line string of a po line ("…" with C escapes) as it stands.
std::string poString(const std::string& line) {
  const auto open = line.find('"'), close = line.rfind('"');
  std::string out;
  if (open == std::string::npos || close <= open) return out;
  for (size_t i = open + 1; i < close; ++i) {
    if (line[i] == '\\' && i + 1 < close) {
      const char c = line[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += line[i];
    }
  }
  return out;
}

// Every text of the catalogue, its obsolete entries left out.
std::vector<CatalogueText> catalogueTexts() {
  std::ifstream po(std::string(DORVU_SOURCE_DIR) + "/po/sv.po");
  std::vector<CatalogueText> texts;
  CatalogueText entry;
  std::string* field = nullptr;
  auto finish = [&] {
    if (!entry.text.empty()) texts.push_back(entry);
    entry = {};
    field = nullptr;
  };
  for (std::string line; std::getline(po, line);) {
    if (line.empty()) {
      finish();
      continue;
    }
    if (line.starts_with("msgctxt ")) {
      field = &entry.context;
    } else if (line.starts_with("msgid_plural ")) {
      field = &entry.plural;
    } else if (line.starts_with("msgid ")) {
      field = &entry.text;
    } else if (line.starts_with("msgstr")) {
      field = nullptr;
      continue;
    } else if (!line.starts_with("\"") || !field) {
      continue;
    }
    *field += poString(line);
  }
  finish();
  return texts;
}

// The contexts of the pill's toasts: the texts that stand as a toast's title, and those that stand
// under it.
const std::set<std::string> kTitleContexts = {"Pill toast title",   "Pill toast title: music",
                                              "Pill message",       "Pill toast when AI fails",
                                              "Confirmation toast", "Voice action result shown in the pill"};
const std::set<std::string> kDetailContexts = {"Pill toast subtitle", "Pill toast detail",
                                               "Pill toast detail: why, then where the text is",
                                               "Toast subtitle under Pasted as dictated"};

// A text as shown in the language in use, each argument given a typical value: a name the length
// of a key's or a language's ("Höger Ctrl"), and a count's own number of two digits.
std::string shownWithValues(const CatalogueText& t) {
  if (t.plural.empty())
    return interface_text::substitute(interface_text::lookup(t.context.c_str(), t.text.c_str()),
                                      {"Höger Ctrl", "Höger Ctrl", "Höger Ctrl", "Höger Ctrl"});
  return interface_text::substitute(
      interface_text::lookupPlural(t.context.c_str(), t.text.c_str(), t.plural.c_str(), 12),
      {"12", "Höger Ctrl", "Höger Ctrl", "Höger Ctrl"});
}

// Whether a toast's title runs on one line, uncut, at the widest the card grows to.
bool titleFits(const std::string& title) {
  ui::PillToastOptions o;
  o.title = title;
  const int advance = QFontMetrics(ui::pillToastTitleFont(o)).horizontalAdvance(QString::fromStdString(title));
  return advance <= ui::pillToastTitleWidth(o, advance);
}

// A toast's detail as the narrowest card draws it: its lines, the last cut where it goes on.
QStringList detailLines(const std::string& detail) {
  ui::PillToastOptions o;
  o.title = "Klart";
  o.message = detail;
  const ui::PillToastLayout layout = ui::pillToastLayout(o, 0, 14, 0, 0);
  return ui::pillToastMessageLines(QString::fromStdString(detail), ui::pillToastMessageFont(), layout.messageWidth,
                                   ui::pillToastMessageMostLines(o));
}

bool detailFits(const std::string& detail) {
  const QStringList lines = detailLines(detail);
  return !lines.isEmpty() && (!lines.last().endsWith(QChar(0x2026)) || detail.ends_with("…"));
}

// Work done where it is posted, as the main thread would run it.
struct InlineExecutor final : Executor {
  void post(std::function<void()> work) override { work(); }
  bool isCurrent() const override { return true; }
};

}  // namespace

TEST(ShellToastsInSwedish, EachTitleRunsOnOneLineAndEachMessageWithinTheCard) {
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  ASSERT_EQ(interface_text::language(), "sv");
  for (const Toast& t : shellToasts()) {
    SCOPED_TRACE(t.title);
    ui::PillToastOptions o;
    o.title = t.title;
    o.message = t.message;
    if (t.actions) o.actions.push_back({"OK", true, nullptr});
    const QFont titleFont = ui::pillToastTitleFont(o);
    const int advance = QFontMetrics(titleFont).horizontalAdvance(QString::fromStdString(t.title));
    EXPECT_LE(advance, ui::pillToastTitleWidth(o, advance)) << "the title is cut";
    const ui::PillToastLayout layout = ui::pillToastLayout(o, 0, 14, 0, advance);
    const QStringList lines = ui::pillToastMessageLines(QString::fromStdString(t.message), ui::pillToastMessageFont(),
                                                        layout.messageWidth, ui::pillToastMessageMostLines(o));
    if (!lines.isEmpty()) {
      EXPECT_FALSE(lines.last().endsWith(QChar(0x2026)) && !t.message.ends_with("…"))
          << "the message is cut: " << lines.join("|").toStdString();
    }
  }
  interface_text::use("en", {});
}

// Every toast text of the catalogue, as the pill's card shows it in Swedish: a title on one line
// at the widest the card grows to, a detail within its lines at the narrowest card, wherever the
// English is whole there.
TEST(ShellToastsInSwedish, EveryToastTextOfTheCatalogueFitsTheCardWhereTheEnglishDoes) {
  const auto texts = catalogueTexts();
  int titles = 0, details = 0;
  for (const CatalogueText& t : texts) {
    // The custom modes' toasts share one context: their details are the sentences.
    const bool modeToast = t.context == "Custom mode toast (title, then text)";
    const bool title = kTitleContexts.contains(t.context) || (modeToast && !t.text.ends_with('.'));
    const bool detail = kDetailContexts.contains(t.context) || (modeToast && t.text.ends_with('.'));
    if (!title && !detail) continue;
    interface_text::use("en", {});
    const std::string english = shownWithValues(t);
    interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
    ASSERT_EQ(interface_text::language(), "sv");
    const std::string swedish = shownWithValues(t);
    SCOPED_TRACE(t.context + ": " + english + " -> " + swedish);
    if (t.plural.empty()) {
      EXPECT_NE(interface_text::translation(t.context.c_str(), t.text.c_str()), std::nullopt) << "no Swedish";
    }
    if (title) {
      ++titles;
      if (titleFits(english)) {
        EXPECT_TRUE(titleFits(swedish)) << "the title is cut";
      }
    } else {
      ++details;
      if (detailFits(english)) {
        EXPECT_TRUE(detailFits(swedish)) << "the detail is cut: " << detailLines(swedish).join("|").toStdString();
      }
    }
  }
  // The table is the catalogue's: it holds the toasts the program raises, not a few of them.
  EXPECT_GT(titles, 150);
  EXPECT_GT(details, 80);
  interface_text::use("en", {});
}

// The key dialog in Swedish, with a key stored: its texts and buttons are Swedish and every line
// is whole at the size the dialog takes (pictures in DORVU_VIEW_PNG_DIR when set).
TEST(ShellDialogsInSwedish, TheKeyDialogHoldsItsSwedishLines) {
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  ASSERT_EQ(interface_text::language(), "sv");
  InlineExecutor inline_;
  std::optional<app::APIKeyEntry::Alert> asked;
  app::APIKeyEntry entry(
      {inline_, inline_, nullptr, nullptr, nullptr, nullptr, nullptr,
       [&](const app::APIKeyEntry::Alert& a, std::function<void(app::APIKeyEntry::Answer)>) { asked = a; }});
  entry.showAPIKeyAlert(std::string("sk-ant-api03-abcdefghijklmnop"));
  ASSERT_TRUE(asked);
  for (const auto appearance : {ui::Appearance::Light, ui::Appearance::Dark}) {
    ui::Theme::shared().setAppearance(appearance);
    QApplication::setPalette(ui::Theme::palette(appearance));
    auto dialog = app::APIKeyEntry::buildDialog(*asked);
    dialog->show();
    QApplication::processEvents();
    QStringList buttons, labels;
    for (auto* b : dialog->findChildren<QAbstractButton*>()) buttons << b->text();
    for (auto* l : dialog->findChildren<QLabel*>()) {
      labels << l->text();
      for (const QString& line : l->text().split(QLatin1Char('\n')))
        EXPECT_LE(l->fontMetrics().horizontalAdvance(line), l->contentsRect().width()) << line.toStdString();
    }
    EXPECT_EQ(buttons, (QStringList{"Spara", "Avbryt", "Ta bort nyckel"}));
    EXPECT_EQ(labels.value(0), QString::fromUtf8("API-nyckel för Anthropic"));
    EXPECT_TRUE(labels.value(1).startsWith(QString::fromUtf8("Nuvarande nyckel: ")) &&
                labels.value(1).contains(QString::fromUtf8("\nKlistra in en ny nyckel")))
        << labels.value(1).toStdString();
    if (const QByteArray dir = qgetenv("DORVU_VIEW_PNG_DIR"); !dir.isEmpty())
      dialog->grab().save(QString::fromUtf8(dir) +
                          (appearance == ui::Appearance::Dark ? "/api-key-sv-dark.png" : "/api-key-sv-light.png"));
  }
  ui::Theme::shared().setAppearance(ui::Appearance::Light);
  QApplication::setPalette(ui::Theme::palette(ui::Appearance::Light));
  interface_text::use("en", {});
}
