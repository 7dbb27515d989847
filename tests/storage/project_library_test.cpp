/*
 * Runs ProjectLibrary against a real sealed file in a temporary directory and checks both what it
 * holds in memory and what survives on disk. Most tests follow one path: change the library or put
 * a sealed or damaged file in its place, reopen it on the same path, then look at the projects, at
 * loadProblem and at the copies set aside. The Library fixture owns the directory, the key and the
 * open library, so a test can alter the key or the file between two openings. The last test builds
 * its own library instead, on a small disk and with a board that runs the retries of failed saves.
 */
#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "storage/project_library.h"
#include "storage/sealed_store.h"
#include "storage/transcript.h"
#include "support/driven_board.h"
#include "support/small_disk.h"
#include "support/tamper.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

using namespace dorvu;
using dorvu::test::TempDir;

namespace {

// Member order matters: initializers run from top to bottom, so dir comes before file, and key,
// provider and file come before lib, which uses them. The provider and the change hook hold this,
// so an instance must stay where it was built.
struct Library {
  TempDir dir;
  crypto::SymmetricKey key{};
  // The key is read at each call, not when the provider is made, so a test that alters key and
  // then reopens gets the altered one.
  ProjectLibrary::KeyProvider provider = [this] { return std::optional(key); };
  std::filesystem::path file = dir / "projects.json";
  std::unique_ptr<ProjectLibrary> lib = std::make_unique<ProjectLibrary>(file, provider);
  int changes = 0;
  Library() {
    // The hook sits on this first library object. The one reopen() makes has no hook, so changes
    // stands still after a reopen and counts are compared before it.
    lib->onChange = [this] { ++changes; };
  }
  // The new library reads the file before the old one is destroyed, as make_unique runs ahead of
  // the assignment.
  void reopen() { lib = std::make_unique<ProjectLibrary>(file, provider); }
};

TEST(ProjectLibraryTest, ProjectsAreMadeOncePerNameAndKeptSealed) {
  Library l;
  auto sales = l.lib->create("  Sales  ");
  ASSERT_TRUE(sales);
  EXPECT_EQ(sales->name, "Sales");
  EXPECT_FALSE(l.lib->create("SALES")) << "a name in use, in any case";
  EXPECT_FALSE(l.lib->create(" \n"));
  // The input is 61 characters but 64 bytes in UTF-8, since each of the three letters takes two.
  // Keeping 60 characters leaves 58 + 2, which is 62 bytes; a limit counted in bytes would already
  // stop after the first letter.
  auto longName = l.lib->create(std::string(58, 'x') + "ÅÄÖ");
  ASSERT_TRUE(longName);
  EXPECT_EQ(longName->name, std::string(58, 'x') + "ÅÄ") << "60 characters, none cut in half";
  const Uuid meeting = Uuid::random();
  l.lib->file(meeting, sales->id);
  // Two projects made and one meeting filed give 3. The two refused names add nothing.
  EXPECT_EQ(l.changes, 3);

  auto bytes = readWholeFile(l.file);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()).find("Sales"), std::string::npos) << "sealed";
  l.reopen();
  ASSERT_EQ(l.lib->projects().size(), 2u);
  EXPECT_EQ(l.lib->projects()[0], *sales);
  EXPECT_TRUE(l.lib->isFiled(meeting, sales->id));

  // Under another key the file is set aside whole, and a new library starts beside it.
  l.key[0] = 9;
  l.reopen();
  EXPECT_TRUE(l.lib->writable());
  EXPECT_TRUE(l.lib->projects().empty());
  ASSERT_TRUE(l.lib->loadProblem());
  // The failed read is reported, yet it does not block saving: a problem with readOnly false goes
  // together with writable() being true.
  EXPECT_FALSE(l.lib->loadProblem()->readOnly);
  const auto copies = UnreadableFileQuarantine::setAsideCopies(l.file);
  ASSERT_EQ(copies.size(), 1u);
  // The message must carry the file name of the copy, so that the user can find it.
  EXPECT_NE(l.lib->loadProblem()->detail.find(copies[0].filename().string()), std::string::npos);
  EXPECT_TRUE(l.lib->create("Other"));
  // Compared after the create above has saved a new library, so the copy has outlived a write to
  // the original path.
  EXPECT_EQ(readWholeFile(copies[0]).value(), *bytes) << "the unreadable library is never replaced";
}

