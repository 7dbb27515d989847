// The project sheet and its destination list: the name rules, the builder's handlers, the cloud
// folder that follows the name, the list's choices, and the sheet used through its widgets and
// drawn in both appearances.
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/kit/links.h"

#include "platform/crypto/aes_gcm.h"
#include "platform/user_defaults.h"
#include "qt_test_main.h"
#include "storage/setting_keys.h"
#include "support/temp_dir.h"
#include "ui/kit/theme.h"
#include "ui/projects/project_filing.h"
#include "ui/projects/project_menus.h"
#include "ui/projects/project_sheet.h"
#include "ui/transcribe/transcribe_widgets.h"
#include "view_pictures.h"

namespace dorvu::ui {
namespace {

namespace fs = std::filesystem;
using Cloud = transcripts::CloudDestination;

// A model with nothing behind it: both handlers are empty, so it serves to ask about the name
// rules and not to observe a save.
ProjectSheetModel sheet(std::vector<std::string> existing, std::string name = {}) {
  ProjectSheetModel::Fields f;
  f.title = "New Project";
  f.existing = std::move(existing);
  f.name = std::move(name);
  return ProjectSheetModel(f, {}, {});
}

// Without a root of its own a cloud uses its folder as root. The two differ where the writable
// place lies below the mount point, as with "My Drive" in the Google Drive test.
Cloud cloud(Cloud::Kind kind, const std::string& label, const fs::path& folder, fs::path root = {}) {
  Cloud c;
  c.kind = kind;
  c.label = label;
  c.folder = folder;
  c.root = root.empty() ? folder : root;
  return c;
}

// Runs one name at a time through the model. A name is trimmed first, then compared with the
// existing ones without regard to case or diacritics, so "ACME " meets "Acme" and "Cafe" meets
// "Café".
TEST(ProjectSheetModelTest, NameRules) {
  const std::string seventy(70, 'x');
  struct Case {
    const char* what;
    std::string name;
    bool blank, taken;
    std::string stored;
  };
  // The last entry is exactly what the seventy-character name is stored as. That name still does
  // not count as taken, because the comparison uses all seventy characters and the cut to sixty
  // happens only in stored().
  const std::vector<std::string> existing = {"Acme", "Café", seventy.substr(0, 60)};
  for (const Case& c : {
           Case{"trimmed", "  Acme Sales \n", false, false, "Acme Sales"},
           Case{"case is ignored", "acme", false, true, "acme"},
           Case{"and a space after", "ACME ", false, true, "ACME"},
           Case{"and diacritics", "Cafe", false, true, "Cafe"},
           Case{"only spaces", "   ", true, false, ""},
           Case{"seventy characters are cut to sixty but judged whole", seventy, false, false, seventy.substr(0, 60)},
       }) {
    SCOPED_TRACE(c.what);
    ProjectSheetModel m = sheet(existing, c.name);
    EXPECT_EQ(m.blank(), c.blank);
    EXPECT_EQ(m.taken(), c.taken);
    // A blank name blocks saving without a message; the message is kept for a name that is there
    // but in use.
    EXPECT_EQ(m.showsTakenMessage(), !c.blank && c.taken);
    EXPECT_EQ(m.canSave(), !c.blank && !c.taken);
    EXPECT_EQ(ProjectSheetModel::stored(c.name), c.stored);
  }
}

// A project library and settings in a temporary directory, with a record of what the sheet's
// callbacks did. The lambdas capture this, so an instance must stay where it is and outlive each
// model built from services().
struct Library {
  // Declared first because the library and the settings take their paths from it: members are
  // built in this order and destroyed in reverse, so the directory is still there while the others
  // go.
  dorvu::test::TempDir dir;
  crypto::SymmetricKey key = *crypto::makeRandomKey();
  ProjectLibrary library{dir / "projects.json", [this] { return std::optional(key); }};
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  // The transcript and project ids passed to the filing callback, in call order.
  std::vector<std::pair<Uuid, Uuid>> filed;
  // How often the sheet asked to be closed, whether after a save or a cancel.
  int cleared = 0;
  // The last entry is the write check. It accepts any folder, so tests can use paths such as
  // /srv/copies that need not exist; a test of the real check replaces it.
  ProjectSheetServices services() {
    return {library,
            [this](const Uuid& t, const Project& p) { filed.emplace_back(t, p.id); },
            nullptr,
            &defaults,
            [this] { ++cleared; },
            [](const fs::path&) { return true; }};
  }
};

TEST(ProjectSheetModelTest, ANewProjectIsMadeInTheLeastUsedColourAndTakesItsTranscript) {
  Library l;
  // With no projects, no colour is in use and the first one, Blue, is offered. Once Sales has
  // taken Blue, the next unused one is Teal.
  EXPECT_EQ(projectSheetContent(ProjectEdit::newProject(), l.services()).colour(), ProjectColour::Blue);
  EXPECT_EQ(projectSheetContent(ProjectEdit::newProject(), l.services()).fields().offLabel, "Off");
  l.library.create("Sales", ProjectColour::Blue);
  EXPECT_EQ(projectSheetContent(ProjectEdit::newProject(), l.services()).colour(), ProjectColour::Teal);

  // Any id will do: the transcript is only handed through to the filing callback, which records it
  // together with the id of the project just made.
  const Uuid transcript = Uuid::random();
  auto m = projectSheetContent(ProjectEdit::newProject(transcript), l.services());
  EXPECT_EQ(m.fields().title, "New Project");
  EXPECT_EQ(m.fields().existing, std::vector<std::string>{"Sales"});
  m.setName("  Acme  ");
  m.setColour(ProjectColour::Pink);
  m.chooseFolder("/srv/copies");
  ASSERT_TRUE(m.save());
  ASSERT_EQ(l.library.projects().size(), 2u);
  // New projects go to the end of the list, so index 1 is the one after Sales.
  const Project acme = l.library.projects()[1];
  EXPECT_EQ(acme.name, "Acme");
  EXPECT_EQ(acme.colour, ProjectColour::Pink);
  EXPECT_EQ(acme.exportFolder, std::optional<std::string>("/srv/copies"));
  EXPECT_EQ(l.filed, (std::vector<std::pair<Uuid, Uuid>>{{transcript, acme.id}}));
  EXPECT_EQ(l.cleared, 1);

  // A name taken meanwhile: the library refuses, nothing is filed, the sheet closes anyway.
  auto late = projectSheetContent(ProjectEdit::newProject(transcript), l.services());
  late.setName("Later");
  // The late model took its list of names when it was built, with Sales and Acme in it, so its own
  // check still lets "Later" pass. The clash with "later" is found only by the library, which ends
  // with three projects: Sales, Acme and later.
  l.library.create("later");
  EXPECT_TRUE(late.save());
  EXPECT_EQ(l.library.projects().size(), 3u);
  EXPECT_EQ(l.filed.size(), 1u);
  EXPECT_EQ(l.cleared, 2);

  // The label of the off choice is settled while the content is built, so the setting has to be
  // stored before the call. With a folder for every transcript, a project without its own folder
  // still has its transcripts written there, and the label says so.
  l.defaults.put(settings::kEveryTranscriptFolder, "/srv/all");
  EXPECT_EQ(projectSheetContent(ProjectEdit::newProject(), l.services()).fields().offLabel, "Same as all transcripts");
}

TEST(ProjectSheetModelTest, ARenameMayKeepItsOwnNameAndTouchesTheFolderOnlyWhenItChanged) {
  Library l;
  const Project sales = *l.library.create("Sales", ProjectColour::Green);
  l.library.create("Support");
  l.library.setExportFolder("/srv/sales", sales.id);
  // Read from the library again because sales is a copy made before the folder was set; a rename
  // started from that copy would not show /srv/sales.
  auto m = projectSheetContent(ProjectEdit::rename(*l.library.project(sales.id)), l.services());
  EXPECT_EQ(m.fields().title, "Edit Project");
  // The project's own name is left out of the names to compare with. That is what lets "SALES"
  // pass below while "support" is still refused.
  EXPECT_EQ(m.fields().existing, std::vector<std::string>{"Support"});
  EXPECT_EQ(m.name(), "Sales");
  EXPECT_EQ(m.exportFolder(), std::optional<std::string>("/srv/sales"));
  m.setName("SALES");
  EXPECT_TRUE(m.canSave()) << "its own name in other case";
  m.setName("support");
  EXPECT_TRUE(m.showsTakenMessage());
  // A refused save returns false and does not run the close callback, so the sheet stays open with
  // the name to correct.
  EXPECT_FALSE(m.save());
  EXPECT_EQ(l.cleared, 0);
  m.setName("Sales EMEA");
  m.setColour(ProjectColour::Red);
  int changes = 0;
  // Added only now, so that the count covers the save alone. Each library change notifies once:
  // the rename makes one, the colour the second, and writing the unchanged folder would have made
  // a third.
  l.library.addObserver([&] { ++changes; });
  ASSERT_TRUE(m.save());
  EXPECT_EQ(changes, 2) << "rename and colour; the folder was not touched";
  EXPECT_EQ(l.library.project(sales.id)->name, "Sales EMEA");
  EXPECT_EQ(l.library.project(sales.id)->colour, ProjectColour::Red);
  EXPECT_EQ(l.library.project(sales.id)->exportFolder, std::optional<std::string>("/srv/sales"));

  auto off = projectSheetContent(ProjectEdit::rename(*l.library.project(sales.id)), l.services());
  // No folder is a choice like any other: here the folder did change, from /srv/sales to none, so
  // the save must clear it in the library.
  off.chooseFolder(std::nullopt);
  ASSERT_TRUE(off.save());
  EXPECT_EQ(l.library.project(sales.id)->exportFolder, std::nullopt);
}

// Follows a cloud folder through changes of the name and through a failed and a repeated save. The
// model is built by hand so that the save handler and the write check can be watched separately.
TEST(ProjectSheetModelTest, APickedCloudFolderFollowsTheNameAndIsTestedOnSave) {
  // Captured by reference, so changing it later turns the same model's check from failing to
  // passing.
  bool writable = false;
  std::vector<fs::path> tested;
  std::optional<std::string> saved;
  ProjectSheetModel::Fields f;
  f.existing = {};
  ProjectSheetModel m(
      f,
      [&](const std::string&, ProjectColour, const std::optional<std::string>& folder) {
        // The dash stands for a save without a folder, which keeps it apart from nullopt, the sign
        // that the handler never ran.
        saved = folder.value_or("-");
      },
      {},
      [&](const fs::path& folder) {
        tested.push_back(folder);
        return writable;
      });
  // The folder is built from the cloud's root, not its mount folder: root, then Dorvu, then the
  // trimmed name. While the name is blank the last part is left out, so the path ends at Dorvu.
  m.pickCloud(cloud(Cloud::Kind::GoogleDrive, "Google Drive", "/run/gvfs/drive", "/run/gvfs/drive/My Drive"));
  EXPECT_EQ(m.exportFolder(), std::optional<std::string>("/run/gvfs/drive/My Drive/Dorvu"));
  m.setName(" Acme\t");
  EXPECT_EQ(m.exportFolder(), std::optional<std::string>("/run/gvfs/drive/My Drive/Dorvu/Acme"));
  m.setName("");
  EXPECT_EQ(m.exportFolder(), std::optional<std::string>("/run/gvfs/drive/My Drive/Dorvu"));
  m.setName("Acme");
  // The write check comes before the save handler. When it fails, nothing is saved and the model
  // remembers the failure for the message.
  EXPECT_FALSE(m.save());
  EXPECT_TRUE(m.saveFailed());
  EXPECT_EQ(saved, std::nullopt);
  writable = true;
  EXPECT_TRUE(m.save());
  EXPECT_TRUE(m.saveFailed()) << "the message stays while the sheet is open";
  EXPECT_EQ(saved, std::optional<std::string>("/run/gvfs/drive/My Drive/Dorvu/Acme"));
  // One entry for each of the two save attempts: the check runs again on a retry and its earlier
  // answer is not reused.
  EXPECT_EQ(tested, (std::vector<fs::path>(2, "/run/gvfs/drive/My Drive/Dorvu/Acme")));
  // A plain folder is taken as chosen, without a test.
  m.chooseFolder("/srv/plain");
  EXPECT_TRUE(m.save());
  // Still two: choosing a plain folder also ended the link to the cloud, so this save asked for no
  // write check.
  EXPECT_EQ(tested.size(), 2u);
  EXPECT_EQ(saved, std::optional<std::string>("/srv/plain"));
}

// Derives the rows and the footer from a folder and the list of clouds. There is one row for off,
// one for each cloud and one for another folder, so two clouds give four rows and none gives two;
// exactly one row is selected.
TEST(DestinationPickerModelTest, RowsFooterAndShortPaths) {
  const Cloud oneDrive = cloud(Cloud::Kind::OneDrive, "OneDrive", "/home/u/OneDrive");
  const Cloud dropbox = cloud(Cloud::Kind::Dropbox, "Dropbox", "/home/u/Dropbox");
  using Kind = DestinationPickerModel::Row::Kind;
  struct Case {
    const char* what;
    std::optional<std::string> folder;
    std::vector<Cloud> clouds;
    std::vector<bool> selected;
    DestinationPickerModel::Footer footer;
  };
  // A folder belongs to a cloud when it is the cloud's folder or lies below it, compared by whole
  // path parts. /home/u/OneDrive2/x starts with the same letters as /home/u/OneDrive but is a
  // different directory, so it falls to the last row and is shortened against the home folder
  // instead. A trailing slash, as in /home/u/Dropbox/, makes no difference.
  for (const Case& c : {
           Case{"off, no clouds: the guide", std::nullopt, {}, {true, false}, {true, false, "", {}, false}},
           Case{"off with clouds: nothing below", std::nullopt, {oneDrive, dropbox}, {true, false, false, false}, {}},
           Case{"inside a cloud",
                "/home/u/OneDrive/Dorvu/Acme",
                {oneDrive, dropbox},
                {false, true, false, false},
                {false, false, "OneDrive/Dorvu/Acme", Cloud::Kind::OneDrive, true}},
           Case{"a cloud's own folder",
                "/home/u/Dropbox/",
                {oneDrive, dropbox},
                {false, false, true, false},
                {false, false, "Dropbox", Cloud::Kind::Dropbox, true}},
           Case{"another folder below home",
                "/home/u/Notes",
                {oneDrive},
                {false, false, true},
                {false, false, "~/Notes", std::nullopt, true}},
           Case{"a look-alike name is not inside",
                "/home/u/OneDrive2/x",
                {oneDrive},
                {false, false, true},
                {false, false, "~/OneDrive2/x", std::nullopt, true}},
       }) {
    SCOPED_TRACE(c.what);
    DestinationPickerModel m({"Acme", c.folder, std::nullopt, "Off", false}, c.clouds, {}, {}, "/home/u");
    const auto rows = m.rows();
    ASSERT_EQ(rows.size(), c.selected.size());
    EXPECT_EQ(rows.front().kind, Kind::Off);
    EXPECT_EQ(rows.back().kind, Kind::Other);
    EXPECT_EQ(rows.back().title, "Another folder\u2026");
    EXPECT_EQ(rows.front().symbol, "minus.circle");
    EXPECT_EQ(rows.back().symbol, "folder");
    // Looks at the cloud rows only, between the first and the last. Written as i + 1 < size so
    // that nothing is subtracted from an unsigned size; with two rows the loop does not run.
    for (size_t i = 1; i + 1 < rows.size(); ++i) EXPECT_EQ(rows[i].symbol, "cloud") << i;
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].selected, c.selected[i]) << i;
    EXPECT_EQ(m.footer(), c.footer);
  }
  // The last input marks the folder as missing. The footer then reports that and leaves the short
  // path empty, although a folder is still set.
  DestinationPickerModel missing({"Acme", "/gone", std::nullopt, "Off", true}, {}, {});
  EXPECT_EQ(missing.footer(), (DestinationPickerModel::Footer{false, true, "", std::nullopt, true}));
}

