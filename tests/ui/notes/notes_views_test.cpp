// The views of meeting notes, questions and commitments: their models as tables, their widgets
// drawn without a display in both appearances (written to DORVU_VIEW_PNG_DIR when set, as
// scripts/render-views does), and a few of them driven as a person would.
#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>

#include "meeting/commitment_index.h"
#include "meeting/notes_template.h"
#include "meeting/setting_keys.h"
#include "platform/reminders/fake_reminder_service.h"
#include "platform/interface_text.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "qt_test_main.h"
#include "storage/dorvu_logger.h"
#include "storage/project_library.h"
#include "storage/transcript_store.h"
#include "support/local_time.h"
#include "support/temp_dir.h"
#include "ui/kit/theme.h"
#include "ui/main/navigation.h"
#include "ui/notes/commitments_views.h"
#include "ui/notes/follow_up_sheet.h"
#include "ui/notes/last_time_card.h"
#include "ui/notes/mail_targets.h"
#include "ui/notes/meeting_ask_view.h"
#include "ui/notes/notes_view.h"
#include "ui/notes/template_editor.h"
#include "view_pictures.h"

namespace dorvu::ui {
namespace {

using Strings = std::vector<std::string>;
using meeting::CommitmentIndex;

using dorvu::test::localTime;

// A paragraph lasts nine seconds, so the sample's starts leave gaps between them. A time that
// falls in a gap has to be matched by the start before it.
Transcript::Paragraph said(double start, Transcript::Speaker speaker, std::string text) {
  Transcript::Paragraph p;
  p.start = start;
  p.end = start + 9;
  p.speaker = speaker;
  p.text = std::move(text);
  return p;
}

// Nothing is put between the spans. The double space in an expected text such as "Send the offer
// Anna · Friday" therefore comes from the spans themselves.
std::string plain(const std::vector<NotesSpan>& spans) {
  std::string out;
  for (const auto& s : spans) out += s.text;
  return out;
}

// The tests below address these lines by index: 0 is the Summary heading, 1 its paragraph, 3 the
// decision, 5 Anna's item, 6 the user's own item and 9 the open question. A line added in the
// middle shifts chipButton(5, 0), markButton(6) and the row checks. "ej angivet" is Swedish for
// "not stated" and stands where a due day would.
const char* kSampleNotes =
    "## Summary\nThe team went through the offer for Vallbro and agreed on the price [12:34].\n"
    "## Decisions\n- [3:05] The offer goes out this week\n"
    "## Action items\n- [0:40] Send the offer – Anna – Friday\n- [1:10] Book a room – You – ej angivet\n"
    "- Check the budget – You and Olof – next week\n## Open questions\n- Who signs for Vallbro?";

// The time of day set here is the 14:05 expected in the facts line. localTime keeps that so in
// whichever time zone the tests run.
TranscriptSummary sampleSummary() {
  TranscriptSummary s;
  s.createdAt = Date::fromUnix(localTime(2025, 3, 4, 14, 5));
  s.text = kSampleNotes;
  s.flagged = {"Lena", "Marit"};
  s.writtenOnThisComputer = true;
  s.templateName = "Customer";
  return s;
}

// The starts lie at or just before the times quoted in the sample notes: 0:40 is second 40 and
// falls in the paragraph from 38, 1:10 is 70 and falls in the one from 68, 12:34 is 754 exactly.
std::vector<Transcript::Paragraph> sampleParagraphs() {
  return {said(0, Transcript::Speaker::You, "Let's start with the offer for Vallbro."),
          said(38, Transcript::Speaker::Others, "Anna will send the offer on Friday."),
          said(68, Transcript::Speaker::You, "I can book a room for the follow-up."),
          said(180, Transcript::Speaker::Others, "The offer goes out this week, we agreed."),
          said(754, Transcript::Speaker::You, "Then we agree on the price.")};
}

// MARK: models

TEST(NotesViewModelTest, HeaderLinesAndMarks) {
  TranscriptNotesInputs in;
  in.summary = sampleSummary();
  in.paragraphs = sampleParagraphs();
  in.transcriptID = Uuid::random();
  in.firstName = "Erik";
  in.hasFollowUpAction = true;
  in.followUpOnThisComputer = true;
  std::set<std::string> done;
  // The closure reads the set by reference, so a key inserted later shows as done as soon as the
  // model is made again from the same inputs.
  in.isDone = [&](const std::string& k) { return done.count(k) > 0; };
  auto m = TranscriptNotesModel::make(in);
  EXPECT_EQ(m.factsLine, "Customer · written on your computer 14:05");
  EXPECT_EQ(m.followUpButton, "Follow-up Email");
  EXPECT_EQ(m.followUpHelp,
            "An email to the others with what was decided and who does what. Drafted on this computer.");
  EXPECT_EQ(m.flaggedLine, "Not found in the transcript, check before you use them: Lena, Marit");
  // Four headings, one paragraph and five list items.
  ASSERT_EQ(m.rows.size(), 10u);
  EXPECT_EQ(m.rows[1].kind, NotesRow::Kind::Paragraph);
  EXPECT_EQ(plain(m.rows[1].spans), "The team went through the offer for Vallbro and agreed on the price 12:34.");
  // The time becomes a span of its own, without its brackets, and carries the second to jump to:
  // 12 * 60 + 34 = 754.
  EXPECT_EQ(m.rows[1].spans[1].seek, 754.0);
  const NotesRow& anna = m.rows[5];
  EXPECT_EQ(plain(anna.spans), "Send the offer  Anna · Friday");
  ASSERT_TRUE(anna.tick);
  EXPECT_EQ(anna.markHelp, "Mark as done");
  // The chip keeps the time as written but jumps to the start of the paragraph that holds it: 0:40
  // is shown, 38 is sought.
  EXPECT_EQ(anna.chips, (std::vector<meeting::NotesLayout::Time>{{"0:40", 38}}));
  const NotesRow& mine = m.rows[6];
  // The owner "You" is replaced by the user's first name, and the "not stated" due day is dropped,
  // so no " · " follows the name.
  EXPECT_EQ(plain(mine.spans), "Book a room  Erik");
  EXPECT_TRUE(mine.spans[1].semibold);
  EXPECT_EQ(mine.markHelp, "Mark as done, here and in Notes");
  EXPECT_EQ(m.rows[3].tick, std::nullopt);  // a decision has no mark

  // The key comes from the model's own tick. The mark and the done set must use the same key, or
  // the click would not be seen at the next make().
  done.insert(mine.tick->key);
  m = TranscriptNotesModel::make(in);
  EXPECT_TRUE(m.rows[6].done);
  EXPECT_EQ(m.rows[6].markHelp, "Done. Click to open it again.");

  // Several inputs change together here: no transcript, no word on where the notes were written,
  // no template name, and a follow-up that exists while another is being drafted. The facts line
  // shrinks to the time alone, and both the follow-up and copy buttons leave the model.
  in.transcriptID.reset();
  in.summary.writtenOnThisComputer.reset();
  in.summary.templateName.reset();
  in.summary.followUp = FollowUpEmail{};
  in.actionsInHeader = true;
  in.drafting = true;
  m = TranscriptNotesModel::make(in);
  EXPECT_EQ(m.factsLine, "written 14:05");
  for (const auto& row : m.rows) EXPECT_FALSE(row.tick);
  EXPECT_TRUE(m.showsDrafting);
  EXPECT_FALSE(m.followUpButton);
  EXPECT_FALSE(m.showsCopy);
}

TEST(NotesViewModelTest, TheUsersOwnNotesStandOut) {
  // Words that match the user's own note keep the primary tone while the text around them steps
  // back to secondary. The match splits the sentence in three: before, matched, after. With no own
  // notes, as below, the text stays one primary span.
  const auto spans = TranscriptNotesModel::spans("We think the budget is tight this year",
                                                 {{Uuid::random(), 3, "budget is tight"}}, {});
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0], (NotesSpan{"We think the ", NotesSpan::Tone::Secondary, false, {}}));
  EXPECT_EQ(spans[1], (NotesSpan{"budget is tight", NotesSpan::Tone::Primary, false, {}}));
  EXPECT_EQ(TranscriptNotesModel::spans("plain", {}, {}),
            (std::vector<NotesSpan>{{"plain", NotesSpan::Tone::Primary, false, {}}}));
  const auto paragraphs = sampleParagraphs();
  // Second 39 lies in the paragraph that starts at 38. A time before the first start falls to the
  // first paragraph, and an empty transcript gives none.
  EXPECT_EQ(TranscriptNotesModel::paragraphAt(39, paragraphs)->start, 38);
  EXPECT_EQ(TranscriptNotesModel::paragraphAt(-5, paragraphs)->start, 0);
  EXPECT_FALSE(TranscriptNotesModel::paragraphAt(5, {}));
}