TEST(ProjectLibraryTest, FilingAddsAndRemovesOneProjectAtATime) {
  Library l;
  auto a = *l.lib->create("A");
  auto b = *l.lib->create("B");
  const Uuid t = Uuid::random();
  // B is filed before A, and A twice, so the expected A, B can come neither from the order of
  // filing nor from plain appending.
  l.lib->file(t, b.id);
  l.lib->file(t, a.id);
  l.lib->file(t, a.id);
  l.lib->file(t, Uuid::random());
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& p : l.lib->projects(t)) out.push_back(p.name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"})) << "library order, each once, unknown ids ignored";
  l.lib->unfile(t, a.id);
  EXPECT_EQ(names(), std::vector<std::string>{"B"});
  const int before = l.changes;
  l.lib->unfile(t, a.id);
  // A removal that finds nothing must not report a change.
  EXPECT_EQ(l.changes, before) << "nothing to take out";
  l.lib->unfile(t, b.id);
  EXPECT_TRUE(l.lib->projects(t).empty());
}

TEST(ProjectLibraryTest, AMeetingOfASeriesIsOfferedItsProjectUntilFiled) {
  Library l;
  auto weekly = *l.lib->create("Weekly");
  l.lib->assignSeries("uid-1", "Weekly", weekly.id);
  Transcript t;
  // A project is offered when the transcript has an event, the event's series is assigned to a
  // project and the meeting is not yet filed. The checks below go through these conditions one at
  // a time.
  EXPECT_FALSE(l.lib->seriesProject(t)) << "no event";
  t.event = CalendarRef{"uid-2", std::nullopt, {}};
  EXPECT_FALSE(l.lib->seriesProject(t)) << "another series";
  t.event = CalendarRef{"uid-1", std::nullopt, {}};
  ASSERT_EQ(l.lib->seriesProject(t), weekly.id);
  l.lib->autoFile(t.id, weekly.id);
  EXPECT_TRUE(l.lib->isFiled(t.id, weekly.id));
  EXPECT_FALSE(l.lib->seriesProject(t)) << "already filed";

  l.lib->addOwnDomains({"dorvu.example", "mail.example"});
  l.lib->addOwnDomains({"mail.example"});
  // The second call repeats a known domain, so the list stays at two and keeps the order of the
  // first call.
  EXPECT_EQ(l.lib->ownDomains(), (std::vector<std::string>{"dorvu.example", "mail.example"}));
  l.reopen();
  EXPECT_EQ(l.lib->ownDomains().size(), 2u);
  EXPECT_TRUE(l.lib->isFiled(t.id, weekly.id));
}

// Writes a sealed library file with the given JSON text, as another run or version would.
void writeSealed(const std::filesystem::path& file, const crypto::SymmetricKey& key, const nlohmann::json& doc) {
  const std::string text = doc.dump();
  auto sealed = crypto::sealCombined(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), key);
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(writeFileAtomically(file, *sealed, 0600));
}