// Walks one picker model through a failed cloud, a successful one, a cancelled and an answered
// folder chooser, and off. The steps build on each other: each expects the folder and the picked
// cloud that the step before left behind.
TEST(DestinationPickerModelTest, ChoicesTestCloudsAndAskForOtherFolders) {
  dorvu::test::TempDir home;
  // Only the Dropbox folder is created. It is the one existing folder the chooser can fall back to
  // as a starting place further down.
  fs::create_directories(home / "Dropbox");
  const Cloud dropbox = cloud(Cloud::Kind::Dropbox, "Dropbox", home / "Dropbox");
  const Cloud sharePoint = cloud(Cloud::Kind::SharePoint, "SharePoint · Contoso", home / "Contoso");
  bool writable = false;
  // Each call of the folder chooser, as the place it was to start from and the message it was to
  // show.
  std::vector<std::pair<std::optional<fs::path>, std::string>> asked;
  // What the chooser returns; empty stands for a cancelled one.
  std::optional<std::string> answer;
  DestinationPickerModel m(
      {"Acme", "/srv/old", std::nullopt, "Off", false}, {dropbox, sharePoint},
      [&](const std::optional<fs::path>& start, const std::string& message) {
        asked.emplace_back(start, message);
        return answer;
      },
      [&](const fs::path&) { return writable; }, home.path());

  // A cloud that fails the write check is marked on its row, and the folder chosen before stays in
  // force.
  EXPECT_FALSE(m.chooseCloud(dropbox));
  EXPECT_TRUE(m.rows()[1].failed);
  EXPECT_EQ(m.folder(), std::optional<std::string>("/srv/old"));
  writable = true;
  EXPECT_TRUE(m.chooseCloud(dropbox));
  // A later success takes the mark away again, so a row does not keep an old failure.
  EXPECT_FALSE(m.rows()[1].failed);
  EXPECT_EQ(m.folder(), std::optional<std::string>((home / "Dropbox" / "Dorvu" / "Acme").string()));
  EXPECT_EQ(m.picked(), dropbox);

  // SharePoint asks for its library; a cancelled chooser changes nothing.
  EXPECT_FALSE(m.chooseCloud(sharePoint));
  // One call so far: choosing Dropbox asked for nothing, since its folder is known.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].second, "Pick the library or folder the files go to. They are not encrypted.");
  EXPECT_EQ(m.picked(), dropbox);
  answer = "/srv/contoso/Shared";
  EXPECT_TRUE(m.chooseCloud(sharePoint));
  // The answer is taken exactly as given, without Dorvu and the project name added. It also clears
  // the picked cloud, since the folder is now one chosen by hand and not one derived from the
  // cloud.
  EXPECT_EQ(m.folder(), answer);
  EXPECT_EQ(m.picked(), std::nullopt);

  // The current folder is /srv/contoso/Shared, which this test never creates, so the chooser
  // cannot be started there.
  EXPECT_TRUE(m.chooseOtherFolder());
  EXPECT_EQ(asked.back().second,
            "Pick your OneDrive, Google Drive or other synced folder, or any folder. This project's transcripts go "
            "here as Markdown files.");
  EXPECT_EQ(asked.back().first, std::optional<fs::path>(home / "Dropbox"))
      << "a missing start: the first synced folder";
  // Without a project name the picker is the one for all transcripts, and the chooser's message
  // speaks of every transcript. The chooser returns nothing, so the choice counts as cancelled and
  // the call is false.
  DestinationPickerModel every({std::nullopt, std::nullopt, std::nullopt, "Off", false}, {},
                               [&](auto&, const std::string& message) {
                                 asked.emplace_back(std::nullopt, message);
                                 return std::optional<std::string>();
                               });
  EXPECT_FALSE(every.chooseOtherFolder());
  EXPECT_EQ(asked.back().second,
            "Pick your OneDrive, Google Drive or other synced folder, or any folder. Every transcript is written "
            "here as a Markdown file.");
  m.turnOff();
  EXPECT_EQ(m.folder(), std::nullopt);
  EXPECT_TRUE(m.rows()[0].selected);
}

