// The Notes page: its model as tables, the page driven as a person would (type, edit, delete and
// undo, export), and pictures of it empty and filled in both appearances.
#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/interface_text.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "qt_test_main.h"
#include "storage/dorvu_logger.h"
#include "storage/notes_markdown.h"
#include "storage/notes_store.h"
#include "storage/voice_action_store.h"
#include "support/local_time.h"
#include "support/temp_dir.h"
#include "ui/kit/day_heading.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/main/navigation.h"
#include "ui/quicknotes/note_row.h"
#include "ui/quicknotes/notes_page.h"
#include "ui/setting_keys.h"
#include "cut_texts.h"
#include "view_pictures.h"

namespace dorvu::ui::quicknotes {
namespace {

using Strings = std::vector<std::string>;
using std::chrono::hours;
using std::chrono::minutes;

using dorvu::test::localAt;

DorvuNote note(std::string text, TimePoint created, std::optional<TimePoint> done = std::nullopt,
               std::optional<std::string> app = std::nullopt) {
  DorvuNote n;
  n.id = Uuid::random();
  n.text = std::move(text);
  n.createdAt = created;
  n.doneAt = done;
  n.sourceAppName = std::move(app);
  return n;
}

Strings texts(const std::vector<DorvuNote>& notes) {
  Strings out;
  for (const auto& n : notes) out.push_back(n.text);
  return out;
}

CommitmentItem item(std::string what, std::string title, bool done) {
  CommitmentItem i;
  i.commitment.key = what;
  i.commitment.what = std::move(what);
  i.title = std::move(title);
  if (done) i.done = i.date;
  return i;
}

// MARK: the model

TEST(QuickNotesModel, DayHeadingsFollowTheCalendar) {
  const TimePoint now = localAt(2026, 3, 1, 9, 30);  // a Sunday, the day after the last of February
  struct Case {
    TimePoint day;
    const char* heading;
    const char* swedishDate;  // the date's own words in a Swedish interface
  };
  const std::vector<Case> cases = {
      {localAt(2026, 3, 1, 0, 0), "Today", nullptr},
      {localAt(2026, 3, 1, 23, 59), "Today", nullptr},
      {localAt(2026, 2, 28, 23, 59), "Yesterday", nullptr},  // across the end of the month
      {localAt(2026, 2, 28, 0, 1), "Yesterday", nullptr},
      {localAt(2026, 2, 27, 23, 59), "Friday 27 February", "fredag 27 februari"},
      {localAt(2026, 1, 1, 12, 0), "Thursday 1 January", "torsdag 1 januari"},
      {localAt(2025, 12, 31, 12, 0), "31 December 2025", "31 december 2025"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heading);
    EXPECT_EQ(dayHeading(c.day, now, InterfaceLocale::EnglishUS), c.heading);
    if (c.swedishDate) {
      EXPECT_EQ(dayHeading(c.day, now, InterfaceLocale::SwedishSE), c.swedishDate);
    }
  }
  // The first of January: yesterday is in the year before.
  EXPECT_EQ(dayHeading(localAt(2025, 12, 31, 8, 0), localAt(2026, 1, 1, 8, 0), InterfaceLocale::EnglishUS),
            "Yesterday");
}

TEST(QuickNotesModel, TabsCountNotesAndCommitmentsButNeverSuggestions) {
  const TimePoint t = localAt(2026, 5, 4, 10, 0);
  const std::vector<DorvuNote> notes = {note("a", t), note("b", t), note("c", t, t + hours(1))};
  const std::vector<CommitmentItem> items = {item("send the deck", "Weekly", false), item("book", "Weekly", true),
                                             item("call", "Board", true)};
  EXPECT_EQ(tabTitle(NotesTab::Open, notes, items), "Open (3)");
  EXPECT_EQ(tabTitle(NotesTab::Completed, notes, items), "Completed (3)");
  EXPECT_EQ(tabTitle(NotesTab::Open, {}, {}), "Open (0)");
}

TEST(QuickNotesModel, TheListShowsTheTabGroupedByDayAndNarrowedBySearch) {
  const TimePoint now = localAt(2026, 5, 6, 15, 0);
  const std::vector<DorvuNote> notes = {
      note("Ring Anna", localAt(2026, 5, 6, 9, 0)),
      note("Buy MILK", localAt(2026, 5, 5, 18, 0), std::nullopt, "Mail"),
      note("milk was bought", localAt(2026, 5, 1, 8, 0), localAt(2026, 5, 6, 8, 0)),
      note("old and done", localAt(2026, 5, 2, 8, 0), localAt(2026, 5, 3, 8, 0)),
  };
  struct Case {
    const char* name;
    NotesTab tab;
    std::string query;
    std::vector<std::pair<std::string, Strings>> groups;
  };
  const std::vector<Case> cases = {
      {"open by creation", NotesTab::Open, "", {{"Today", {"Ring Anna"}}, {"Yesterday", {"Buy MILK"}}}},
      {"completed by completion",
       NotesTab::Completed,
       "",
       {{"Today", {"milk was bought"}}, {"Sunday 3 May", {"old and done"}}}},
      {"search ignores case and stays in its tab", NotesTab::Open, " \tmilk ", {{"Yesterday", {"Buy MILK"}}}},
      {"search finds the application", NotesTab::Open, "mail", {{"Yesterday", {"Buy MILK"}}}},
      {"nothing found", NotesTab::Completed, "anna", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto content = listContent(notes, {}, {}, c.tab, c.query, std::nullopt, now, InterfaceLocale::EnglishUS);
    std::vector<std::pair<std::string, Strings>> groups;
    for (const auto& g : content.groups) groups.emplace_back(g.heading, texts(g.notes));
    EXPECT_EQ(groups, c.groups);
    EXPECT_EQ(content.emptyState.has_value(), c.groups.empty());
    EXPECT_FALSE(content.commitmentsSection);
  }
}

TEST(QuickNotesModel, KeysActOnTheSelectionOnlyWhenNothingElseTakesThem) {
  const TimePoint t = localAt(2026, 5, 4, 10, 0);
  const std::vector<DorvuNote> notes = {note("a", t), note("b", t)};
  const std::set<Uuid> one = {notes[0].id}, two = {notes[0].id, notes[1].id}, unknown = {Uuid::random()};
  auto context = [](std::set<Uuid> selection) {
    KeyContext c;
    c.selection = std::move(selection);
    return c;
  };
  struct Case {
    const char* name;
    Key key;
    KeyContext context;
    KeyEffect effect;
  };
  KeyContext withModifier = context(one), hidden = context(one), modal = context(one), typing = context(one),
             editing = context(one);
  withModifier.controlOptionOrCommand = true;
  hidden.pageShown = false;
  modal.modalInFront = true;
  typing.textFieldFocused = true;
  editing.editing = true;
  const std::vector<Case> cases = {
      {"Return edits the one note", Key::Return, context(one), KeyEffect::BeginEdit},
      {"Enter too", Key::Enter, context(one), KeyEffect::BeginEdit},
      {"Return with two passes on", Key::Return, context(two), KeyEffect::PassOn},
      {"Return on an unknown id is taken", Key::Return, context(unknown), KeyEffect::Swallow},
      {"Space toggles", Key::Space, context(two), KeyEffect::ToggleDone},
      {"Delete deletes", Key::Delete, context(one), KeyEffect::DeleteSelection},
      {"Forward Delete too", Key::ForwardDelete, context(two), KeyEffect::DeleteSelection},
      {"nothing selected", Key::Space, context({}), KeyEffect::PassOn},
      {"another key", Key::Other, context(one), KeyEffect::PassOn},
      {"with Control", Key::Delete, withModifier, KeyEffect::PassOn},
      {"another page", Key::Space, hidden, KeyEffect::PassOn},
      {"behind a dialog", Key::Delete, modal, KeyEffect::PassOn},
      {"typing in a field", Key::Space, typing, KeyEffect::PassOn},
      {"while editing", Key::Return, editing, KeyEffect::PassOn},
  };
  for (const auto& c : cases) EXPECT_EQ(keyEffect(c.key, c.context, notes), c.effect) << c.name;
}

TEST(QuickNotesModel, ThePageMenuOffersWhatThereIsToActOn) {
  const TimePoint t = localAt(2026, 5, 4, 10, 0);
  auto enabled = [](const std::vector<MenuItem>& menu) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& m : menu)
      if (m.action != MenuItem::Action::Divider) out.emplace_back(m.title, m.enabled);
    return out;
  };
  using Row = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(enabled(pageMenu({}, false)), (Row{{"Export as Markdown…", true},
                                               {"Copy All Open Notes", false},
                                               {"Delete Completed Notes…", false},
                                               {"Delete All Notes…", false}}));
  EXPECT_EQ(enabled(pageMenu({note("done", t, t)}, true)), (Row{{"Export as Markdown…", true},
                                                                {"Copy All Open Notes", false},
                                                                {"Delete Completed Notes…", true},
                                                                {"Delete All Notes…", true},
                                                                {"Show Tips", true}}));
  const std::vector<DorvuNote> notes = {note("a", t), note("done", t, t), note("b", t)};
  EXPECT_EQ(copiedText({notes[2].id, notes[0].id}, notes), "a\nb") << "store order, one line feed, nothing more";
  EXPECT_EQ(copyToast(1), "Copied");
  EXPECT_EQ(copyToast(2), "Copied 2 notes");
  EXPECT_EQ(deleteQuestion(1), "Delete this note?");
  EXPECT_EQ(deleteQuestion(3), "Delete 3 notes?");
}

// MARK: the page

struct PageFixture {
  ::dorvu::test::TempDir dir;
  ManualQueue main;
  DorvuLogger log{{dir / "Logs", false}};
  crypto::SymmetricKey key = *crypto::makeRandomKey();
  std::unique_ptr<NotesStore> store = open();
  NotesUndo undo;
  NavigationState nav{SidebarItem::Notes};
  std::vector<std::string> copied;
  std::vector<size_t> asked;
  bool answerDelete = true;
  std::optional<std::filesystem::path> exportTo;
  std::function<void()> whileAskingWhere;  // what happens while the save panel is open
  InterfaceLocale locale = InterfaceLocale::EnglishUS;
  TimePoint now = localAt(2026, 5, 6, 15, 0);
  std::function<std::vector<VoiceAction>()> voiceActions;