TEST(ProjectLibraryTest, ProjectsAreReadKeyByKey) {
  using nlohmann::json;
  auto p = Project::fromJson(json::object());
  // An empty object is readable: missing keys take defaults instead of failing the project.
  EXPECT_EQ(p.name, "Project");
  EXPECT_EQ(p.colour, ProjectColour::Blue);
  EXPECT_NE(Project::fromJson(json::object()).id, p.id) << "a fresh id each time";
  struct Case {
    json doc;
    ProjectColour colour;
    size_t series;
    std::optional<std::string> folder;
  };
  // A colour that is unknown or no text falls back to Blue without touching the other keys, so the
  // row with colour 3 keeps its folder. Series are stricter: in the last row the second entry has
  // no title, and the whole list comes out empty, 0 and not 1, while the name is still read.
  for (const auto& c : std::vector<Case>{
           {{{"colour", "teal"}, {"series", {{{"key", "k"}, {"title", "T"}}}}}, ProjectColour::Teal, 1, std::nullopt},
           {{{"colour", "magenta"}, {"exportFolder", nullptr}}, ProjectColour::Blue, 0, std::nullopt},
           {{{"colour", 3}, {"exportFolder", "/tmp/x"}}, ProjectColour::Blue, 0, "/tmp/x"},
           {{{"series", {{{"key", "k"}, {"title", "T"}}, {{"key", "k2"}}}}, {"name", "Kept"}},
            ProjectColour::Blue,
            0,
            std::nullopt}}) {
    auto read = Project::fromJson(c.doc);
    EXPECT_EQ(read.colour, c.colour) << c.doc;
    EXPECT_EQ(read.series.size(), c.series) << c.doc;
    EXPECT_EQ(read.exportFolder, c.folder) << c.doc;
  }
  EXPECT_EQ(Project::fromJson({{"id", "nope"}, {"name", "Kept"}}).name, "Kept") << "a bad id spoils nothing else";
  EXPECT_EQ(Project::fromJson({{"series", {"uid-1"}}}).series, (std::vector<Project::Series>{{"uid-1", ""}}))
      << "the bare series keys of earlier files";
  Project full{Uuid::random(), "Sales", ProjectColour::Pink, Date{700000000}, {{"k", "Weekly"}}, {"x"}, "/data/Sales"};
  // The fields hold values other than their defaults, so one lost in toJson or fromJson shows up
  // as a difference.
  EXPECT_EQ(Project::fromJson(full.toJson()), full);
  // An unset folder is left out rather than written as null, though reading accepts null too.
  EXPECT_FALSE(Project{}.toJson().contains("exportFolder"));
}

TEST(ProjectLibraryTest, ColoursNamesAndFoldersOfProjects) {
  Library l;
  EXPECT_EQ(l.lib->create("A")->colour, ProjectColour::Blue);
  EXPECT_EQ(l.lib->create("B", ProjectColour::Blue)->colour, ProjectColour::Blue);
  EXPECT_EQ(l.lib->create("C", ProjectColour::Teal)->colour, ProjectColour::Teal);
  // Green, red, pink and purple all stand at zero here, so this also fixes which of the unused
  // colours wins the tie.
  EXPECT_EQ(l.lib->create("D")->colour, ProjectColour::Green) << "blue, blue, teal: green is least used";
  EXPECT_FALSE(l.lib->create("d")) << "case";
  EXPECT_TRUE(l.lib->create("Café"));
  EXPECT_FALSE(l.lib->create("CAFE")) << "diacritics";
  std::vector<Project> eachOnce;
  for (auto c : kAllProjectColours) eachOnce.push_back({Uuid::random(), "x", c, {}, {}, {}, {}});
  // With every colour used once the counts are equal, and the tie goes to Blue.
  EXPECT_EQ(ProjectLibrary::leastUsedColour(eachOnce), ProjectColour::Blue);
  EXPECT_EQ(projectColourFromRaw("purple"), ProjectColour::Purple);
  // Stored colour names are matched exactly, unlike project names, which are compared without case
  // or diacritics.
  EXPECT_FALSE(projectColourFromRaw("Purple"));

  // This is a copy, so a.id stays usable while the project in the library is renamed.
  const auto a = l.lib->projects()[0];
  // The check for a name in use has to skip the project being renamed; otherwise changing just the
  // case would be refused as a clash with itself.
  l.lib->rename(a.id, "a");
  EXPECT_EQ(l.lib->project(a.id)->name, "a") << "its own name in other case";
  l.lib->rename(a.id, "B");
  EXPECT_EQ(l.lib->project(a.id)->name, "a") << "another project's name";
  l.lib->setColour(ProjectColour::Red, a.id);
  l.lib->setExportFolder("/srv/copies", a.id);
  l.reopen();
  EXPECT_EQ(l.lib->project(a.id)->colour, ProjectColour::Red);
  EXPECT_EQ(l.lib->project(a.id)->exportFolder, "/srv/copies");
  l.lib->setExportFolder(std::nullopt, a.id);
  EXPECT_FALSE(l.lib->project(a.id)->exportFolder);
}