TEST(NotesViewModelTest, AutoNotesLine) {
  using B = AutoNotesLineModel::Button;
  using W = meeting::AutoNotes::Wait;
  struct Case {
    std::optional<W> wait;
    std::optional<ai::LocalNotesFailure> failure;
    std::vector<B> buttons;
  };
  // A wait for heat offers no Write Now, unlike a wait for power. Notes that are too long get no
  // button at all. In the last case both a wait and a failure are given, and the wait decides: Try
  // Again is not offered.
  for (const Case& c :
       {Case{W::Heat, std::nullopt, {B::DontWrite}}, Case{W::Unplugged, std::nullopt, {B::WriteNow, B::DontWrite}},
        Case{std::nullopt, ai::LocalNotesFailure::TooLong, {}},
        Case{std::nullopt, ai::LocalNotesFailure::Stopped, {B::TryAgain}},
        Case{W::Busy, ai::LocalNotesFailure::Stopped, {B::DontWrite}}}) {
    auto m = AutoNotesLineModel::make(c.wait, c.failure, true);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->buttons, c.buttons);
  }
  // With neither a wait nor a failure there is nothing to tell, so no line is made.
  EXPECT_FALSE(AutoNotesLineModel::make(std::nullopt, std::nullopt, true));
}

TEST(LastTimeCardModelTest, GroupsAndEmptyLines) {
  meeting::LastTime last;
  last.transcript.title = "Board";
  last.transcript.createdAt = Date::fromUnix(localTime(2025, 3, 4, 10, 0));
  last.decisions = {"a", "b", "c", "d", "e"};
  last.commitments = {{"k", last.transcript.id, "Send the offer", std::string("Friday"), {}, false}};
  // The second argument is how many entries a group shows. Five decisions at a limit of 3 give
  // three entries and "and 2 more".
  auto m = LastTimeCardModel::make(last, 3);
  EXPECT_EQ(m.subtitle, "Board · 4 Mar 2025");
  // The meeting has no open questions, and an empty group is left out instead of being shown with
  // its title alone.
  ASSERT_EQ(m.groups.size(), 2u);
  EXPECT_EQ(m.groups[0].title, "DECIDED");
  EXPECT_EQ(m.groups[0].items, (Strings{"a", "b", "c"}));
  EXPECT_EQ(m.groups[0].more, "and 2 more in its notes");
  EXPECT_EQ(m.groups[1].items, Strings{"Send the offer (Friday)"});
  // Exactly as many decisions as the limit: nothing is hidden, so the line about more must go.
  last.decisions.resize(3);
  EXPECT_FALSE(LastTimeCardModel::make(last, 3).groups[0].more);
  meeting::LastTime empty;
  EXPECT_EQ(LastTimeCardModel::make(empty, 3).emptyLine, "No notes were written for it.");
  // An empty summary is enough to count as written notes. That separates a meeting nobody wrote
  // notes for from one whose notes leave nothing open.
  empty.transcript.summaries.push_back(TranscriptSummary{});
  EXPECT_EQ(LastTimeCardModel::make(empty, 3).emptyLine, "Nothing left open in its notes.");
}

// Builds an item from a meeting titled "Weekly" on 4 March 2025, with projects named P0, P1 and so
// on. Each call draws new random ids, so a test that compares ids must keep the item or its
// projects, as filterLabel's check does.
CommitmentIndex::Item item(std::string what, std::optional<std::string> when, bool shared, int projects = 0) {
  CommitmentIndex::Item i;
  i.commitment = {"K|" + what, Uuid::random(), what, std::move(when), std::nullopt, shared};
  i.title = "Weekly";
  i.date = Date::fromUnix(localTime(2025, 3, 4, 10, 0));
  for (int p = 0; p < projects; ++p) i.projects.push_back(Project{Uuid::random(), "P" + std::to_string(p)});
  return i;
}

TEST(CommitmentViewsTest, TextsAndOpeningTheMeeting) {
  constexpr auto us = InterfaceLocale::EnglishUS;
  EXPECT_EQ(CommitmentTexts::detail(item("Send", std::nullopt, false), true, us), "Weekly · Mar 4, 2025");
  // The flag says whether the due day is shown. With false, "Friday" goes from the front of the
  // line and the rest stays.
  EXPECT_EQ(CommitmentTexts::detail(item("Send", "Friday", true), true, us),
            "Friday · with others · Weekly · Mar 4, 2025");
  EXPECT_EQ(CommitmentTexts::detail(item("Send", "Friday", true), false, us), "with others · Weekly · Mar 4, 2025");
  // The day follows the locale's abbreviated date, not one fixed English order.
  EXPECT_EQ(CommitmentTexts::day(item("x", {}, false).date, InterfaceLocale::SwedishSE), "4 mars 2025");
  // A Swedish interface: its words around the meeting's own, its date in Swedish.
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  // Only the program's own words and the date change language. The title "Weekly" and the due day
  // "fredag" come from the meeting and pass through as they are.
  EXPECT_EQ(CommitmentTexts::detail(item("Send", "fredag", true), true, InterfaceLocale::SwedishSE),
            "fredag · med andra · Weekly · 4 mars 2025");
  EXPECT_EQ(CommitmentTexts::suggestionsTitle(3), "KANSKE DINA (3)");
  {
    // The model takes its words from the catalogue when it is made, so it has to be made before
    // the language is switched back. Four decisions at a limit of 3 leave one for the line about
    // more.
    meeting::LastTime last;
    last.decisions = {"a", "b", "c", "d"};
    const auto m = LastTimeCardModel::make(last, 3);
    ASSERT_FALSE(m.groups.empty());
    EXPECT_EQ(m.groups[0].title, "BESLUTAT");
    EXPECT_EQ(m.groups[0].more, "och 1 till i anteckningarna");
    EXPECT_EQ(m.title, "Förra gången");
  }
  // The chosen language holds for the whole process, so it is set back here. Later tests compare
  // English texts.
  interface_text::use("en", {});
  const auto projects = item("x", {}, false, 2).projects;
  // An id that matches none of the projects, as in the next line, reads as no filter.
  EXPECT_EQ(CommitmentTexts::filterLabel(projects, projects[1].id), "P1");
  EXPECT_EQ(CommitmentTexts::filterLabel(projects, Uuid::random()), "All Projects");
  EXPECT_EQ(CommitmentTexts::suggestionsTitle(3), "MAYBE YOURS (3)");

  dorvu::test::TempDir dir;
  ManualQueue main;
  DorvuLogger log{{dir / "logs", true}};
  TranscriptStore store{{main, dir / "t", [] { return std::optional(crypto::SymmetricKey{}); }, log}, false};
  Transcript t;
  // The starts are picked for the cases below: 12.4 has a fraction, while a commitment's time may
  // be a whole second taken from the notes.
  t.paragraphs = {said(0, {}, "a"), said(12.4, {}, "b"), said(30, {}, "c")};
  // The save is posted to the queue that stands in for the main thread, and nothing runs there
  // until drain() is called on it.
  main.post([&] { store.save(t); });
  main.drain();
  struct Case {
    std::optional<double> time;
    std::optional<std::string> target;
  };
  // A start slightly after the commitment's time still counts: 12.0 finds the paragraph at 12.4,
  // which is 0.4 s later. From 11.8 the distance is 0.6 s, so the paragraph at 0 is taken. Without
  // a time the jump is still set, but names no paragraph.
  for (const Case& c :
       {Case{12.0, t.paragraphs[1].id.str()}, {11.8, t.paragraphs[0].id.str()}, {std::nullopt, std::nullopt}}) {
    NavigationState nav(SidebarItem::Notes);
    openMeeting({"k", t.id, "Send", std::nullopt, c.time, false}, nav, store);
    EXPECT_EQ(nav.selected(), SidebarItem::Transcribe);
    EXPECT_EQ(nav.pendingTranscript, t.id.str());
    ASSERT_TRUE(nav.pendingJump);
    EXPECT_EQ(nav.pendingJump->paragraphId, c.target);
  }
  // Waits for the store's remaining work before the locals go out of scope. They are destroyed in
  // reverse order, the store first and the temporary folder last.
  store.drained().get();
}