  std::unique_ptr<NotesStore> open() {
    auto s = std::make_unique<NotesStore>(
        NotesStore::Deps{main, [this] { return std::optional(key); }, log, dir / "notes.json"});
    settle(*s);
    return s;
  }
  void settle(NotesStore& s) {
    for (int i = 0; i < 3; ++i) {
      s.waitForIO();
      main.drain();
    }
  }
  std::unique_ptr<NotesPane> page() {
    NotesPane::Services s{*store};
    s.undo = &undo;
    s.now = [this] { return now; };
    s.copy = [this](const std::string& text) { copied.push_back(text); };
    s.askDelete = [this](size_t count) {
      asked.push_back(count);
      return answerDelete;
    };
    s.exportPath = [this] {
      if (whileAskingWhere) whileAskingWhere();
      return exportTo;
    };
    s.hintDismissed = [] { return false; };
    s.voiceActions = voiceActions;
    s.locale = locale;
    auto p = std::make_unique<NotesPane>(std::move(s), &nav);
    p->resize(900, 700);
    p->show();
    QApplication::processEvents();
    return p;
  }
  // The store's changes reach the page on the next turn of the event loop.
  void turn() {
    main.drain();
    QApplication::processEvents();
    QApplication::processEvents();
  }
  NoteRow* row(NotesPane& page, const std::string& text) {
    for (auto* r : page.rows())
      if (r->note().text == text) return r;
    return nullptr;
  }
};

// Commands seeded in the dictation's language and the interface's: the home page names both; the
// Notes page's line and hints name the first enabled one, with examples in the dictation language.
TEST(QuickNotesModel, TheSpokenHintsNameTheFirstPhraseWithTheDictationLanguagesExample) {
  ::dorvu::test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", {}};
  VoiceActionStore voice(defaults);
  voice.seedBuiltInsIfNeeded("sv", true, false, std::chrono::system_clock::now(), "en");
  EXPECT_EQ(notePhrases(voice.actions()), (std::vector<SpokenPhrase>{{"anteckna", "sv"}, {"take a note", "en"}}));
  const auto note = notePhrase(voice.actions());
  const auto reminder = reminderPhrase(voice.actions());
  EXPECT_EQ(note, std::optional<std::string>("anteckna"));
  EXPECT_EQ(reminder, std::optional<std::string>("p\u00E5minn mig"));
  EXPECT_EQ(
      voiceNoteSentence(note, reminder, true),
      "Say \u201Canteckna \u2026\u201D from any app, or \u201Cp\u00E5minn mig \u2026\u201D for something at a time.");
  EXPECT_EQ(voiceNoteSentence(note, reminder, false), "Say \u201Canteckna \u2026\u201D to add a note from any app.");
  EXPECT_EQ(voiceNoteSentence(std::nullopt, reminder, true), "Add notes by speaking, from any app.");
  struct Case {
    std::string language, note, reminder;
  };
  for (const Case& c : {Case{"sv", "ring Anna halv tre", "ring SEB imorgon klockan tio"},
                        Case{"", "ring Anna halv tre", "ring SEB imorgon klockan tio"},
                        Case{"no", "ring Anna halv tre", "ring banken i morgen klokka ti"},
                        Case{"da", "call Anna at half past two", "call the bank tomorrow at ten"},
                        Case{"en", "call Anna at half past two", "call the bank tomorrow at ten"}}) {
    SCOPED_TRACE(c.language);
    const SpokenExamples examples = spokenExamples(c.language);
    EXPECT_EQ(
        hintSentence(*note, examples.note, "press Ctrl + Space"),
        "Or say it: press Ctrl + Space and say \u201Canteckna " + c.note + "\u201D. It lands here, from any app.");
    EXPECT_EQ(reminderHintSentence(*reminder, examples.reminder),
              "Something at a time? Say \u201Cp\u00E5minn mig " + c.reminder +
                  "\u201D and it goes to Reminders, with a notification.");
  }

  // The first enabled note action decides, even when its phrase is the placeholder alone.
  auto actions = voice.actions();
  for (auto& a : actions)
    if (a.phrase == "anteckna {text}") a.enabled = false;
  EXPECT_EQ(notePhrase(actions), std::optional<std::string>("take a note"));
  const auto english = std::find_if(actions.begin(), actions.end(),
                                    [](const VoiceAction& a) { return a.phrase == "take a note {text}"; });
  ASSERT_NE(english, actions.end());
  VoiceAction bare = *english;
  bare.phrase = "{text}";
  actions.insert(actions.begin(), bare);
  EXPECT_EQ(notePhrase(actions), std::nullopt) << "the walk stops at the bare placeholder";
}

// The Notes page's texts as a Swedish interface shows them, from the build's catalogue: a count
// chooses its form (the one-note forms name no number), and a hint's parts stay in order.
class SwedishNotesTextsTest : public ::testing::Test {
 protected:
  void SetUp() override { interface_text::use("sv", DORVU_CATALOGUE_FOLDER); }
  void TearDown() override { interface_text::use("en", {}); }
};

TEST_F(SwedishNotesTextsTest, CountsTabsAndHintsReadInSwedish) {
  struct Case {
    size_t count;
    const char* toast;
    const char* question;
  };
  for (const Case& c : {Case{1, "Flyttad till Klara", "Ta bort anteckningen?"},
                        Case{2, "2 anteckningar flyttade till Klara", "Ta bort 2 anteckningar?"}}) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(toggleToast(true, c.count), c.toast);
    EXPECT_EQ(deleteQuestion(c.count), c.question);
  }
  EXPECT_EQ(copyToast(3), "3 anteckningar kopierade");
  EXPECT_EQ(tabTitle(NotesTab::Completed, {}, {}), "Klara (0)");
  DorvuNote note;
  note.text = "Ring Anna";
  note.sourceAppName = "Firefox";
  const std::string caption = noteCaption(note, InterfaceLocale::SwedishSE);
  EXPECT_TRUE(caption.ends_with(" \u00B7 i Firefox")) << caption;
  // How to record, the lead-in and the example, each where the Swedish sentence has it.
  EXPECT_EQ(
      hintSentence("anteckna", "ring Anna halv tre", recordingInstruction(false, false, false, "Ctrl + Mellanslag")),
      "Eller s\u00E4g det: tryck p\u00E5 Ctrl + Mellanslag och s\u00E4g \u201Danteckna ring Anna halv tre\u201D. "
      "Det hamnar h\u00E4r, fr\u00E5n vilken app som helst.");
  EXPECT_EQ(voiceNoteSentence(std::string("anteckna"), std::string("p\u00E5minn mig"), true),
            "S\u00E4g \u201Danteckna \u2026\u201D fr\u00E5n vilken app som helst, eller \u201Dp\u00E5minn mig "
            "\u2026\u201D f\u00F6r n\u00E5got vid en viss tid.");
  const auto menu = noteContextMenu({Uuid::random(), Uuid::random()}, {});
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(menu.front().title, "Kopiera 2 anteckningar");
}