// Runs each view test once in light and once in dark. The theme is one shared object, so TearDown
// puts it back to light and later tests do not inherit the dark appearance.
class ProjectSheetView : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override { Theme::shared().setAppearance(GetParam()); }
  void TearDown() override { Theme::shared().setAppearance(Appearance::Light); }
};

// Uses the whole sheet through mouse and keyboard: a taken name first, then a free one, a colour
// and a cloud folder, and at last Save. What was typed and clicked is then compared with the
// library.
TEST_P(ProjectSheetView, AProjectIsMadeFromTheSheetAndItsTranscriptFiled) {
  Library l;
  l.library.create("Sales", ProjectColour::Blue);
  dorvu::test::TempDir home;
  fs::create_directories(home / "Dropbox");
  fs::create_directories(home / "OneDrive");
  const std::vector<Cloud> clouds = {cloud(Cloud::Kind::OneDrive, "OneDrive · Contoso", home / "OneDrive"),
                                     cloud(Cloud::Kind::Dropbox, "Dropbox", home / "Dropbox")};
  const Uuid transcript = Uuid::random();
  auto services = l.services();
  services.canWrite = {};  // the real write check, in the fake home
  ProjectSheet view(projectSheetContent(ProjectEdit::newProject(transcript), services), clouds, {}, home.path());
  view.show();
  EXPECT_EQ(view.width(), ProjectSheetModel::kWidthWithExport);
  EXPECT_FALSE(view.saveButton()->isEnabled()) << "a blank name";
  EXPECT_TRUE(view.swatch(ProjectColour::Teal)->isChecked()) << "the least used colour";
  // Only the case differs from the existing Sales, which is enough to show the message and keep
  // Save disabled.
  QTest::keyClicks(view.nameField(), "sales");
  EXPECT_TRUE(view.takenMessage()->isVisible());
  EXPECT_FALSE(view.saveButton()->isEnabled());
  test::saveViewPicture(&view, "project-sheet-taken", Theme::shared().color(Swatch::canvas));

  // keyClicks types into the text already there, so the field is emptied first; otherwise the name
  // would become "salesAcme".
  view.nameField()->clear();
  QTest::keyClicks(view.nameField(), "Acme");
  EXPECT_FALSE(view.takenMessage()->isVisible());
  QTest::mouseClick(view.swatch(ProjectColour::Amber), Qt::LeftButton);
  EXPECT_TRUE(view.swatch(ProjectColour::Amber)->isChecked());
  EXPECT_FALSE(view.swatch(ProjectColour::Teal)->isChecked());
  // In order: off, OneDrive, Dropbox, another folder. Index 2 is therefore the Dropbox row.
  const auto rows = view.picker()->rowButtons();
  ASSERT_EQ(rows.size(), 4u);
  QTest::mouseClick(rows[2], Qt::LeftButton);  // Dropbox
  QApplication::processEvents();
  EXPECT_EQ(view.model().exportFolder(), std::optional<std::string>((home / "Dropbox" / "Dorvu" / "Acme").string()));
  // The buttons are asked for again instead of read from rows, so the check also holds if the
  // picker makes new ones after a choice.
  EXPECT_TRUE(view.picker()->rowButtons()[2]->isChecked());
  test::saveViewPicture(&view, "project-sheet-new", Theme::shared().color(Swatch::canvas));

  QTest::mouseClick(view.saveButton(), Qt::LeftButton);
  ASSERT_EQ(l.library.projects().size(), 2u);
  const Project acme = l.library.projects()[1];
  EXPECT_EQ(acme.name, "Acme");
  EXPECT_EQ(acme.colour, ProjectColour::Amber);
  EXPECT_EQ(acme.exportFolder, std::optional<std::string>((home / "Dropbox" / "Dorvu" / "Acme").string()));
  EXPECT_TRUE(fs::is_directory(home / "Dropbox" / "Dorvu" / "Acme")) << "made by the write check";
  EXPECT_EQ(l.filed, (std::vector<std::pair<Uuid, Uuid>>{{transcript, acme.id}}));
  EXPECT_EQ(l.cleared, 1);
}