// The suggestions' head is one button across its row: a click beside the title opens the
// section as a click on the title does.
TEST(CommitmentViewsTest, TheSuggestionsHeadTakesAClickAnywhereOnItsRow) {
  // Optional, so that a callback that did not come can be told from one that came with false.
  std::optional<bool> expanded;
  SuggestionsHeader head(3, false, [&](bool e) { expanded = e; });
  head.resize(480, head.sizeHint().height());
  head.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&head));
  EXPECT_EQ(head.button()->geometry().left(), 0);
  EXPECT_EQ(head.button()->width(), head.width());
  // A point 20 pixels from the right edge, well away from the title at the left. childAt() gives
  // the widget a real click would land on, and mapFrom() below turns the point into that widget's
  // own coordinates, which mouseClick expects.
  const QPoint beside(head.width() - 20, head.height() / 2);
  QWidget* under = head.childAt(beside);
  ASSERT_EQ(under, head.button());
  QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(&head, beside));
  EXPECT_EQ(expanded, true);
}

// A header left standing through a switch of the appearance draws its fold button's chevron and
// words in the new appearance's ink, as a header made afresh does: the meeting's notes, the
// suggested to-dos and the questions about the meeting.
TEST(NotesViewsDriven, TheFoldButtonsFollowTheAppearance) {
  // The views must be built in Light, because the loop below begins with Dark: its first round is
  // then a real change for widgets that already stand.
  Theme::shared().setAppearance(Appearance::Light);
  dorvu::test::TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  TranscriptNotesInputs notesIn;
  notesIn.summary = sampleSummary();
  notesIn.paragraphs = sampleParagraphs();
  notesIn.transcriptID = Uuid::random();
  notesIn.isDone = [](const std::string&) { return false; };
  TranscriptNotesView notesView(notesIn, {});
  SuggestionsHeader suggestions(3, false, [](bool) {});
  Transcript asked;
  asked.paragraphs = sampleParagraphs();
  asked.asked = {
      Transcript::AskedQuestion{Uuid::random(), "What do I need to do?", "Book a room.", {}, false, Date{1}}};
  MeetingAskView::Inputs askIn;
  askIn.transcript = asked;
  askIn.onSave = [](const Transcript::AskedQuestion&) {};
  askIn.onDelete = [](const Uuid&) {};
  askIn.defaults = &defaults;
  MeetingAskView askView(askIn);
  struct Case {
    const char* name;
    QAbstractButton* button;
    std::string chevron;
    AdaptiveColor ink;
    double size;
  };
  // Each chevron matches the state its view is built in, so a changed default fold state changes
  // the expected symbol. The ink and size must be the ones the view uses, since the icons are
  // compared pixel by pixel.
  const Case cases[] = {{"notes", notesView.foldButton(), "chevron.down", Swatch::ink, 13},
                        {"suggestions", suggestions.button(), "chevron.right", Swatch::inkSecondary, 9},
                        {"questions", askView.foldButton(), "chevron.up", Swatch::inkTertiary, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.button);
    // Guards the test itself: with the same colour in both appearances, a button that ignores the
    // switch would pass.
    ASSERT_NE(Theme::qcolor(c.ink.resolve(Appearance::Light)), Theme::qcolor(c.ink.resolve(Appearance::Dark)));
    for (const Appearance a : {Appearance::Dark, Appearance::Light}) {
      Theme::shared().setAppearance(a);
      const QColor ink = Theme::qcolor(c.ink.resolve(a));
      EXPECT_EQ(c.button->palette().color(QPalette::ButtonText), ink) << "the words";
      const QSize shown(16, 16);
      // The expected picture goes through a QIcon at the same size too, so both sides are scaled
      // alike and differ only if the symbol or its ink differs.
      EXPECT_EQ(c.button->icon().pixmap(shown).toImage(),
                QIcon(symbolPixmap(c.chevron, ink, c.size, 2)).pixmap(shown).toImage())
          << "the chevron";
    }
  }
  // The theme is shared by the whole process, so the next test must find it as it was.
  Theme::shared().setAppearance(Appearance::Light);
}

TEST(MailTargetsTest, OfferedRememberedAndOpened) {
  dorvu::test::TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  // The port below reads this variable at each call. Assigning to it moves the transcript to
  // another project without building the targets again.
  std::optional<Uuid> project;
  std::vector<std::pair<std::string, std::string>> opened;
  MailPorts ports;
  ports.mailtoHandlers = [] {
    return std::vector<MailPorts::InstalledApp>{{"Thunderbird.desktop", "Thunderbird"},
                                                {"firefox.desktop", "Firefox"},
                                                {"thunderbird.desktop", "Thunderbird"},
                                                {"org.gnome.Evolution.desktop", "Evolution"}};
  };
  ports.defaultMailApp = [] { return std::optional<std::string>("org.gnome.Evolution.desktop"); };
  ports.firstProject = [&](const Uuid&) { return project; };
  ports.openWithApp = [&](const std::string& id, const std::string& url) {
    opened.emplace_back(id, url);
    return true;
  };
  ports.openInBrowser = [&](const std::string& url) {
    opened.emplace_back("browser", url);
    return true;
  };
  MailTargets targets(defaults, ports);
  Strings keys;
  for (const auto& t : targets.options()) keys.push_back(t.key());
  // Firefox is left out although it handles mail links: a browser is reached through the web
  // entries at the end. The two Thunderbird ids differ only in their first letter's case and are
  // kept as two programs.
  EXPECT_EQ(keys, (Strings{"app:Thunderbird.desktop", "app:thunderbird.desktop", "app:org.gnome.Evolution.desktop",
                           "gmail", "outlookWeb"}));
  const Uuid transcript = Uuid::random();
  EXPECT_EQ(targets.remembered(transcript)->key(), "app:org.gnome.Evolution.desktop");  // the default mail program
  project = Uuid::random();
  ASSERT_TRUE(
      targets.openDraft(MailTarget::app("Thunderbird.desktop", "Thunderbird"), "Weekly & more", "a+b\nc", transcript));
  // Spaces must be written as %20, because a mail link does not read "+" as a space. A real plus
  // therefore becomes %2B, the ampersand %26, so that it does not begin a new field, and the line
  // break %0A.
  EXPECT_EQ(opened.back(), (std::pair<std::string, std::string>{"Thunderbird.desktop",
                                                                "mailto:?subject=Weekly%20%26%20more&body=a%2Bb%0Ac"}));
  project = Uuid::random();  // another project without a choice of its own: the last one used
  EXPECT_EQ(targets.remembered(transcript)->key(), "app:Thunderbird.desktop");
  // The body alone is 9000 characters, so the finished address has to be cut to stay within the
  // limit. The choice is remembered all the same.
  ASSERT_TRUE(targets.openDraft(MailTarget::gmail(), "S", std::string(9000, 'x'), transcript));
  EXPECT_LE(opened.back().second.size(), MailTargets::kGmailLimit);
  EXPECT_EQ(targets.remembered(transcript)->key(), "gmail");
  EXPECT_EQ(targets.projectKey(transcript), project->str());
  project.reset();
  // A transcript outside every project shares one fixed key with others like it.
  EXPECT_EQ(targets.projectKey(transcript), "_none");
  // An unset port must be accepted: the list then holds just the two web targets.
  ports.mailtoHandlers = {};
  EXPECT_EQ(MailTargets(defaults, ports).options().size(), 2u);
  EXPECT_EQ(*MailTargets::webComposeURL(MailTarget::outlookWeb(), "a b", "c&d"),
            "https://outlook.office.com/mail/deeplink/compose?subject=a%20b&body=c%26d");
}