// On the page: the line under the list and the first-note card's hints.
// Copy, Share and Delete take room only while they show: away from the pointer the text has the
// row's width up to its trailing margin.
TEST(NotesPage, AHiddenRowsActionsTakeNoPlace) {
  NoteRow row(note("a note long enough to fill a good part of the row it is shown in, and to wrap when narrowed",
                   localAt(2026, 3, 2, 9, 0)),
              false, "", false, InterfaceLocale::EnglishUS, {});
  row.resize(480, 120);
  row.show();
  const auto textRight = [&] {
    row.layout()->activate();
    return row.textLabel()->geometry().right();
  };
  const int away = textRight();
  EXPECT_EQ(away, row.layout()->contentsRect().right()) << "nothing kept for the hidden actions";
  row.setHovering(true);
  const int over = textRight();
  EXPECT_LT(over, row.copyButton()->geometry().left() + row.copyButton()->parentWidget()->x());
  EXPECT_LT(over, away);
  row.setHovering(false);
  EXPECT_EQ(textRight(), away);
}

// A row left standing through a switch of the appearance draws its tick in the new one's accent,
// as a row made afresh does.
TEST(NotesPage, ACompletedNotesTickFollowsTheAppearance) {
  Theme::shared().setAppearance(Appearance::Light);
  NoteRow row(note("call the bank", localAt(2026, 3, 2, 9, 0), localAt(2026, 3, 2, 10, 0)), false, "", false,
              InterfaceLocale::EnglishUS, {});
  row.show();
  auto* toggle = qobject_cast<QToolButton*>(row.toggleButton());
  ASSERT_NE(toggle, nullptr);
  const auto tick = [toggle] { return toggle->icon().pixmap(toggle->iconSize(), 2).toImage(); };
  const auto drawn = [](Appearance a) {
    return symbolPixmap("checkmark.circle.fill", Theme::qcolor(Swatch::highlight.resolve(a)), Typeface::regular16.size,
                        2)
        .toImage();
  };
  ASSERT_NE(drawn(Appearance::Light), drawn(Appearance::Dark)) << "the accents differ, so the tick can tell them apart";
  EXPECT_EQ(tick(), drawn(Appearance::Light));
  Theme::shared().setAppearance(Appearance::Dark);
  EXPECT_EQ(tick(), drawn(Appearance::Dark));
  Theme::shared().setAppearance(Appearance::Light);
  EXPECT_EQ(tick(), drawn(Appearance::Light));
}