// The folder chooser's links: the guide for the cloud of the chosen folder beside it, and the
// files guide when no synced folder was found; each opens the product's page.
// The colours and the destinations are choices pressed to choose them: each reads as a button,
// the chosen one as chosen, and a press over the bus chooses it.
TEST_P(ProjectSheetView, AScreenReaderChoosesAColourAndADestination) {
  Library l;
  dorvu::test::TempDir home;
  fs::create_directories(home / "Dropbox");
  const std::vector<Cloud> clouds = {cloud(Cloud::Kind::Dropbox, "Dropbox", home / "Dropbox")};
  ProjectSheet view(projectSheetContent(ProjectEdit::newProject(std::nullopt), l.services()), clouds, {}, home.path());
  view.show();
  QTest::keyClicks(view.nameField(), "Acme");
  auto reader = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w); };
  // Read from the model instead of written out, so the table below holds whichever colour a new
  // project starts with.
  const auto chosen = view.model().colour();
  const struct {
    QWidget* choice;
    std::string name;
    bool selected;
  } cases[] = {
      {view.swatch(ProjectColour::Amber), "Amber", chosen == ProjectColour::Amber},
      {view.swatch(chosen), std::string(displayName(chosen)), true},
      {view.picker()->rowButtons()[0], "Off", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(reader(c.choice), nullptr);
    EXPECT_EQ(reader(c.choice)->text(QAccessible::Name).toStdString(), c.name);
    EXPECT_EQ(reader(c.choice)->role(), QAccessible::Button);
    // The widgets are checkable buttons, yet the reader is not told of a check box: the chosen
    // state is given as selected instead.
    EXPECT_FALSE(reader(c.choice)->state().checkable);
    EXPECT_EQ(bool(reader(c.choice)->state().selected), c.selected);
    // Activating a choice, the first action a screen reader runs, presses it.
    ASSERT_NE(reader(c.choice)->actionInterface(), nullptr);
    EXPECT_EQ(reader(c.choice)->actionInterface()->actionNames().value(0), QAccessibleActionInterface::pressAction());
  }
  ASSERT_NE(reader(view.swatch(ProjectColour::Purple))->actionInterface(), nullptr);
  // Purple is not the starting colour, which an empty library sets to Blue, so the press has to
  // change the model to pass.
  reader(view.swatch(ProjectColour::Purple))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QApplication::processEvents();
  EXPECT_EQ(view.model().colour(), ProjectColour::Purple);
  EXPECT_TRUE(reader(view.swatch(ProjectColour::Purple))->state().selected);
  reader(view.picker()->rowButtons()[1])->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QApplication::processEvents();
  EXPECT_EQ(view.model().exportFolder(), std::optional<std::string>((home / "Dropbox" / "Dorvu" / "Acme").string()));
}