TEST(MailTargetsTest, TheChoiceIsRememberedPerProject) {
  dorvu::test::TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  std::map<Uuid, Uuid> projectOf;  // transcript → its first project
  // The port lists this vector by reference, so changing it further down acts as installing or
  // removing a program.
  std::vector<MailPorts::InstalledApp> installed{{"thunderbird.desktop", "Thunderbird"},
                                                 {"org.gnome.Geary.desktop", "Geary"}};
  MailPorts ports;
  ports.mailtoHandlers = [&] { return installed; };
  ports.firstProject = [&](const Uuid& t) -> std::optional<Uuid> {
    auto it = projectOf.find(t);
    return it == projectOf.end() ? std::nullopt : std::optional(it->second);
  };
  // openDraft() passes this failure on as its result, but stores the choice before or regardless
  // of it. A program that fails to start once is still the one offered next time.
  ports.openWithApp = [](const std::string&, const std::string&) { return false; };  // opening fails
  ports.openInBrowser = [](const std::string&) { return true; };
  MailTargets targets(defaults, ports);
  const Uuid inA = Uuid::random(), inB = Uuid::random(), inC = Uuid::random(), loose = Uuid::random();
  // Three projects with one transcript each, and a fourth transcript, loose, that has no entry and
  // so belongs to none.
  projectOf = {{inA, a}, {inB, b}, {inC, c}};
  EXPECT_FALSE(targets.openDraft(MailTarget::app("org.gnome.Geary.desktop", "Geary"), "S", "B", inA))
      << "a failed open is still remembered";
  EXPECT_TRUE(targets.openDraft(MailTarget::gmail(), "S", "B", inB));
  struct Case {
    const char* what;
    Uuid transcript;
    std::string key;
  };
  const Case cases[] = {
      {"project A's own choice", inA, "app:org.gnome.Geary.desktop"},
      {"project B's own choice", inB, "gmail"},
      {"a project without a choice: the last one used", inC, "gmail"},
      {"no project at all: the last one used", loose, "gmail"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(targets.remembered(k.transcript)->key(), k.key);
  }
  EXPECT_EQ(targets.projectKey(inA), a.str());
  const auto stored = defaults.value(settings::kMailTargetByProject);
  ASSERT_TRUE(stored && stored->is_object());
  // The memory is one JSON object: a key per project id, and "_last" beside them for the most
  // recent choice in any project. Gmail was chosen after Geary, so it holds "_last" while project
  // A keeps its own entry.
  EXPECT_EQ((*stored)[a.str()], "app:org.gnome.Geary.desktop");
  EXPECT_EQ((*stored)["_last"], "gmail");

  installed = {{"thunderbird.desktop", "Thunderbird"}};  // Geary was removed
  // A draft without a project moves "_last" to Outlook on the web. Project A's entry still names
  // Geary, which is no longer among the options, so the lookup goes on to "_last".
  targets.openDraft(MailTarget::outlookWeb(), "S", "B", loose);
  EXPECT_EQ(targets.remembered(inA)->key(), "outlookWeb") << "a removed program falls back to the last one used";

  // This replaces the whole memory: project A's entry is gone and "_last" is a number. With no
  // usable choice and no port for the default mail program, the first installed one is taken.
  defaults.put(settings::kMailTargetByProject, nlohmann::json{{"_last", 3}});
  EXPECT_EQ(targets.remembered(inA)->key(), "app:thunderbird.desktop") << "a malformed memory counts as none";
}

// The members build on each other in this order: the folder, the settings files inside it, then
// the templates over those settings. Reordering the declarations would construct one before what
// it uses.
class TemplateEditorTest : public ::testing::Test {
 protected:
  dorvu::test::TempDir dir;
  UserDefaults defaults{dir / "s.json", dir / "m.json"};
  meeting::NotesTemplates store{defaults};
};

TEST_F(TemplateEditorTest, CopyRenameAndDelete) {
  // The stored selection names a template that does not exist, so the editor has to fall back to
  // the standard one.
  defaults.put(settings::kNotesTemplateSelected, std::string("gone"));
  meeting::NotesTemplates templates(defaults);
  NotesTemplateEditor editor(templates, "en");
  EXPECT_EQ(editor.shown().id, "standard");  // Summarize's template no longer exists
  editor.load("standup");
  // A built-in template is edited through a copy. The copy becomes the shown template and carries
  // the built-in's sections as text, ready to change.
  editor.copyShown();
  EXPECT_EQ(editor.name(), "Stand-up (mine)");
  EXPECT_FALSE(editor.shownIsBuiltIn());
  EXPECT_TRUE(editor.text().starts_with("Done: What each person finished"));
  // A name of spaces alone is replaced before it is stored, so the list has no row without a name.
  editor.setName("   ");
  EXPECT_EQ(templates.custom().at(0).name, "My Template");
  // A line with nothing before its colon has no heading, so no section comes of it. The template
  // is stored empty, and the warning tells what is used in its place.
  editor.setText(": only words");
  EXPECT_TRUE(templates.custom().at(0).custom.empty());
  EXPECT_EQ(editor.previewWarning(), "No headings yet, so Summarize uses Standard.");
  // Both ways of writing a heading are read: a "##" line, and a title followed by a colon and what
  // belongs under it. The words "Action items" also decide the kind of section, hence "what · who
  // · when" instead of "points with times".
  editor.setText("## Action items\nTopics: what was discussed");
  EXPECT_EQ(editor.preview(), (std::vector<NotesTemplateEditor::SectionLine>{{"Action items", "what · who · when"},
                                                                             {"Topics", "points with times"}}));
  // The template is made the selected one first, so that removing it has to move both the editor's
  // selection and the stored one to the standard template.
  templates.setSelectedID(editor.selection());
  editor.removeShown();
  EXPECT_EQ(editor.selection(), "standard");
  EXPECT_EQ(templates.selectedID(), "standard");
  EXPECT_TRUE(templates.custom().empty());
}

TEST(MeetingAskModelTest, ItemsSuggestionsAndFootnotes) {
  Transcript t;
  // The paragraph starts at 83, which is the 1:23 quoted in the answer below: 60 + 23.
  t.paragraphs = {said(83, {}, "x")};
  t.asked = {
      Transcript::AskedQuestion{Uuid::random(), "What was decided?", "The price [1:23].", {"Gustav"}, true, Date{1}}};
  // An answer that has not been saved with the meeting. It is listed after the saved ones and
  // cannot be deleted, even though in.deletes is set.
  std::vector<std::pair<std::string, meeting::MeetingAsk::Answer>> unsaved = {{"Who pays?", {"Anna.", {}, false}}};
  MeetingAskModel::Inputs in;
  in.transcript = &t;
  in.answers = &unsaved;
  in.quickPicks = {"Who pays?"};
  in.saves = true;
  in.deletes = true;
  auto m = MeetingAskModel::make(in);
  ASSERT_EQ(m.items.size(), 2u);
  EXPECT_FALSE(m.items[0].showsQuickPick);  // a built-in question
  EXPECT_TRUE(m.items[0].deletable);
  EXPECT_EQ(m.items[0].lines.at(0).at(1).seek, 83.0);
  EXPECT_EQ(m.items[0].flaggedLine, "Not found in the meeting, check before you use them: Gustav");
  EXPECT_TRUE(m.items[0].fromNotesLine);
  EXPECT_TRUE(m.items[1].isQuickPick);
  EXPECT_FALSE(m.items[1].deletable);  // not saved
  // A question that has been asked is not suggested again: "What was decided?" is missing here
  // because it stands among the saved ones.
  EXPECT_EQ(m.suggestions, (Strings{"What do I need to do?", "What did the others take on?", "What is still open?"}));
  EXPECT_EQ(m.footnote, "Ctrl + J to ask. Answered on this computer and kept with the meeting. Nothing is sent.");
  in.asking = true;
  // No suggestions while an answer is on its way. Folding, below, hides them too, and takes the
  // footnote with it.
  EXPECT_TRUE(MeetingAskModel::make(in).suggestions.empty());
  in.folded = true;
  in.asking = false;
  m = MeetingAskModel::make(in);
  EXPECT_TRUE(m.suggestions.empty());
  EXPECT_FALSE(m.footnote);
  EXPECT_EQ(m.foldLabel, "Show Suggestions");
  // The bar is given the transcript but not the unsaved answers, so "Who pays?" is offered again.
  // Built-in questions come first, then the quick picks. The list ends at four, and "When?" is
  // left out.
  EXPECT_EQ(MeetingAskBar::suggestions(t, {"Who pays?", "When?"}),
            (Strings{"What do I need to do?", "What did the others take on?", "What is still open?", "Who pays?"}));
}

// MARK: the widgets

class NotesViewsPictures : public ::testing::TestWithParam<Appearance> {
 protected:
  // Runs before each picture test, so widgets made in the test body are built in the appearance
  // under test. TearDown() sets the shared theme back for the tests that are not run per
  // appearance.
  void SetUp() override { Theme::shared().setAppearance(GetParam()); }
  void TearDown() override { Theme::shared().setAppearance(Appearance::Light); }
  // Read at each call, so the background follows the appearance that SetUp() chose.
  static QColor canvas() { return Theme::shared().color(Swatch::canvas); }
};

TEST_P(NotesViewsPictures, NotesViewAndTheAutoNotesCard) {
  TranscriptNotesInputs in;
  in.summary = sampleSummary();
  in.paragraphs = sampleParagraphs();
  in.transcriptID = Uuid::random();
  in.firstName = "Erik";
  in.followUpOnThisComputer = true;
  in.canRemindMine = true;
  in.tasksLine = "Added 1 task to Reminders.";
  std::set<std::string> done;
  in.isDone = [&](const std::string& k) { return done.count(k) > 0; };
  TranscriptNotesView::Actions actions;
  actions.onFollowUp = [] {};
  actions.onRemindMine = [] {};
  actions.onShare = [](const std::string&) {};
  // The callback gets the state from before the click. A row that was done is therefore erased,
  // and one that was open is inserted.
  actions.setDone = [&](const std::string& key, bool wasDone) {
    if (wasDone) done.erase(key);
    else done.insert(key);
  };
  TranscriptNotesView view(in, actions);
  // heightForWidth() gives -1 for a widget without that dependency, hence the fallback.
  // adjustSize() may change the width, so the last resize sets 700 again with the height the
  // laid-out view asks for.
  view.resize(700, view.heightForWidth(700) > 0 ? view.heightForWidth(700) : 560);
  view.adjustSize();
  view.resize(700, view.sizeHint().height());
  QTest::qWait(0);
  test::saveViewPicture(&view, "notes-view", canvas());
  ASSERT_TRUE(view.markButton(6));
  view.markButton(6)->click();  // "Book a room – You"
  QApplication::processEvents();
  EXPECT_EQ(done.size(), 1u);
  // The view's model must have been made again after the click: isDone now finds the key that
  // setDone inserted.
  EXPECT_TRUE(view.model().rows[6].done);
  test::saveViewPicture(&view, "notes-view-ticked", canvas());

  AutoNotesLine line(*AutoNotesLineModel::make(meeting::AutoNotes::Wait::LowBattery, std::nullopt, true), {});
  line.resize(620, line.sizeHint().height());
  test::saveViewPicture(&line, "auto-notes-line", canvas());
}

TEST_P(NotesViewsPictures, FollowUpSheetTemplateEditorAndLastTimeCard) {
  dorvu::test::TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  MailPorts ports;
  // The ports that open a draft stay unset, as nothing is sent in this test. One installed program
  // is enough for the sheet to have a target to show.
  ports.mailtoHandlers = [] { return std::vector<MailPorts::InstalledApp>{{"thunderbird.desktop", "Thunderbird"}}; };
  MailTargets targets(defaults, ports);
  FollowUpSheet::Inputs in;
  in.email = {Date{1},
              "Hi Anna and Olof,\n\nthanks for today. We agreed to send the offer to Vallbro on Friday.\n\n"
              "- Anna: sends the offer\n- Erik: books a room\n\nBest,\nErik",
              {"Vallbro"}};
  in.subject = "Offer for Vallbro";
  in.onThisComputer = true;
  in.transcriptID = Uuid::random();
  in.targets = &targets;
  FollowUpSheet sheet(in);
  // Shown and given a round of events first, so that the layout is settled when the picture is
  // taken.
  sheet.show();
  QApplication::processEvents();
  test::saveViewPicture(&sheet, "follow-up-sheet", canvas());

  meeting::NotesTemplates store(defaults);
  NotesTemplatesView editor(store, "en", [] {});
  editor.show();
  QApplication::processEvents();
  test::saveViewPicture(&editor, "template-editor-built-in", canvas());
  // The plus button makes a template of the user's own and shows it, so the two pictures cover the
  // read-only and the editable state of the same window.
  editor.plusButton()->click();
  QApplication::processEvents();
  test::saveViewPicture(&editor, "template-editor-own", canvas());

  meeting::LastTime last;
  last.transcript.title = "Weekly sync";
  last.transcript.createdAt = Date::fromUnix(localTime(2025, 3, 4, 10, 0));
  last.transcript.summaries.push_back(TranscriptSummary{});
  last.decisions = {"The offer goes out this week", "Price stays at 120 000", "Erik owns the launch plan",
                    "Olof joins"};
  last.questions = {"Who signs for Vallbro?"};
  last.commitments = {{"k", last.transcript.id, "Send the offer", std::string("Friday"), {}, false}};
  LastTimeCard card(
      last, [] {}, [] {});
  card.resize(420, card.sizeHint().height());
  test::saveViewPicture(&card, "last-time-card", canvas());
}

TEST_P(NotesViewsPictures, QuestionsCardAndBar) {
  dorvu::test::TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  Transcript t;
  t.paragraphs = sampleParagraphs();
  t.asked = {Transcript::AskedQuestion{Uuid::random(),
                                       "What do I need to do?",
                                       "Book a room for the follow-up [1:10].\nSend the budget to Olof [12:34].",
                                       {},
                                       false,
                                       Date{1}},
             Transcript::AskedQuestion{
                 Uuid::random(), "What did Gustav promise?", "That wasn't said in the meeting.", {}, true, Date{2}}};
  MeetingAskView::Inputs in;
  in.transcript = t;
  in.onSave = [](const Transcript::AskedQuestion&) {};
  in.onDelete = [](const Uuid&) {};
  in.defaults = &defaults;
  MeetingAskView view(in);
  // A provisional size. The height the text needs at 640 is asked for after the view has been
  // shown and laid out.
  view.resize(640, 400);
  view.show();
  QApplication::processEvents();
  view.resize(640, view.heightForWidth(640) > 0 ? view.heightForWidth(640) : view.sizeHint().height());
  QApplication::processEvents();
  test::saveViewPicture(&view, "meeting-ask-view", canvas());
  // The bar's shadow is drawn by what it floats over: it is pictured on a page of its own.
  QWidget page;
  // The bar is a child of the page and declared after it, so it is destroyed first and leaves its
  // parent. The other way round, the page would delete an object that lives on the stack.
  MeetingAskBar bar(
      t, &defaults, [](std::string) {}, [] {}, &page);
  bar.resize(MeetingAskBar::kWidth, bar.heightForWidth(MeetingAskBar::kWidth) > 0
                                        ? bar.heightForWidth(MeetingAskBar::kWidth)
                                        : bar.sizeHint().height());
  // The shadow needs room, or it would be cut off in the picture: a full radius on each side and
  // half of one above. The page's extra height leaves the other half plus the drop below, where
  // the shadow reaches furthest.
  bar.move(MeetingAskBar::kShadowRadius, MeetingAskBar::kShadowRadius / 2);
  page.resize(bar.width() + 2 * MeetingAskBar::kShadowRadius,
              bar.height() + MeetingAskBar::kShadowRadius + MeetingAskBar::kShadowDrop);
  page.show();
  QApplication::processEvents();
  test::saveViewPicture(&page, "meeting-ask-bar", test::desktopBackdrop());
}

// The lambda's text becomes part of the test's name, so it must hold letters, digits or
// underscores only and differ between the appearances.
INSTANTIATE_TEST_SUITE_P(Appearances, NotesViewsPictures, ::testing::Values(Appearance::Light, Appearance::Dark),
                         [](const auto& info) { return info.param == Appearance::Dark ? "Dark" : "Light"; });

// MARK: driven as a person would

TEST(NotesViewsDriven, AChipOpensItsQuoteAndPlayPlaysFromThere) {
  TranscriptNotesInputs in;
  in.summary = sampleSummary();
  in.paragraphs = sampleParagraphs();
  in.transcriptID = Uuid::random();
  std::vector<double> played;
  TranscriptNotesView::Actions actions;
  actions.onSeek = [&](double s) { played.push_back(s); };
  actions.speakerLabel = [](const Transcript::Paragraph&) { return std::optional<std::string>("Anna"); };
  TranscriptNotesView view(in, actions);
  view.show();
  // Row 5 is Anna's item in the sample notes, and 0 is its first chip.
  QAbstractButton* chip = view.chipButton(5, 0);
  ASSERT_TRUE(chip);
  QTest::mouseClick(chip, Qt::LeftButton);
  ASSERT_TRUE(view.quote());
  // The key joins the row and the second that is sought. It is the paragraph's start, 38, not the
  // 40 written in the notes, and that same number reaches onSeek when Play is clicked.
  EXPECT_EQ(view.quotedKey(), "5:38.0");
  QTest::mouseClick(view.quote()->playButton(), Qt::LeftButton);
  EXPECT_EQ(played, std::vector<double>{38});
  // Playing closes the quote, so no key is left.
  EXPECT_FALSE(view.quotedKey());
  view.openLink(QStringLiteral("dorvu-seek://754.0"));
  EXPECT_EQ(played.back(), 754);
  std::string other;
  actions.openOtherLink = [&](const std::string& url) { other = url; };
  // The handler was added to the actions after the first view had been made, so a second view is
  // made with it. A seek link whose rest is not a number is passed on whole to that handler
  // instead of being played from 0.
  TranscriptNotesView second(in, actions);
  second.openLink(QStringLiteral("dorvu-seek://abc"));
  EXPECT_EQ(other, "dorvu-seek://abc");
  QTest::mouseClick(view.foldButton(), Qt::LeftButton);
  EXPECT_FALSE(view.expanded());
  // Folding takes the lines away altogether: linesArea() is null then, so callers must check it.
  EXPECT_FALSE(view.linesArea());
}

// Play is the quote's default button: Return or Enter, where the quote puts the focus, plays.
TEST(NotesViewsDriven, ReturnInAQuotePlaysFromThere) {
  // Qt tells the main Return key from the keypad's Enter, so both are tried. Playing closes the
  // quote, and each round starts with a view of its own.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    TranscriptNotesInputs in;
    in.summary = sampleSummary();
    in.paragraphs = sampleParagraphs();
    in.transcriptID = Uuid::random();
    std::vector<double> played;
    TranscriptNotesView::Actions actions;
    actions.onSeek = [&](double s) { played.push_back(s); };
    TranscriptNotesView view(in, actions);
    view.show();
    QAbstractButton* chip = view.chipButton(5, 0);
    ASSERT_TRUE(chip);
    QTest::mouseClick(chip, Qt::LeftButton);
    ASSERT_TRUE(view.quote());
    QTest::keyClick(view.quote()->playButton(), key);
    EXPECT_EQ(played, std::vector<double>{38}) << key;
    EXPECT_FALSE(view.quotedKey()) << key;
  }
}