TEST(NotesPage, TheVoiceLineAndHintsNameOnePhrase) {
  PageFixture f;
  ::dorvu::test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", {}};
  VoiceActionStore voice(defaults);
  voice.seedBuiltInsIfNeeded("sv", true, false, std::chrono::system_clock::now(), "en");
  f.voiceActions = [&] { return voice.actions(); };
  {
    auto page = f.page();
    f.turn();
    auto* hint = page->findChild<QLabel*>(QStringLiteral("notesVoiceHint"));
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text().toStdString().find(" or "), std::string::npos) << hint->text().toStdString();
    EXPECT_NE(hint->text().toStdString().find("\u201Canteckna "), std::string::npos) << hint->text().toStdString();
  }
  f.store->add(note("Book the dentist", f.now - hours(2)));
  auto page = f.page();
  f.turn();
  auto lines = page->findChildren<QLabel*>(QStringLiteral("notesVoiceLine"));
  ASSERT_FALSE(lines.empty());
  const std::set<std::string> sentences{
      "Say \u201Canteckna \u2026\u201D from any app, or \u201Cp\u00E5minn mig \u2026\u201D for something at a time.",
      "Say \u201Canteckna \u2026\u201D to add a note from any app."};
  for (auto* line : lines) EXPECT_TRUE(sentences.contains(line->text().toStdString())) << line->text().toStdString();
}

// The first-note card: the checklist symbol in a frame 24 wide at the card's 24-point inset, its
// words 16 after the frame.
TEST(NotesPage, TheFirstNoteCardsWordsStandSixteenAfterTheSymbolsFrame) {
  PageFixture f;
  auto page = f.page();
  f.turn();
  auto* card = page->findChild<QWidget*>(QStringLiteral("firstNoteCard"));
  ASSERT_TRUE(card);
  card->layout()->activate();
  auto* symbol = card->findChild<QWidget*>(QStringLiteral("firstNoteSymbol"));
  ASSERT_TRUE(symbol);
  EXPECT_EQ(symbol->width(), 24);
  EXPECT_EQ(symbol->x(), 24);
  QLabel* title = nullptr;
  for (auto* label : card->findChildren<QLabel*>())
    if (label->text() == QStringLiteral("No notes yet")) title = label;
  ASSERT_TRUE(title);
  EXPECT_EQ(title->mapTo(card, QPoint()).x(), 24 + 24 + 16);
}