TEST(ProjectLibraryTest, DeletingAndForgettingLeaveNothingBehind) {
  Library l;
  auto a = *l.lib->create("A");
  auto b = *l.lib->create("B");
  const Uuid t = Uuid::random(), other = Uuid::random();
  // The meeting t is in A through its series and in B by hand. Only the first kind counts in
  // filedWithSeries, hence the 1 below.
  l.lib->autoFile(t, a.id);
  l.lib->file(t, b.id);
  l.lib->file(other, a.id);
  l.lib->dismiss(other, b.id);
  // Done dates and export records are keyed by the transcript id, a bar and a suffix. That prefix
  // is what ties an entry to its transcript when forget(t) clears up.
  l.lib->setDone(Date{1}, t.str() + "|item");
  l.lib->setDone(Date{1}, other.str() + "|item");
  l.lib->setExportRecords({{t.str() + "|all", {"f.md", "00", 1, {}, {}}}});
  EXPECT_EQ(l.lib->filedWithSeries(t).size(), 1u);

  l.lib->remove(a.id);
  EXPECT_EQ(l.lib->projects(t).size(), 1u);
  EXPECT_TRUE(l.lib->projects(other).empty());
  // Removing A must also clear the note that t was filed there by its series, not just the
  // membership.
  EXPECT_TRUE(l.lib->filedWithSeries(t).empty());
  const auto loose = l.lib->members().find(other.str());
  // Either form is accepted: no entry for the meeting, or an entry with an empty list.
  EXPECT_TRUE(loose == l.lib->members().end() || loose->second.empty()) << "filed in no project any more";
  // The dismissal concerns B, so removing A leaves it alone.
  EXPECT_TRUE(l.lib->isDismissed(other, b.id));

  l.lib->forget(t);
  // Reopening makes the checks below read the file, which shows that the forgetting was saved and
  // not just done in memory.
  l.reopen();
  EXPECT_TRUE(l.lib->projects(t).empty());
  EXPECT_FALSE(l.lib->doneDate(t.str() + "|item"));
  EXPECT_TRUE(l.lib->doneDate(other.str() + "|item"));
  EXPECT_TRUE(l.lib->exported().empty());
  EXPECT_TRUE(l.lib->isDismissed(other, b.id)) << "other transcripts keep theirs";
}

TEST(ProjectLibraryTest, ChangesThatChangeNothingAreNotSaved) {
  Library l;
  auto a = *l.lib->create("A");
  const int before = l.changes;
  l.lib->setTriage(std::nullopt, "k");
  l.lib->setTriage(true, "k");
  l.lib->setTriage(true, "k");
  l.lib->setExportRecords({{"key", {"f.md", "00", 1, {}, {}}}});
  l.lib->setExportRecords({{"key", {"f.md", "00", 1, {}, {}}}});
  l.lib->addOwnDomains({});
  // Of the six calls two count: the first triage mark and the first export records. Clearing a
  // mark that was not set, repeating equal values and adding an empty list of domains report
  // nothing.
  EXPECT_EQ(l.changes, before + 2);
  l.lib->assignSeries("s", "Weekly", a.id);
  auto b = *l.lib->create("B");
  l.lib->declineSeries("s", b.id);
  // Assigning does three things here: it takes the series from A, gives it to B under the new
  // title, and withdraws B's earlier refusal of it.
  l.lib->assignSeries("s", "Weekly 2", b.id);
  EXPECT_TRUE(l.lib->project(a.id)->series.empty()) << "a series belongs to one project";
  EXPECT_EQ(l.lib->project(b.id)->series, (std::vector<Project::Series>{{"s", "Weekly 2"}}));
  EXPECT_TRUE(l.lib->project(b.id)->declinedSeries.empty());
}