// A chip reached with the keyboard is seen while it has the focus, as under the pointer.
TEST(NotesViewsDriven, AChipWithTheKeyboardFocusIsShown) {
  TranscriptNotesInputs in;
  in.summary = sampleSummary();
  in.paragraphs = sampleParagraphs();
  in.transcriptID = Uuid::random();
  TranscriptNotesView view(in, {});
  view.show();
  QAbstractButton* chip = view.chipButton(5, 0);
  ASSERT_TRUE(chip);
  // The effect sits on the chip's parent, not on the chip. The -1 stands for a missing effect, so
  // it cannot be taken for a hidden chip at 0.
  auto opacity = [&] {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(chip->parentWidget()->graphicsEffect());
    return effect ? effect->opacity() : -1.0;
  };
  EXPECT_EQ(opacity(), 0.0);
  // Sent straight to the chip, so the result does not hang on whether the window is active on the
  // platform the tests use.
  QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
  QApplication::sendEvent(chip, &focusIn);
  EXPECT_EQ(opacity(), 1.0);
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(chip, &out);
  EXPECT_EQ(opacity(), 0.0);
}

// The lines column is at most kMaxWidth wide: at any width of its host every wrapped row must
// still get the height of all its lines, as in the detail screen's notes pane.
TEST(NotesViewsDriven, WrappedRowsKeepAllTheirLinesAtEveryWidth) {
  TranscriptNotesInputs in;
  in.summary = sampleSummary();
  // Two points long enough to wrap at every width tried. The checks at the end of the loop fail if
  // the sample stops doing so.
  in.summary.text +=
      "\n## Next steps\n- Anna writes the whole offer again with the new prices for every part of "
      "Vallbro, the two extra buildings and the parking, and sends it to Olof before the board meets\n"
      "- You and Olof go through the budget for the coming year line by line and mark what can wait";
  in.paragraphs = sampleParagraphs();
  in.drafting = true;
  TranscriptNotesView::Actions actions;
  actions.onFollowUp = [] {};
  for (int width : {320, 520, 680, 760, 1100}) {
    SCOPED_TRACE("host width " + std::to_string(width));
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(24, 16, 24, 24);
    auto* view = new TranscriptNotesView(in, actions, &host);
    column->addWidget(view);
    // Takes any height left over, so that spare space does not go to the rows and hide one that
    // asked for too little.
    column->addStretch(1);
    // Without this the host's heightForWidth() would be -1, and the resize below would not test
    // the layout.
    ASSERT_TRUE(host.hasHeightForWidth());
    host.resize(width, host.heightForWidth(width));
    host.show();
    QApplication::processEvents();
    int checked = 0, wrapped = 0;
    for (size_t line = 0; line < view->model().rows.size(); ++line) {
      QLabel* label = view->rowLabel(int(line));
      if (!label) continue;
      ++checked;
      // Measured at the width the label really got, so the check holds wherever the column's width
      // ends up.
      const int needed = label->heightForWidth(label->width());
      // More than one and a half line heights counts as wrapped: one line with its padding stays
      // below, two lines lie above.
      if (needed > QFontMetrics(label->font()).height() * 3 / 2) ++wrapped;
      EXPECT_GE(label->height(), needed) << label->text().toStdString();
      // A label can have its full height and still be cut off below the view's edge, so its place
      // in the view is checked as well.
      const QRect inView(label->mapTo(view, QPoint(0, 0)), label->size());
      EXPECT_LE(inView.bottom(), view->rect().bottom()) << label->text().toStdString();
    }
    EXPECT_GT(checked, 8);
    EXPECT_GT(wrapped, 0) << "the sample must wrap at this width to show anything";
    EXPECT_LE(view->linesArea()->width(), TranscriptNotesView::kMaxWidth);
  }
}