TEST_P(ProjectSheetView, TheFolderChooserLinksToTheGuideOfItsCloud) {
  struct Case {
    const char* what;
    std::optional<std::string> folder;
    std::vector<Cloud> clouds;
    const char* name;   // the link's object name
    const char* title;  // its words
    std::string address;
  };
  const Cloud drive = cloud(Cloud::Kind::GoogleDrive, "Google Drive", "/home/u/GoogleDrive");
  // The folder decides which link is shown. One inside Google Drive gets that cloud's own page,
  // one outside the listed clouds the general guide, and with neither a folder nor a cloud the
  // link about syncing takes their place.
  const Case cases[] = {
      {"a folder on Google Drive",
       "/home/u/GoogleDrive/Dorvu/Acme",
       {drive},
       "destinationFolderGuide",
       "Use them in Gemini or NotebookLM",
       Links::filesGuide + "/gemini"},
      {"a folder of no cloud",
       "/home/u/Notes",
       {drive},
       "destinationFolderGuide",
       "Use them in Obsidian or a local AI",
       Links::filesGuide},
      {"no synced folder found",
       std::nullopt,
       {},
       "destinationSyncGuide",
       "Sync with OneDrive or Google Drive",
       Links::filesGuide},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The picker is used on its own, without a sheet around it. The fixed home and cloud paths
    // need not exist, since only their names are compared.
    DestinationPicker picker(
        DestinationPickerModel({"Acme", c.folder, std::nullopt, "Off", false}, c.clouds, {}, {}, "/home/u"), {});
    std::vector<std::string> opened;
    // Takes the place of opening the address, so the test records it and no browser is started.
    picker.openLink = [&opened](const std::string& address) { opened.push_back(address); };
    picker.show();
    // A link-style button: reached by the keyboard and pressed over the bus like any other.
    auto* link = picker.findChild<QAbstractButton*>(QString::fromUtf8(c.name));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text().toStdString(), std::string(c.title) + " \u2192");
    EXPECT_NE(link->focusPolicy() & Qt::TabFocus, 0);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(link);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->role(), QAccessible::Button);
    ASSERT_NE(reader->actionInterface(), nullptr);
    reader->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press may be carried out later by the event loop, so the test waits up to two seconds
    // instead of reading at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 2000)) << "never pressed";
    // Comparing the whole list also shows that one press opened one address, not several.
    EXPECT_EQ(opened, std::vector<std::string>{c.address});
  }
}