TEST(NotesPage, TypeEditDeleteUndoAndExportANote) {
  PageFixture f;
  auto page = f.page();
  EXPECT_TRUE(page->rows().empty());
  ASSERT_FALSE(page->newNoteButton()->isVisible()) << "without content the first-note card offers its own";
  auto* first = page->findChild<QAbstractButton*>(QStringLiteral("firstNoteNewNote"));
  ASSERT_TRUE(first);
  first->click();
  f.turn();
  ASSERT_TRUE(page->composing());

  // Type a note.
  QTest::keyClicks(page->composerField(), "  buy oat milk ");
  QTest::keyClick(page->composerField(), Qt::Key_Return);
  f.turn();
  ASSERT_EQ(texts(f.store->notes()), Strings{"buy oat milk"});
  EXPECT_FALSE(page->composing());
  EXPECT_EQ(page->selection(), std::set<Uuid>{f.store->notes()[0].id}) << "the saved note is selected";
  EXPECT_EQ(page->tabs()->titles().value(0).toStdString(), "Open (1)");
  ASSERT_TRUE(f.row(*page, "buy oat milk"));
  EXPECT_TRUE(page->newNoteButton()->isVisible());
  f.store->waitForIO();
  EXPECT_EQ(texts(f.open()->notes()), Strings{"buy oat milk"}) << "on disk once the write ran";

  // Edit it in place: double-click, type, Return.
  QTest::mouseDClick(f.row(*page, "buy oat milk"), Qt::LeftButton);
  f.turn();
  NoteRow* editing = f.row(*page, "buy oat milk");
  ASSERT_TRUE(editing && editing->editor());
  editing->editor()->selectAll();
  QTest::keyClicks(editing->editor(), "buy oat milk and bread");
  QTest::keyClick(editing->editor(), Qt::Key_Return);
  f.turn();
  EXPECT_EQ(texts(f.store->notes()), Strings{"buy oat milk and bread"});
  EXPECT_FALSE(page->editingID());

  // Delete it from its row, then take it back with the confirmation's Undo.
  const DorvuNote before = f.store->notes()[0];
  NoteRow* r = f.row(*page, "buy oat milk and bread");
  ASSERT_TRUE(r);
  r->deleteButton()->click();
  f.turn();
  EXPECT_TRUE(f.store->notes().empty());
  EXPECT_TRUE(f.asked.empty()) << "one note goes without asking";
  EXPECT_EQ(page->confirmationLabel()->text().toStdString(), "Note deleted");
  ASSERT_TRUE(page->confirmationUndo()->isVisibleTo(page.get()));
  page->confirmationUndo()->click();
  f.turn();
  ASSERT_EQ(f.store->notes(), std::vector<DorvuNote>{before}) << "back with every field as it was";
  ASSERT_TRUE(f.row(*page, "buy oat milk and bread"));

  // Deleting again and undoing through the window's undo list does the same.
  page->select({before.id});
  page->runMenu(MenuItem::Action::Delete, page->selection());
  f.turn();
  EXPECT_TRUE(f.store->notes().empty());
  EXPECT_EQ(f.undo.nextName(), std::optional<std::string>("Delete Note"));
  EXPECT_TRUE(page->undo());
  f.turn();
  EXPECT_EQ(f.store->notes(), std::vector<DorvuNote>{before});

  // Export: the file holds exactly the Markdown of the store's notes as they were when it was
  // asked for; a note spoken while the save panel is open is not in it.
  f.store->add(note("call the plumber", f.now - hours(30), f.now - hours(2)));
  f.turn();
  const std::vector<DorvuNote> asked = f.store->notes();
  f.whileAskingWhere = [&] { f.store->add(note("spoken meanwhile", f.now)); };
  f.exportTo = f.dir / "out" / "Dorvu-notes.md";
  std::filesystem::create_directories(f.exportTo->parent_path());
  page->runMenu(MenuItem::Action::Export);
  f.whileAskingWhere = nullptr;
  ASSERT_EQ(f.store->notes().size(), asked.size() + 1);
  std::ifstream in(*f.exportTo);
  std::stringstream written;
  written << in.rdbuf();
  EXPECT_EQ(written.str(), notesMarkdown(asked));
  EXPECT_NE(written.str().find("- [x] "), std::string::npos);
  EXPECT_NE(written.str().find("- [ ] "), std::string::npos);
  f.exportTo.reset();  // a cancelled panel writes nothing
  std::filesystem::remove(f.dir / "out" / "Dorvu-notes.md");
  page->runMenu(MenuItem::Action::Export);
  EXPECT_FALSE(std::filesystem::exists(f.dir / "out" / "Dorvu-notes.md"));
}