// Every built-in template shows each section's words whole, however many lines they wrap into,
// in the sheet's fixed size.
TEST(NotesViewsDriven, ABuiltInTemplatesWordsAreShownWhole) {
  dorvu::test::TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  meeting::NotesTemplates store(defaults);
  NotesTemplatesView view(store, "sv", [] {});
  view.show();
  QApplication::processEvents();
  EXPECT_EQ(view.size(), QSize(NotesTemplatesView::kWidth, NotesTemplatesView::kHeight));
  int checked = 0;
  for (const char* name : {"Standard", "One-on-One", "Customer Call", "Stand-up"}) {
    SCOPED_TRACE(name);
    QPushButton* row = nullptr;
    // Rows are found by the words on their button, so renaming a built-in template means changing
    // the list above.
    for (auto* b : view.findChildren<QPushButton*>())
      if (b->text() == QString::fromUtf8(name)) row = b;
    ASSERT_NE(row, nullptr);
    row->click();
    QApplication::processEvents();
    ASSERT_NE(view.copyButton(), nullptr);
    for (auto* label : view.findChildren<QLabel*>()) {
      if (!label->isVisible() || !label->wordWrap() || label->text().isEmpty()) continue;
      // Limits the check to the pane that holds the copy button. Wrapped labels elsewhere in the
      // window are not the template's words.
      if (!view.copyButton()->parentWidget()->isAncestorOf(label)) continue;
      ++checked;
      EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    }
  }
  // Without a count, a loop that found no labels would pass.
  EXPECT_GT(checked, 8);
}