// Opens the sheet on an existing project, checks that its name, colour and folder are filled in,
// and leaves it with Escape.
TEST_P(ProjectSheetView, EditingShowsTheProjectAndEscapeCancels) {
  Library l;
  const Project sales = *l.library.create("Sales", ProjectColour::Purple);
  l.library.setExportFolder("/srv/gone/Sales", sales.id);
  // The project is read again after its folder was set, since sales is the earlier copy without
  // one.
  ProjectSheetModel model = projectSheetContent(ProjectEdit::rename(*l.library.project(sales.id)), l.services());
  ProjectSheet view(std::move(model), {}, {}, {});
  view.show();
  EXPECT_EQ(view.nameField()->text(), "Sales");
  const QLabel* title = nullptr;
  // The title label is found by its text. The pointer stays null if no label has it, and the
  // assertion below stops the test before the font is read.
  for (const auto* label : view.findChildren<QLabel*>())
    if (label->text() == "Edit Project") title = label;
  ASSERT_TRUE(title);
  EXPECT_EQ(title->font().family(), "Gelasio") << "the title is in the serif face";
  EXPECT_EQ(title->font().pixelSize(), 19);
  EXPECT_EQ(title->font().weight(), QFont::Bold);
  EXPECT_TRUE(view.swatch(ProjectColour::Purple)->isChecked());
  // No clouds are passed, so the rows are off and another folder, and any folder that is set
  // selects the last one.
  EXPECT_TRUE(view.picker()->rowButtons().back()->isChecked()) << "another folder";
  test::saveViewPicture(&view, "project-sheet-edit", Theme::shared().color(Swatch::canvas));
  QTest::keyClick(&view, Qt::Key_Escape);
  // Cancelling runs the same close callback as saving does.
  EXPECT_EQ(l.cleared, 1);
  EXPECT_EQ(l.library.project(sales.id)->name, "Sales");
}