TEST(NotesPage, SeveralNotesAreDeletedOnlyAfterAskingAndTheKeysReachTheSelection) {
  PageFixture f;
  for (const char* text : {"one", "two", "three"}) f.store->add(note(text, f.now - minutes(5)));
  auto page = f.page();
  f.turn();
  ASSERT_EQ(page->rows().size(), 3u);

  // A click selects a row and gives the list the keys; Space completes the selection and the
  // Completed tab then counts it.
  page->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
  QTest::mouseClick(f.row(*page, "three"), Qt::LeftButton);
  f.turn();
  EXPECT_EQ(page->selection(), std::set<Uuid>{f.store->notes()[0].id});
  auto keyTarget = [&] { return QApplication::focusWidget() ? QApplication::focusWidget() : page.get(); };
  QTest::keyClick(keyTarget(), Qt::Key_Space);
  f.turn();
  EXPECT_EQ(f.store->completedNotes().size(), 1u);
  EXPECT_EQ(page->tabs()->titles().value(1).toStdString(), "Completed (1)");
  EXPECT_EQ(page->confirmationLabel()->text().toStdString(), "Moved to Completed");

  f.answerDelete = false;
  page->runMenu(MenuItem::Action::DeleteAll);
  f.turn();
  EXPECT_EQ(f.asked, std::vector<size_t>{3});
  EXPECT_EQ(f.store->notes().size(), 3u) << "Cancel changes nothing";
  f.answerDelete = true;
  // Shift-click selects the run of rows between; two rows are deleted after asking.
  QTest::mouseClick(f.row(*page, "two"), Qt::LeftButton);
  f.turn();
  QTest::mouseClick(f.row(*page, "one"), Qt::LeftButton, Qt::ShiftModifier);
  f.turn();
  ASSERT_EQ(page->selection().size(), 2u);
  QTest::keyClick(keyTarget(), Qt::Key_Delete);
  f.turn();
  EXPECT_EQ(f.asked, (std::vector<size_t>{3, 2}));
  EXPECT_EQ(texts(f.store->notes()), Strings{"three"}) << "the completed note stays";
  EXPECT_TRUE(page->selection().empty());
  EXPECT_EQ(page->confirmationLabel()->text().toStdString(), "2 notes deleted");
  page->confirmationUndo()->click();
  f.turn();
  EXPECT_EQ(texts(f.store->notes()), (Strings{"three", "two", "one"}));
  EXPECT_EQ(page->rows().size(), 2u);

  // Ctrl+Z takes back the newest change still in the window's undo list, here the completion.
  QTest::keyClick(keyTarget(), Qt::Key_Z, Qt::ControlModifier);
  f.turn();
  EXPECT_TRUE(f.store->completedNotes().empty());
  EXPECT_EQ(page->rows().size(), 3u);
}

// A double-click on a note's words edits that note and selects it, whatever was selected before,
// so the Space after the edit completes that note and no other.
TEST(NotesPage, ADoubleClickOnTheWordsEditsThatNoteAndTheSpaceAfterCompletesIt) {
  PageFixture f;
  for (const char* text : {"one", "two", "three"}) f.store->add(note(text, f.now - minutes(5)));
  auto page = f.page();
  f.turn();
  page->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
  auto keyTarget = [&] { return QApplication::focusWidget() ? QApplication::focusWidget() : page.get(); };
  auto idOf = [&](const std::string& text) { return f.row(*page, text)->note().id; };
  const Uuid one = idOf("one"), two = idOf("two");

  // A click on the words selects the row, as a click beside them does.
  ASSERT_TRUE(f.row(*page, "one")->textLabel());
  QTest::mouseClick(f.row(*page, "one")->textLabel(), Qt::LeftButton);
  f.turn();
  EXPECT_EQ(page->selection(), std::set<Uuid>{one});

  for (Qt::Key end : {Qt::Key_Escape, Qt::Key_Return}) {
    SCOPED_TRACE(end == Qt::Key_Escape ? "edit cancelled" : "edit kept");
    // As the desktop sends a double-click: a press and release, then the second press as a
    // double-click, all to the words under the pointer.
    QLabel* words = f.row(*page, "two")->textLabel();
    QTest::mouseClick(words, Qt::LeftButton);
    QTest::mouseDClick(words, Qt::LeftButton);
    f.turn();
    EXPECT_EQ(page->editingID(), std::optional<Uuid>(two)) << "the note clicked on is edited";
    EXPECT_EQ(page->selection(), std::set<Uuid>{two});
    NoteRow* editing = f.row(*page, "two");
    ASSERT_TRUE(editing && editing->editor());
    EXPECT_EQ(QApplication::focusWidget(), editing->editor());
    QTest::keyClick(editing->editor(), end);
    f.turn();
    EXPECT_FALSE(page->editingID());
  }
  // Two rows selected, a double-click on one of them edits neither.
  QTest::mouseClick(f.row(*page, "one")->textLabel(), Qt::LeftButton, Qt::ControlModifier);
  f.turn();
  ASSERT_EQ(page->selection(), (std::set<Uuid>{one, two}));
  QTest::mouseDClick(f.row(*page, "one")->textLabel(), Qt::LeftButton, Qt::ControlModifier);
  f.turn();
  EXPECT_FALSE(page->editingID());
  QTest::mouseClick(f.row(*page, "two")->textLabel(), Qt::LeftButton);
  f.turn();
  ASSERT_EQ(page->selection(), std::set<Uuid>{two});

  QTest::keyClick(keyTarget(), Qt::Key_Space);
  f.turn();
  std::vector<Uuid> completed;
  for (const auto& n : f.store->completedNotes()) completed.push_back(n.id);
  EXPECT_EQ(completed, std::vector<Uuid>{two}) << "only the edited note is completed";
  EXPECT_EQ(page->confirmationLabel()->text().toStdString(), "Moved to Completed");
}