TEST(NotesViewsDriven, TypingATemplateStoresItAtOnce) {
  dorvu::test::TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  meeting::NotesTemplates store(defaults);
  bool closed = false;
  NotesTemplatesView editor(store, "sv", [&] { closed = true; });
  editor.show();
  EXPECT_FALSE(editor.minusButton()->isEnabled());
  QTest::mouseClick(editor.plusButton(), Qt::LeftButton);
  ASSERT_TRUE(editor.textField());
  // A new template starts with text of its own. Selecting it all lets the first key typed replace
  // it.
  editor.textField()->selectAll();
  QTest::keyClicks(editor.textField(), "Risker");
  QTest::keyClick(editor.textField(), Qt::Key_Return);
  QTest::keyClicks(editor.textField(), "Next steps: who does what");
  ASSERT_EQ(store.custom().size(), 1u);
  EXPECT_EQ(store.custom()[0].custom.size(), 2u);
  // The kind follows from the heading: "Next steps" is read as a section of actions, although the
  // editor was opened with Swedish as its language. Return ended the first section, so the two
  // lines make two.
  EXPECT_EQ(store.custom()[0].custom[1].kind, meeting::NotesTemplate::Kind::Actions);
  QTest::keyClicks(editor.nameField(), " Board");
  // Read through a second object over the same settings, which shows that the typing reached them
  // and not just the editor's own store. The typed words are added after the default name.
  EXPECT_EQ(meeting::NotesTemplates(defaults).custom().at(0).name, "My Template Board");
  EXPECT_TRUE(editor.minusButton()->isEnabled());
  QTest::mouseClick(editor.minusButton(), Qt::LeftButton);
  EXPECT_TRUE(store.custom().empty());
  EXPECT_EQ(editor.editor().selection(), "standard");
  QTest::mouseClick(editor.doneButton(), Qt::LeftButton);
  EXPECT_TRUE(closed);
}

// The preview of a typed template is one thing for a screen reader: every heading with its kind,
// not a group of loose labels to walk through one by one.
TEST(NotesViewsDriven, AScreenReaderHearsTheTemplatePreviewAsOneText) {
  dorvu::test::TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  meeting::NotesTemplates store(defaults);
  NotesTemplatesView editor(store, "en", [] {});
  editor.show();
  QTest::mouseClick(editor.plusButton(), Qt::LeftButton);
  ASSERT_TRUE(editor.textField());
  editor.textField()->setPlainText(QStringLiteral("## Action items\nTopics: what was discussed"));
  QApplication::processEvents();
  std::vector<QAccessibleInterface*> found;
  // Held in a std::function because the walk calls itself. The same pattern serves the other
  // screen reader tests.
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
    if (!node) return;
    const QString name = node->text(QAccessible::Name);
    // "Topics" is matched exactly, so a loose label with that word would be found beside the
    // joined text and raise the count above one.
    if (name.contains(QStringLiteral("what · who · when")) || name == QStringLiteral("Topics")) found.push_back(node);
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
  };
  walk(QAccessible::queryAccessibleInterface(&editor));
  ASSERT_EQ(found.size(), 1u) << "the rows' words are read once, in one element";
  EXPECT_EQ(found[0]->text(QAccessible::Name),
            QStringLiteral("Action items, what · who · when. Topics, points with times."));
  EXPECT_EQ(found[0]->childCount(), 0);
}

// Two question cards, of two meetings, take questions from the bar; the first made going first
// leaves the other one taking the questions for its meeting.
TEST(NotesViewsDriven, AQuestionFromTheBarReachesItsMeetingsCardWhicheverCardWentFirst) {
  meeting::MeetingAskRequest requests;
  Transcript first, second;
  MeetingAskView::Inputs in;
  in.requests = &requests;
  in.transcript = first;
  // On the heap, so it can be destroyed in the middle of the test while the second card and the
  // shared requests live on.
  auto one = std::make_unique<MeetingAskView>(in);
  in.transcript = second;
  MeetingAskView two(in);
  ASSERT_TRUE(requests.request("Who pays?", first.id));
  EXPECT_TRUE(one->asking()) << "the card of the meeting asked about takes it";
  EXPECT_FALSE(two.asking());
  one.reset();
  // The first card is gone by now. The request has to reach the remaining one, which also shows
  // that the first card's going did not cut the second one off.
  ASSERT_TRUE(requests.request("What is still open?", second.id));
  EXPECT_TRUE(two.asking());
  EXPECT_FALSE(requests.pending()) << "taken by the card of its meeting";
  // While it answers, the next question from the bar waits in its field.
  ASSERT_TRUE(requests.request("When?", second.id));
  // The request is accepted although the card is busy with the question before it. The words wait
  // in the field instead of being lost or replacing the running question.
  EXPECT_EQ(two.field()->text(), "When?");
}

// The bar floats with its soft shadow: black at 22 %, 24 points wide, 10 points down.
TEST(NotesViewsDriven, TheAskBarCastsItsShadow) {
  MeetingAskBar bar(
      Transcript{}, nullptr, [](std::string) {}, [] {});
  auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(bar.graphicsEffect());
  ASSERT_TRUE(shadow);
  // 22 % of 255 is 56.1, hence an alpha of 56.
  EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 56));
  EXPECT_EQ(shadow->blurRadius(), 24);
  EXPECT_EQ(shadow->offset(), QPointF(0, 10));
}