// Save is the sheet's default: Return saves wherever the focus stands, not only in the name field.
TEST_P(ProjectSheetView, ReturnSavesFromAnyControlOfTheSheet) {
  Library l;
  const Project sales = *l.library.create("Sales", ProjectColour::Purple);
  ProjectSheet view(projectSheetContent(ProjectEdit::rename(sales), l.services()), {}, {}, {});
  view.show();
  QAbstractButton* teal = view.swatch(ProjectColour::Teal);
  QTest::mouseClick(teal, Qt::LeftButton);
  // The focus is put on the swatch explicitly, so that Return is pressed on a control that is
  // neither the name field nor the Save button.
  teal->setFocus();
  QTest::keyClick(teal, Qt::Key_Return);
  EXPECT_EQ(l.cleared, 1) << "saved and closed";
  EXPECT_EQ(l.library.project(sales.id)->colour, ProjectColour::Teal);

  // A second sheet on the same library, so the close count goes on from 1. Exactly 2 afterwards
  // means that Return in the name field was not handled twice, once by the field and once by the
  // sheet.
  ProjectSheet named(projectSheetContent(ProjectEdit::newProject(), l.services()), {}, {}, {});
  named.show();
  QTest::keyClicks(named.nameField(), "Acme");
  QTest::keyClick(named.nameField(), Qt::Key_Return);
  EXPECT_EQ(l.cleared, 2) << "saved once from the name field";
  EXPECT_EQ(l.library.projects().size(), 2u);
}

// The suffix names the appearance in the test's full name, so a failure tells which of the two
// runs it came from.
INSTANTIATE_TEST_SUITE_P(Appearances, ProjectSheetView, ::testing::Values(Appearance::Light, Appearance::Dark),
                         [](const auto& info) { return info.param == Appearance::Light ? "Light" : "Dark"; });

// Writes a menu down as plain text, so that its order, separators and check marks can be compared
// in one step: "--" is a separator and a trailing tick a checked item.
std::vector<std::string> titles(const QMenu& menu) {
  std::vector<std::string> out;
  for (QAction* a : menu.actions())
    out.push_back(a->isSeparator() ? "--" : a->text().toStdString() + (a->isChecked() ? " ✓" : ""));
  return out;
}

// The title must match in full, including the ellipsis character where the item has one; without a
// match the result is null.
QAction* action(const QMenu& menu, const std::string& title) {
  for (QAction* a : menu.actions())
    if (a->text().toStdString() == title) return a;
  return nullptr;
}

// A project's dot in a menu is a 10-point image with an 8-point circle in the colour of the
// appearance at hand, in the sidebar's menus and the Transcribe page's alike, whatever size the
// menu asks for.
TEST(ProjectMenusTest, AMenuDotIsTenPointsHoldingAnEightPointCircle) {
  QMenu menu;
  MenuEntry filed = MenuEntry::item("Sales", [] {});
  filed.dot = ProjectColour::Amber;
  fillMenu(&menu, {filed});
  ASSERT_EQ(menu.actions().size(), 1);
  // Both icons are made once, before the loop changes the appearance. They can only pass in both
  // if the colour is looked up when the pixmap is drawn, not when the icon is made.
  const struct {
    const char* what;
    QIcon icon;
  } icons[] = {{"project menus", menuDotImage(ProjectColour::Amber)}, {"Transcribe menus", menu.actions()[0]->icon()}};
  for (const auto& c : icons) {
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
      SCOPED_TRACE(std::string(c.what) + (appearance == Appearance::Dark ? " dark" : " light"));
      Theme::shared().setAppearance(appearance);
      // Asks for 16 points on purpose: the icon has to answer with its own 10 and not scale up to
      // the request.
      const QPixmap pm = c.icon.pixmap(QSize(16, 16));
      EXPECT_EQ(pm.deviceIndependentSize().toSize(), QSize(10, 10));
      const QImage image = pm.toImage().convertToFormat(QImage::Format_ARGB32);
      const QColor want(QString::fromUtf8(displayColour(ProjectColour::Amber, Theme::shared().isDark()).data()));
      EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2).name(), want.name());
      // On the middle line the circle is at its widest. Eight points centred in ten leave one free
      // on each side, so column 0 is empty and column 1 is covered; the columns are pixels, which
      // equal points at a device pixel ratio of 1.
      const int y = image.height() / 2;
      EXPECT_EQ(image.pixelColor(0, y).alpha(), 0) << "1 point clear of the edge";
      EXPECT_GT(image.pixelColor(1, y).alpha(), 128) << "the circle spans 8 points";
    }
  }
  Theme::shared().setAppearance(Appearance::Light);
}