TEST(ProjectLibraryTest, ALaterVersionsFileIsShownButNeverWritten) {
  Library l;
  const Uuid id = Uuid::random();
  writeSealed(l.file, l.key,
              {{"version", 2}, {"projects", {{{"id", id.str()}, {"name", "Future"}}}}, {"unknownKey", 1}});
  const auto bytes = readWholeFile(l.file).value();
  l.reopen();
  EXPECT_FALSE(l.lib->writable());
  ASSERT_TRUE(l.lib->loadProblem());
  EXPECT_TRUE(l.lib->loadProblem()->readOnly);
  ASSERT_EQ(l.lib->projects().size(), 1u);
  l.lib->rename(id, "Renamed");
  EXPECT_EQ(l.lib->project(id)->name, "Renamed") << "in memory";
  // The rename took effect in memory, but the file must stay the same byte for byte, or the
  // unknown key of the later version would be lost.
  EXPECT_EQ(readWholeFile(l.file).value(), bytes);

  // Without a version it is ours; one broken export record empties only that map.
  writeSealed(l.file, l.key,
              {{"projects", {{{"id", id.str()}, {"name", "Old"}}}}, {"exported", {{"k", {{"file", "f.md"}}}}}});
  l.reopen();
  EXPECT_TRUE(l.lib->writable());
  EXPECT_EQ(l.lib->projects().size(), 1u);
  // The record has a file name but lacks its other fields. The library still opens as writable
  // with its project.
  EXPECT_TRUE(l.lib->exported().empty());
}