// A screen reader meets the notes' headings as headings, named by their text, and the other
// rows as plain text.
TEST(NotesViewsDriven, AHeadingIsReadAsAHeading) {
  TranscriptNotesInputs in;
  in.summary = sampleSummary();
  in.paragraphs = sampleParagraphs();
  TranscriptNotesView::Actions actions;
  TranscriptNotesView view(in, actions);
  view.show();
  int headings = 0, others = 0;
  for (const NotesRow& row : view.model().rows) {
    // Not every row has a label of its own, so the counts at the end make sure that both kinds
    // were really met.
    QLabel* label = view.rowLabel(row.line);
    if (!label) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
    ASSERT_TRUE(a);
    SCOPED_TRACE(label->text().toStdString());
    if (row.kind == NotesRow::Kind::Heading) {
      ++headings;
      EXPECT_EQ(a->role(), QAccessible::Heading);
      EXPECT_EQ(a->text(QAccessible::Name), label->text());
      // The description stays empty, so a screen reader has nothing to add after the heading's
      // name.
      EXPECT_TRUE(a->text(QAccessible::Description).isEmpty());
    } else {
      ++others;
      EXPECT_NE(a->role(), QAccessible::Heading);
    }
  }
  EXPECT_GT(headings, 0);
  EXPECT_GT(others, 0);
}

// A point's bullet is drawn, not read: a screen reader meets the point's words alone.
TEST(NotesViewsDriven, APointsBulletIsNotReadOut) {
  TranscriptNotesInputs in;
  in.summary = sampleSummary();
  in.paragraphs = sampleParagraphs();
  TranscriptNotesView::Actions actions;
  TranscriptNotesView view(in, actions);
  view.show();
  QApplication::processEvents();
  int points = 0, bullets = 0;
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* a) {
    for (int i = 0; i < a->childCount(); ++i) {
      QAccessibleInterface* child = a->child(i);
      if (!child) continue;
      const QString name = child->text(QAccessible::Name).trimmed();
      // Counts elements whose whole name is the bullet. It is compared after trimming, so spaces
      // around the sign do not hide it.
      if (name == QStringLiteral("•")) ++bullets;
      walk(child);
    }
  };
  walk(QAccessible::queryAccessibleInterface(&view));
  // Rows with a tick are left out, as they have a mark to click. The sample's decision and its
  // open question are points without one.
  for (const NotesRow& row : view.model().rows)
    if (row.kind == NotesRow::Kind::Point && !row.tick) ++points;
  ASSERT_GT(points, 0) << "the sample must hold points without a done mark";
  EXPECT_EQ(bullets, 0);
}

// The bar's magnifying glass is drawn, but a screen reader meets no unnamed picture in the bar:
// the field comes first, with its name.
TEST(NotesViewsDriven, TheAskBarsGlassIsNoUnnamedPicture) {
  MeetingAskBar bar(
      Transcript{}, nullptr, [](std::string) {}, [] {});
  bar.resize(MeetingAskBar::kWidth, bar.sizeHint().height());
  bar.show();
  QApplication::processEvents();
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* a) {
    for (int i = 0; i < a->childCount(); ++i) {
      QAccessibleInterface* child = a->child(i);
      if (!child) continue;
      // Pictures and plain texts are the roles that would be read out as something nameless.
      // Containers without a name are let through.
      if (child->role() == QAccessible::Graphic || child->role() == QAccessible::StaticText) {
        EXPECT_FALSE(child->text(QAccessible::Name).isEmpty()) << "an unnamed " << int(child->role());
      }
      walk(child);
    }
  };
  walk(QAccessible::queryAccessibleInterface(&bar));
  // No label holds a picture, so the glass must be painted in some other way. The pixels are
  // checked below to show that it is there.
  for (auto* label : bar.findChildren<QLabel*>()) EXPECT_TRUE(label->pixmap().isNull());
  // The glass is drawn before the field, in the highlight colour.
  const QImage picture = bar.grab().toImage();
  const QColor highlight = Theme::shared().color(Swatch::highlight);
  // The strip to the left of the field, as high as the field itself.
  const QRect before(0, bar.field()->y(), bar.field()->x(), bar.field()->height());
  int inked = 0;
  for (int y = before.top(); y <= before.bottom(); ++y)
    for (int x = before.left(); x <= before.right(); ++x) {
      // The grabbed image is in device pixels while x and y are in the widget's own, so the
      // position is scaled. At a ratio of 2, point (5, 8) is read at (10, 16).
      const QColor c = picture.pixelColor(QPoint(x, y) * picture.devicePixelRatio());
      // The three channel differences are added, and a sum below 40 counts as the highlight
      // colour: 13 off in each gives 39 and passes, 14 gives 42 and does not. That lets in
      // slightly blended edges but not the background.
      if (std::abs(c.red() - highlight.red()) + std::abs(c.green() - highlight.green()) +
              std::abs(c.blue() - highlight.blue()) <
          40)
        ++inked;
    }
  EXPECT_GT(inked, 10);
}

TEST(NotesViewsDriven, TheFollowUpSheetCopiesSavesAndSends) {
  dorvu::test::TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  std::vector<std::string> opened;
  MailPorts ports;
  ports.mailtoHandlers = [] { return std::vector<MailPorts::InstalledApp>{{"thunderbird.desktop", "Thunderbird"}}; };
  ports.openWithApp = [&](const std::string& id, const std::string&) {
    opened.push_back(id);
    return true;
  };
  ports.openInBrowser = [&](const std::string& url) {
    // Keeps the first 24 characters, the scheme and host with the closing slash, so the check does
    // not depend on the encoded subject and body.
    opened.push_back(url.substr(0, 24));
    return true;
  };
  MailTargets targets(defaults, ports);
  std::vector<std::string> saved, copied;
  FollowUpSheet::Inputs in;
  in.email = {Date{1}, "Hi all", {}};
  in.transcriptID = Uuid::random();
  in.targets = &targets;
  in.onSave = [&](const std::string& t) { saved.push_back(t); };
  in.copyText = [&](const std::string& t) { copied.push_back(t); };
  FollowUpSheet sheet(in);
  sheet.show();
  EXPECT_FALSE(sheet.flaggedLabel());
  // The cursor goes to the end first, so the typed words are added to the draft instead of landing
  // in front of it.
  sheet.editor()->moveCursor(QTextCursor::End);
  QTest::keyClicks(sheet.editor(), ", thanks");
  // One shortcut does two things: it copies the edited text and saves it through onSave.
  QTest::keyClick(sheet.editor(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(copied, Strings{"Hi all, thanks"});
  EXPECT_EQ(saved, Strings{"Hi all, thanks"});
  EXPECT_TRUE(sheet.copied());
  EXPECT_EQ(sheet.copyButton()->text(), "Copied");
  ASSERT_TRUE(sheet.mailTarget());
  EXPECT_EQ(sheet.sendButton()->text(), "Open in Thunderbird");
  // Choosing a target also opens the draft there at once and saves the text again, which makes the
  // second entry in saved.
  sheet.chooseTarget(MailTarget::gmail());
  EXPECT_EQ(sheet.sendButton()->text(), "Open in Gmail");
  EXPECT_EQ(opened.back(), "https://mail.google.com/");
  EXPECT_EQ(saved.size(), 2u);
  FollowUpSheet::Inputs noTranscript = in;
  noTranscript.transcriptID.reset();
  FollowUpSheet bare(noTranscript);
  // The sheet has not been shown, so isVisible() would be false for any button. isVisibleTo() asks
  // whether the button would appear if the sheet were.
  EXPECT_FALSE(bare.sendButton()->isVisibleTo(&bare));
}

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  // Must come before the QApplication, which picks its platform when it is constructed. With it
  // the widgets are drawn without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Fonts can be loaded only once the application object exists, and they must be there before a
  // test measures text, since the row heights and pictures depend on them.
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