// Follows one transcript while it is filed and unfiled, reading the menu's entries anew from the
// library after each change.
TEST(ProjectMenusTest, FilingItemsFollowTheLibrary) {
  Library l;
  const Uuid t = Uuid::random();
  std::vector<std::string> filedWith;
  // Stands for the caller's own filing step: it notes the project's name and then files. The
  // toggle uses it only to file, never to unfile.
  auto file = [&](const Uuid& transcript, const Project& p) {
    filedWith.push_back(p.name);
    l.library.file(transcript, p.id);
  };
  // Builds the entries on each call, so the text shows the library as it is at that moment. Inside
  // this test it hides the function of the same name that reads a QMenu.
  auto titles = [&] {
    std::vector<std::string> out;
    for (const auto& e : projectFilingEntries(l.library, t)) {
      switch (e.kind) {
        case ProjectFilingEntry::Kind::Divider: out.push_back("--"); break;
        case ProjectFilingEntry::Kind::NewProject: out.push_back(e.enabled ? "New" : "New (off)"); break;
        case ProjectFilingEntry::Kind::Project: out.push_back(e.project.name + (e.filed ? " ✓" : "")); break;
      }
    }
    return out;
  };
  EXPECT_EQ(titles(), std::vector<std::string>{"New"}) << "no divider without projects";
  const Project sales = *l.library.create("Sales");
  const Project support = *l.library.create("Support");
  l.library.file(t, sales.id);
  l.library.file(t, support.id);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Sales ✓", "Support ✓", "--", "New"}));
  // Sales is filed at this point, so the toggle takes it out. The step is not called, which is why
  // filedWith holds a single "Sales" after both toggles.
  toggleProjectFiling(l.library, t, sales, file);
  EXPECT_FALSE(l.library.isFiled(t, sales.id));
  EXPECT_TRUE(l.library.isFiled(t, support.id)) << "the other stays";
  EXPECT_EQ(titles(), (std::vector<std::string>{"Sales", "Support ✓", "--", "New"}));
  toggleProjectFiling(l.library, t, sales, file);
  EXPECT_EQ(filedWith, std::vector<std::string>{"Sales"}) << "filing goes through the calendar-aware step";
  EXPECT_TRUE(l.library.isFiled(t, sales.id));
  // Taken out directly, so that the next toggle has something to file; with an empty step it must
  // do so itself.
  l.library.unfile(t, sales.id);
  toggleProjectFiling(l.library, t, sales, {});
  EXPECT_TRUE(l.library.isFiled(t, sales.id)) << "plainly filed without the step";
}

// Triggers the items of a project's menu and checks what reaches the library and the callbacks,
// first without and then with an export folder, and ends with the deletion.
TEST(ProjectMenusTest, ProjectActionsAndDeletion) {
  Library l;
  Project sales = *l.library.create("Sales", ProjectColour::Green);
  int edits = 0, deletes = 0;
  std::vector<std::string> revealed;
  int changes = 0;  // the library's observer outlives the menu's scope
  {
    QMenu menu;
    addProjectActionItems(
        &menu, sales, l.library, [&] { ++edits; }, [&] { ++deletes; },
        [&](const std::string& f) { revealed.push_back(f); });
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Edit Project\u2026", "Colour", "Delete Project\u2026"}))
        << "no folder, no Show in Files";
    QMenu* colours = action(menu, "Colour")->menu();
    ASSERT_NE(colours, nullptr);
    EXPECT_EQ(titles(*colours),
              (std::vector<std::string>{"Blue", "Teal", "Green ✓", "Amber", "Orange", "Red", "Pink", "Purple"}));
    // Added after the project was made, so the count starts at 0 and covers only the two colour
    // items triggered below.
    l.library.addObserver([&] { ++changes; });
    action(*colours, "Green")->trigger();
    EXPECT_EQ(changes, 0) << "the checked colour changes nothing";
    action(*colours, "Pink")->trigger();
    EXPECT_EQ(l.library.project(sales.id)->colour, ProjectColour::Pink);
    action(menu, "Edit Project\u2026")->trigger();
    action(menu, "Delete Project\u2026")->trigger();
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(deletes, 1);
  }
  l.library.setExportFolder("/srv/sales", sales.id);
  // sales is a copy from before the colour and the folder changed. It is read again so that the
  // menu below is given the project with its folder, which brings in the Show in Files item.
  sales = *l.library.project(sales.id);
  {
    QMenu menu;
    // The edit and delete callbacks are left empty because neither item is triggered on this menu.
    addProjectActionItems(&menu, sales, l.library, {}, {}, [&](const std::string& f) { revealed.push_back(f); });
    action(menu, "Show in Files")->trigger();
    EXPECT_EQ(revealed, std::vector<std::string>{"/srv/sales"});
  }
  EXPECT_EQ(ProjectDeletion::title("Sales"), "Delete \u201CSales\u201D?");
  bool existedWhenAsked = false;
  // The callback looks the project up while it runs, so it shows the order of the two steps: a
  // caller can still read the project there, and after the call it is gone.
  ProjectDeletion::confirmed(sales, l.library,
                             [&](const Project& p) { existedWhenAsked = l.library.project(p.id).has_value(); });
  EXPECT_TRUE(existedWhenAsked) << "the caller's step runs before the deletion";
  EXPECT_FALSE(l.library.project(sales.id).has_value());
}

}  // namespace
}  // namespace dorvu::ui

// Has its own main because the widgets need a QApplication that lives for as long as the tests
// run.
int main(int argc, char** argv) {
  // Set before the QApplication is made, since Qt picks its platform plugin there. With the
  // offscreen one the tests need no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Comes after the QApplication, as Qt's font handling needs the application object, and before
  // the first test, so that the sheets and their saved pictures are drawn with these fonts.
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