// A change that draws the list anew (another note completed from its circle, an undo) leaves
// the keys with the list: the Space after it completes the selected note.
TEST(NotesPage, TheListKeepsTheKeysWhenItIsDrawnAnew) {
  PageFixture f;
  for (const char* text : {"one", "two", "three"}) f.store->add(note(text, f.now - minutes(5)));
  auto page = f.page();
  f.turn();
  page->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
  const Uuid one = f.row(*page, "one")->note().id, three = f.row(*page, "three")->note().id;
  QTest::mouseClick(f.row(*page, "one")->textLabel(), Qt::LeftButton);
  f.turn();
  ASSERT_EQ(page->selection(), std::set<Uuid>{one});
  QWidget* list = QApplication::focusWidget();
  ASSERT_TRUE(list);
  QTest::mouseClick(f.row(*page, "three")->toggleButton(), Qt::LeftButton);
  f.turn();
  ASSERT_EQ(f.store->completedNotes().size(), 1u);
  QWidget* focus = QApplication::focusWidget();
  ASSERT_TRUE(focus);
  EXPECT_EQ(focus->objectName().toStdString(), "notesList") << "the new list has the keys";
  QTest::keyClick(focus, Qt::Key_Space);
  f.turn();
  std::set<Uuid> completed;
  for (const auto& n : f.store->completedNotes()) completed.insert(n.id);
  EXPECT_EQ(completed, (std::set<Uuid>{one, three})) << "Space completed the selected note";
}

// A note written on the page is the newest change: Ctrl+Z takes it away, and the older change
// waits for the next Ctrl+Z.
TEST(NotesPage, CtrlZAfterANewNoteTakesThatNoteAway) {
  PageFixture f;
  f.store->add(note("Book the dentist", f.now - hours(2)));
  auto page = f.page();
  f.turn();
  page->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
  auto keyTarget = [&] { return QApplication::focusWidget() ? QApplication::focusWidget() : page.get(); };
  NoteRow* dentist = f.row(*page, "Book the dentist");
  ASSERT_TRUE(dentist);
  dentist->deleteButton()->click();
  f.turn();
  ASSERT_TRUE(f.store->notes().empty());

  page->startComposing();
  f.turn();
  QTest::keyClicks(page->composerField(), "Buy oat milk");
  QTest::keyClick(page->composerField(), Qt::Key_Return);
  f.turn();
  ASSERT_EQ(texts(f.store->notes()), Strings{"Buy oat milk"});
  EXPECT_EQ(f.undo.nextName(), std::optional<std::string>("New Note"));
  EXPECT_EQ(page->undoActionName(), std::optional<std::string>("New Note"));

  QTest::keyClick(keyTarget(), Qt::Key_Z, Qt::ControlModifier);
  f.turn();
  EXPECT_TRUE(f.store->notes().empty()) << "the new note is taken away, the deleted one stays deleted";
  EXPECT_TRUE(page->rows().empty());
  QTest::keyClick(keyTarget(), Qt::Key_Z, Qt::ControlModifier);
  f.turn();
  EXPECT_EQ(texts(f.store->notes()), Strings{"Book the dentist"}) << "the older change comes next";
}

// The "Note deleted" bar offers the undo of its own change only while that change can be undone:
// an undo of a later change leaves it, Ctrl+Z of its own change takes it away.
TEST(NotesPage, TheDeletedBarGoesWhenCtrlZBringsTheNoteBack) {
  PageFixture f;
  f.store->add(note("Book the dentist", f.now - hours(2)));
  f.store->add(note("Call the plumber", f.now - hours(1)));
  auto page = f.page();
  f.turn();
  page->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
  auto keyTarget = [&] { return QApplication::focusWidget() ? QApplication::focusWidget() : page.get(); };
  f.row(*page, "Book the dentist")->deleteButton()->click();
  f.turn();
  ASSERT_TRUE(page->confirmationUndo()->isVisibleTo(page.get()));
  // A later change without a bar of its own, undone: the bar still stands for the delete.
  page->startComposing();
  f.turn();
  QTest::keyClicks(page->composerField(), "Buy oat milk");
  QTest::keyClick(page->composerField(), Qt::Key_Return);
  f.turn();
  QTest::keyClick(keyTarget(), Qt::Key_Z, Qt::ControlModifier);
  f.turn();
  EXPECT_EQ(texts(f.store->notes()), Strings{"Call the plumber"});
  EXPECT_TRUE(page->confirmationUndo()->isVisibleTo(page.get()));
  // Ctrl+Z of the delete itself: the note is back and the bar with its Undo is gone.
  QTest::keyClick(keyTarget(), Qt::Key_Z, Qt::ControlModifier);
  f.turn();
  EXPECT_EQ(texts(f.store->notes()).size(), 2u);
  EXPECT_FALSE(page->confirmationUndo()->isVisibleTo(page.get()));
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("notesConfirmation"))->isVisible());

  // The other way round: the bar's Undo, and Ctrl+Z then has nothing of that delete to repeat.
  f.row(*page, "Call the plumber")->deleteButton()->click();
  f.turn();
  page->confirmationUndo()->click();
  f.turn();
  EXPECT_EQ(texts(f.store->notes()).size(), 2u);
  EXPECT_FALSE(f.undo.canUndo());
}

// The confirmation bar comes in from the bottom edge while it fades in; with reduced motion it is
// simply there.
TEST(NotesPage, TheConfirmationBarSlidesAndFadesInUnlessMotionIsReduced) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    PageFixture f;
    UserDefaults defaults{f.dir / "settings.json", f.dir / "managed.json"};
    defaults.put(settings::kDebugReduceMotion, reduced);
    Theme::shared().setDefaults(&defaults, true);
    f.store->add(note("Book the dentist", f.now - hours(2)));
    f.store->add(note("Call the plumber", f.now - hours(1)));
    auto page = f.page();
    f.turn();
    auto* bar = page->findChild<QWidget*>(QStringLiteral("notesConfirmation"));
    ASSERT_TRUE(bar);
    auto* content = bar->findChild<QWidget*>(QStringLiteral("notesConfirmationContent"));
    ASSERT_TRUE(content);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(bar->graphicsEffect());
    ASSERT_TRUE(fade);
    f.row(*page, "Book the dentist")->deleteButton()->click();
    ASSERT_TRUE(bar->isVisible());
    if (reduced) {
      EXPECT_EQ(fade->opacity(), 1.0);
      EXPECT_EQ(content->y(), 0);
    } else {
      // Just begun: below its place and see-through; then in place and whole.
      EXPECT_LT(fade->opacity(), 1.0);
      EXPECT_GT(content->y(), 0);
      EXPECT_TRUE(QTest::qWaitFor([&] { return fade->opacity() == 1.0 && content->y() == 0; }, 5000));
    }
    // Its Undo clears it at once.
    page->confirmationUndo()->click();
    EXPECT_FALSE(bar->isVisible());
    Theme::shared().setDefaults(nullptr, false);
  }
}