// The entries of each part of the envelope are read one by one: an entry this version cannot
// read costs only itself, the file as it was is set aside, and what was read is saved at once.
TEST(ProjectLibraryTest, AnEntryThatCannotBeReadCostsOnlyItself) {
  const Uuid id = Uuid::random(), meeting = Uuid::random();
  const nlohmann::json project = {{"id", id.str()}, {"name", "Kept"}};
  struct Case {
    const char* name;
    nlohmann::json doc;
  };
  // Each case pairs one readable project with one bad entry in a different part, so the project
  // must come through whatever part is hit.
  const std::vector<Case> cases = {
      {"a project that is no object", {{"projects", {project, 7}}}},
      {"a membership list with a number",
       {{"projects", {project}}, {"members", {{meeting.str(), {id.str()}}, {"x", {1}}}}}},
      {"a done date that is text", {{"projects", {project}}, {"done", {{"a", 700000000.0}, {"b", "soon"}}}}},
      {"a triage mark that is a number", {{"projects", {project}}, {"triage", {{"a", true}, {"b", 1}}}}},
      {"a domain that is a number", {{"projects", {project}}, {"ownDomains", {"example.org", 5}}}},
      {"a filed list that is text", {{"projects", {project}}, {"filed", "all"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case keeps the count of copies at one.
    Library l;
    writeSealed(l.file, l.key, c.doc);
    // Taken before the reopen, which saves the readable rest over this path.
    const auto bytes = readWholeFile(l.file).value();
    l.reopen();
    EXPECT_TRUE(l.lib->writable());
    ASSERT_EQ(l.lib->projects().size(), 1u);
    EXPECT_EQ(l.lib->projects()[0].name, "Kept");
    ASSERT_TRUE(l.lib->loadProblem());
    const auto copies = UnreadableFileQuarantine::setAsideCopies(l.file);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readWholeFile(copies[0]).value(), bytes);
    l.reopen();
    EXPECT_EQ(l.lib->projects().size(), 1u) << "what was read is in the new file";
    // The first reopen already replaced the file with one that reads in full, so the problem is
    // reported once and not at every start.
    EXPECT_FALSE(l.lib->loadProblem());
  }
  // Every other entry survives next to the one that did not.
  Library l;
  writeSealed(l.file, l.key,
              {{"projects", {project}},
               {"members", {{meeting.str(), {id.str()}}, {"x", {1}}}},
               {"done", {{"a", 700000000.0}, {"b", "soon"}}},
               {"ownDomains", {"example.org", 5}}});
  l.reopen();
  EXPECT_TRUE(l.lib->isFiled(meeting, id));
  EXPECT_TRUE(l.lib->doneDate("a"));
  EXPECT_FALSE(l.lib->doneDate("b"));
  EXPECT_EQ(l.lib->ownDomains(), (std::vector<std::string>{"example.org"}));
}

TEST(ProjectLibraryTest, EveryDamagedFormIsSetAsideAndTheUserIsTold) {
  for (const test::Damage d : test::allDamages()) {
    SCOPED_TRACE(test::damageName(d));
    Library l;
    ASSERT_TRUE(l.lib->create("Sales"));
    test::damage(l.file, d);
    // Some kinds of damage leave the bytes as they were. For those there is no content to compare,
    // and sameKind carries the check.
    const auto damaged = test::changesBytes(d) ? test::fileBytes(l.file) : std::vector<uint8_t>();
    l.reopen();
    EXPECT_TRUE(l.lib->projects().empty());
    ASSERT_TRUE(l.lib->loadProblem());
    EXPECT_FALSE(l.lib->loadProblem()->readOnly);
    const auto copies = UnreadableFileQuarantine::setAsideCopies(l.file);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(test::sameKind(copies[0], d));
    if (test::changesBytes(d)) {
      EXPECT_EQ(test::fileBytes(copies[0]), damaged);
    }
    EXPECT_NE(l.lib->loadProblem()->detail.find(copies[0].filename().string()), std::string::npos);
    EXPECT_TRUE(l.lib->create("Again"));
    // Checked again after a save, since writing the new library must not disturb the copy.
    EXPECT_TRUE(test::sameKind(copies[0], d));
  }
  // No key is no damage: the file stays, the library is read-only, and says why.
  Library l;
  ASSERT_TRUE(l.lib->create("Sales"));
  const auto bytes = readWholeFile(l.file).value();
  // The file is intact here and just the key is absent. Setting the file aside would hide good
  // projects, so the library refuses changes and leaves it in place.
  l.lib = std::make_unique<ProjectLibrary>(l.file, [] { return std::optional<crypto::SymmetricKey>(); });
  EXPECT_FALSE(l.lib->writable());
  ASSERT_TRUE(l.lib->loadProblem());
  EXPECT_TRUE(l.lib->loadProblem()->readOnly);
  EXPECT_NE(l.lib->loadProblem()->detail.find("keyring"), std::string::npos);
  EXPECT_FALSE(l.lib->create("Other"));
  EXPECT_EQ(readWholeFile(l.file).value(), bytes);
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(l.file).empty());
}

// Projects the keyring held back come as soon as its key does, in this run, and the observers
// hear of them.
TEST(ProjectLibraryTest, ProjectsThatWaitedForTheKeyAreReadWhenItComes) {
  Library l;
  ASSERT_TRUE(l.lib->create("Sales"));
  bool keyCame = false;
  // The provider looks at keyCame at each call, so the same library object can fail to get a key
  // at first and succeed later.
  l.lib = std::make_unique<ProjectLibrary>(l.file, [&]() -> std::optional<crypto::SymmetricKey> {
    if (!keyCame) return std::nullopt;
    return l.key;
  });
  int told = 0;
  l.lib->addObserver([&] { ++told; });
  EXPECT_TRUE(l.lib->waitsForKey());
  EXPECT_TRUE(l.lib->projects().empty());
  EXPECT_FALSE(l.lib->keyArrived()) << "still no key";
  keyCame = true;
  EXPECT_TRUE(l.lib->keyArrived());
  ASSERT_EQ(l.lib->projects().size(), 1u);
  EXPECT_EQ(l.lib->projects()[0].name, "Sales");
  EXPECT_TRUE(l.lib->writable());
  EXPECT_FALSE(l.lib->loadProblem());
  // One notice for two calls of keyArrived: the attempt without a key tells the observers nothing.
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(l.lib->create("Other")) << "writable once read";
}

TEST(ProjectLibraryTest, TitlesMentionProjectsAsWholeWords) {
  struct Case {
    std::string title, name;
    bool mentions;
  };
  // Case, diacritics, runs of spaces and spaces around the name do not matter, but the name must
  // stand as whole words. Signs such as + and . count as themselves, not as a pattern, so Cxx does
  // not match C++. The two-letter name AB finds nothing even where it stands alone as a word.
  for (const auto& c : std::vector<Case>{{"Weekly sync ACME   corp", "Acme Corp", true},
                                         {"Acmé Corp: review", "Acme Corp", true},
                                         {"AcmeCorp review", "Acme Corp", false},
                                         {"Acme Corporation", "Acme Corp", false},
                                         {"AB meeting", "AB", false},
                                         {"Plan C++ (v2.0)", "C++ (v2.0)", true},
                                         {"Plan Cxx (v2x0)", "C++ (v2.0)", false},
                                         {"Budget", " Budget ", true}}) {
    EXPECT_EQ(ProjectLibrary::titleMentions(c.title, c.name), c.mentions) << c.title << " / " << c.name;
  }
  Library l;
  auto a = *l.lib->create("Alpha");
  auto b = *l.lib->create("Beta");
  l.lib->assignSeries("s", "x", a.id);
  // An event can match through its series or its title. This one belongs to Alpha by series and to
  // Beta by title, so it matches both filters and is not unfiled.
  EXPECT_TRUE(l.lib->eventMatches("Beta sync", "s", ProjectFilter::project(a.id)));
  EXPECT_TRUE(l.lib->eventMatches("Beta sync", "s", ProjectFilter::project(b.id)));
  EXPECT_FALSE(l.lib->eventMatches("Beta sync", "s", ProjectFilter::unfiled()));
  EXPECT_TRUE(l.lib->eventMatches("Lunch", std::nullopt, ProjectFilter::unfiled()));
  EXPECT_FALSE(l.lib->eventMatches("Lunch", std::nullopt, ProjectFilter::project(Uuid::random())));
}

}  // namespace