// "New Note" is the page's main action: the accent fill, the plus before its title.
TEST(NotesPage, NewNoteIsTheAccentFilledHeaderButton) {
  PageFixture f;
  f.store->add(note("Book the dentist", f.now - hours(2)));
  auto page = f.page();
  f.turn();
  QAbstractButton* button = page->newNoteButton();
  ASSERT_TRUE(button);
  ASSERT_TRUE(button->isVisible());
  EXPECT_EQ(button->text(), QStringLiteral("New Note"));
  const QImage drawn = button->grab().toImage();
  EXPECT_EQ(drawn.pixelColor(drawn.width() - 4, drawn.height() / 2).rgb(), Theme::shared().color(Swatch::accent).rgb());
}

// The tabs by their keys: Alt and the tab's position, shown in the strip's tooltips. Ctrl and a
// digit switch nothing: on the desktop they pick a dictation mode.
TEST(NotesPage, AltAndTheTabsPositionSwitchTabs) {
  PageFixture f;
  f.store->add(note("Book the dentist", f.now - hours(26)));
  f.store->add(note("Pick up the parcel", f.now - hours(3), f.now - hours(1)));
  auto page = f.page();
  f.turn();
  QApplication::setActiveWindow(page.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
  auto* tabs = page->findChild<TabStrip*>(QStringLiteral("notesTabs"));
  ASSERT_TRUE(tabs);
  struct Press {
    Qt::Key key;
    Qt::KeyboardModifier modifier;
    NotesTab tab;  // the tab shown after it
  };
  const Press presses[] = {{Qt::Key_2, Qt::ControlModifier, NotesTab::Open},
                           {Qt::Key_2, Qt::AltModifier, NotesTab::Completed},
                           {Qt::Key_1, Qt::ControlModifier, NotesTab::Completed},
                           {Qt::Key_1, Qt::AltModifier, NotesTab::Open}};
  for (const Press& p : presses) {
    SCOPED_TRACE(QKeySequence(int(p.modifier) | int(p.key)).toString().toStdString());
    tabs->setFocus();
    QTest::keyClick(tabs, p.key, p.modifier);
    f.turn();
    EXPECT_EQ(page->tab(), p.tab);
    EXPECT_EQ(tabs->selected(), p.tab == NotesTab::Completed ? 1 : 0);
  }
  // The tab's count stays on the tab; its tooltip names the key.
  EXPECT_EQ(tabs->titles().value(1), QStringLiteral("Completed (1)"));
  EXPECT_EQ(tabs->toolTipOf(1), QStringLiteral("Completed (Alt + 2)"));
}

class NotesPagePictures : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override { Theme::shared().setAppearance(GetParam()); }
  void TearDown() override { Theme::shared().setAppearance(Appearance::Light); }
};

TEST_P(NotesPagePictures, EmptyAndFilled) {
  for (const char* language : {"en", "sv"}) {
    const bool swedish = std::string_view(language) == "sv";
    const QString suffix = swedish ? QStringLiteral("-sv") : QString();
    interface_text::use(language, DORVU_CATALOGUE_FOLDER);
    PageFixture f;
    f.locale = swedish ? InterfaceLocale::SwedishSE : InterfaceLocale::EnglishUS;
    {
      auto page = f.page();
      EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("firstNoteCard")));
      test::saveViewPicture(page.get(), QStringLiteral("quick-notes-empty") + suffix,
                            Theme::shared().color(Swatch::canvas));
    }
    const TimePoint now = f.now;
    f.store->add(note("Send Lena the budget draft before Friday", now - hours(50), std::nullopt, "Thunderbird"));
    f.store->add(note("Book the dentist", now - hours(26)));
    f.store->add(note("Pick up the parcel at the post office", now - hours(3), now - hours(1)));
    f.store->add(
        note("Ring Anna about the kick-off\nand ask for the room number", now - hours(2), std::nullopt, "Slack"));
    f.store->add(note("Buy oat milk", now - minutes(20)));
    auto page = f.page();
    f.turn();
    EXPECT_EQ(page->rows().size(), 4u);
    page->select({f.store->notes()[0].id});
    EXPECT_EQ(test::cutTexts(page.get()), std::vector<std::string>{}) << language;
    test::saveViewPicture(page.get(), QStringLiteral("quick-notes") + suffix, Theme::shared().color(Swatch::canvas));
    page->setTab(NotesTab::Completed);
    f.turn();
    EXPECT_EQ(page->rows().size(), 1u);
    test::saveViewPicture(page.get(), QStringLiteral("quick-notes-completed") + suffix,
                          Theme::shared().color(Swatch::canvas));
    interface_text::use("en", {});
  }
}

INSTANTIATE_TEST_SUITE_P(Appearances, NotesPagePictures, ::testing::Values(Appearance::Light, Appearance::Dark));

}  // namespace
}  // namespace dorvu::ui::quicknotes

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