namespace {

// A change the full disk refused stays in the library and is written when the board retries once
// there is room; the library does not wait for the user's next change.
TEST(ProjectLibraryTest, AChangeTheFullDiskRefusedIsWrittenWhenThereIsRoom) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  test::DrivenBoard board;
  crypto::SymmetricKey key{};
  const ProjectLibrary::KeyProvider provider = [&] { return std::optional(key); };
  const auto file = disk / "projects.json";
  auto onDisk = [&] {
    // The reading library gets a board of its own, so nothing it does can show up on the board
    // under test. Being a new object, it sees what is in the file and not what lib holds in
    // memory.
    UnsavedChanges other;
    std::vector<std::string> names;
    const ProjectLibrary read(file, provider, other);
    for (const auto& p : read.projects()) names.push_back(p.name);
    return names;
  };
  // Declared after the disk, the board and the key, so it is destroyed before them.
  ProjectLibrary lib(file, provider, board.board);
  ASSERT_TRUE(lib.create("Sales"));
  disk.fill();
  // create succeeds although the save fails: the project counts as made once it is in memory, and
  // the board keeps track of the unsaved state.
  ASSERT_TRUE(lib.create(std::string(50, 'M')));
  EXPECT_EQ(lib.projects().size(), 2u);
  EXPECT_EQ(onDisk(), std::vector<std::string>{"Sales"});
  EXPECT_EQ(board.board.pending(), (std::vector<UnsavedChanges::Pending>{{"your projects", "The disk is full"}}));
  // The failed save is announced once.
  EXPECT_EQ(board.told, 1);
  disk.free();
  board.retriesRun();
  // No call on lib came between the failure and this read; the retry run by the board wrote the
  // waiting project.
  EXPECT_EQ(onDisk(), (std::vector<std::string>{"Sales", std::string(50, 'M')}));
  EXPECT_TRUE(board.board.pending().empty());
}

}  // namespace
