/*
 * Runs ProjectExporter on a real TranscriptStore and ProjectLibrary inside a temporary directory.
 * Finished transcripts are written as Markdown copies into their project's folder, or into a
 * folder for the rest, and the library keeps a record of each copy with its name and hash. Later
 * passes use that record to tell an untouched copy from one the user edited or deleted. A pass can
 * also hand the writing to a queue and record the outcome back on the calling side; those tests
 * hold the queues by hand to look at the state in between.
 */
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/digest.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/project_exporter.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"

using namespace dorvu;
using dorvu::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Reads in binary so the text can be hashed and compared with what was written. A missing file
// gives an empty string.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// content is on disk for the next line.
void writeText(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Every file below the folder, relative, sorted.
std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that is missing or cannot be opened sets ec and gives an empty list, not an
  // exception. Directories are left out, so an empty subfolder does not show.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_directory()) out.push_back(fs::relative(it->path(), folder).string());
  std::ranges::sort(out);
  return out;
}

// The lambdas handed to the store, the library and the exporter capture this, so the struct must
// stay where it is built. The directory is the first member and therefore the last destroyed.
struct Exporting {
  TempDir dir;
  ManualQueue main;
  DorvuLogger log{{dir / "logs", false}};
  crypto::SymmetricKey key = *crypto::makeRandomKey();
  TranscriptStore store{{main, dir / "transcripts", [this] { return std::optional(key); }, log}, false};
  ProjectLibrary library{dir / "projects.json", [this] { return std::optional(key); }};
  fs::path folder = dir / "Sales copies";
  fs::path every = dir / "Everything";
  // Unset means that there is no folder for the rest. The exporter gets it through a callback, so
  // a test can change it between passes without attaching again.
  std::optional<std::string> everyPath;
  ProjectExporter exporter;
  Project sales;

  Exporting() {
    fs::create_directories(folder);
    fs::create_directories(every);
    sales = *library.create("Sales");
    library.setExportFolder(folder.string(), sales.id);
    exporter.attach(store, library, [this] { return everyPath; });
  }
  // Waits for the store's saves before the members go, since those saves still use the directory
  // and the key.
  ~Exporting() { store.drained().wait(); }

  // Saves the transcript but files it nowhere; a test does that itself. The result is a copy, so
  // later changes to it reach the store only through another save. With done false the default
  // status stays, and such a transcript is not exported.
  Transcript meeting(const std::string& title, bool done = true) {
    Transcript t;
    t.title = title;
    t.createdAt = Date::fromUnix(1714564987);  // 1 May 2024
    t.status = done ? TranscriptStatus{TranscriptStatus::Kind::Done, 0, 0, {}} : TranscriptStatus{};
    TranscriptParagraph p;
    p.text = "Good morning.";
    t.paragraphs = {p};
    store.save(t);
    return t;
  }
};

TEST(ProjectExporterTest, FileNamesAndFolderNames) {
  Transcript t;
  t.createdAt = Date::fromUnix(1714564987 + 12 * 3600);
  // Taken from the exporter's own day text, so the expected names do not repeat how a day is
  // written.
  const std::string day = TranscriptExporter::dayText(t.createdAt);
  struct Case {
    std::string title;
    std::set<std::string> taken;
    std::string name;
  };
  // Numbers start at 2 and go up until a name is free, so with the plain name and (2) taken the
  // answer is (3). Slash, colon and line break each become a dash, spaces around the title go, and
  // 150 letters are cut to 100.
  for (const auto& c : std::vector<Case>{
           {"Weekly sync", {}, day + " Weekly sync.md"},
           {"Weekly sync", {day + " Weekly sync.md"}, day + " Weekly sync (2).md"},
           {"Weekly sync", {day + " Weekly sync.md", day + " Weekly sync (2).md"}, day + " Weekly sync (3).md"},
           {"Q2: plan/budget", {}, day + " Q2- plan-budget.md"},
           {"../../etc/passwd", {}, day + " ..-..-etc-passwd.md"},
           {"a\nb", {}, day + " a-b.md"},
           {"   ", {}, day + " .md"},
           {std::string(150, 'x'), {}, day + " " + std::string(100, 'x') + ".md"}}) {
    t.title = c.title;
    EXPECT_EQ(ProjectExporter::fileName(t, c.taken), c.name) << c.title;
  }
  // Folder names have no day in front, so leading dots must go. A name with nothing left after
  // that becomes Inbox, as does no name at all.
  EXPECT_EQ(ProjectExporter::safeName(".hidden"), "hidden");
  EXPECT_EQ(ProjectExporter::safeName("..."), "Inbox");
  EXPECT_EQ(ProjectExporter::safeName(std::nullopt), "Inbox");
  EXPECT_EQ(ProjectExporter::safeName("Sales: Q2"), "Sales- Q2");
  // The slash turns into a dash first, giving "..-..", and then the two leading dots are dropped,
  // which leaves "-..".
  EXPECT_EQ(ProjectExporter::safeName("../.."), "-..") << "no way up";
}

TEST(ProjectExporterTest, PathsNeverLeaveTheChosenFolder) {
  TempDir dir;
  const fs::path folder = dir / "copies";
  fs::create_directories(folder / "sub");
  fs::create_directories(dir / "elsewhere");
  // The name lies inside the folder but leads out of it, so comparing path text would not be
  // enough; the links have to be looked at.
  fs::create_directory_symlink(dir / "elsewhere", folder / "out");
  // Its target is not there, so the refusal cannot depend on finding a file at the other end.
  fs::create_symlink(dir / "elsewhere" / "x.md", folder / "link.md");
  struct Case {
    std::string relative;
    bool allowed;
  };
  // A subfolder that does not exist yet is allowed, as a copy may be the first in it. "./a.md"
  // would stay inside but is refused as well, and "sub/" is refused because it names no file.
  for (const auto& c : std::vector<Case>{{"a.md", true},
                                         {"sub/a.md", true},
                                         {"new/a.md", true},
                                         {"../a.md", false},
                                         {"sub/../../a.md", false},
                                         {"/etc/a.md", false},
                                         {"./a.md", false},
                                         {"", false},
                                         {"sub/", false},
                                         {"out/a.md", false},
                                         {"link.md", false}}) {
    auto path = ProjectExporter::inside(folder, c.relative);
    EXPECT_EQ(path.has_value(), c.allowed) << c.relative;
  }
  EXPECT_FALSE(ProjectExporter::inside(dir / "missing", "a.md")) << "no folder, no path";
}

TEST(ProjectExporterTest, AFinishedFiledTranscriptIsCopiedIntoItsProjectFolderOnce) {
  Exporting e;
  auto filed = e.meeting("Weekly sync");
  auto unfinished = e.meeting("Still running", false);
  auto elsewhere = e.meeting("Not filed");
  e.library.file(filed.id, e.sales.id);
  e.library.file(unfinished.id, e.sales.id);
  e.exporter.sync();
  const std::string name = TranscriptExporter::dayText(filed.createdAt) + " Weekly sync.md";
  // One file out of three transcripts: the second is filed but not finished, and the third is
  // finished but in no project.
  ASSERT_EQ(filesIn(e.folder), std::vector<std::string>{name});
  const std::string text = readText(e.folder / name);
  EXPECT_NE(text.find("# Weekly sync"), std::string::npos);
  EXPECT_NE(text.find("  - \"Sales\""), std::string::npos) << "its projects in the front matter";
  // Records are keyed by transcript and project id joined with a bar, so one transcript can have a
  // copy per project. The reference points into the library's records and is read here before the
  // next pass can change them.
  const auto& record = e.library.exported().at(filed.id.str() + "|" + e.sales.id.str());
  EXPECT_EQ(record.file, name);
  EXPECT_EQ(record.format, 1);
  // The hash covers the bytes as written, which is what later lets a pass see whether someone has
  // edited the file.
  EXPECT_EQ(record.sha256, crypto::sha256Hex(text));

  // Written once: a second run leaves the file alone, even when it was touched meanwhile.
  auto stamp = fs::last_write_time(e.folder / name);
  // Moved back an hour because a rewrite would set the current time; an unchanged old stamp proves
  // that the file was not written.
  fs::last_write_time(e.folder / name, stamp - std::chrono::hours(1));
  e.exporter.sync();
  EXPECT_EQ(fs::last_write_time(e.folder / name), stamp - std::chrono::hours(1));
  EXPECT_TRUE(e.exporter.missingFolders().empty());
  (void)elsewhere;
}

TEST(ProjectExporterTest, TheUsersEditsAndDeletionsAreKept) {
  Exporting e;
  auto t = e.meeting("Weekly sync");
  e.library.file(t.id, e.sales.id);
  e.exporter.sync();
  const std::string day = TranscriptExporter::dayText(t.createdAt);
  const fs::path copy = e.folder / (day + " Weekly sync.md");

  // Edited, then the transcript changes: the edit stays, the new text goes beside it.
  writeText(copy, "my own notes");
  t.attendees = {"Anna"};
  e.store.save(t);
  e.exporter.sync();
  // The file no longer matches its recorded hash, so it now belongs to the user and the new
  // version needs another name.
  EXPECT_EQ(readText(copy), "my own notes");
  const fs::path conflict = e.folder / (day + " Weekly sync (Dorvu).md");
  ASSERT_TRUE(fs::exists(conflict));
  EXPECT_NE(readText(conflict).find("Anna"), std::string::npos);

  // The conflict copy is ours: a later change updates it in place.
  t.attendees = {"Anna", "Bo"};
  e.store.save(t);
  e.exporter.sync();
  EXPECT_NE(readText(conflict).find("Bo"), std::string::npos);
  // The second change went into the same conflict copy; a fresh name per change would have made a
  // third file.
  EXPECT_EQ(filesIn(e.folder).size(), 2u);

  // Deleted by the user: not written again into the same folder, whatever changes.
  fs::remove(conflict);
  // A new title would normally lead to a new file name, so this is the harder case: the deletion
  // must hold although both text and name have changed.
  t.title = "Weekly sync renamed";
  e.store.save(t);
  e.exporter.sync();
  EXPECT_EQ(filesIn(e.folder), std::vector<std::string>{day + " Weekly sync.md"});
}

TEST(ProjectExporterTest, ATitleChangeMovesAnUnchangedCopy) {
  Exporting e;
  auto t = e.meeting("Old title");
  e.library.file(t.id, e.sales.id);
  e.exporter.sync();
  t.title = "New title";
  e.store.save(t);
  e.exporter.sync();
  const std::string day = TranscriptExporter::dayText(t.createdAt);
  // Exactly one file is left, so the old name was removed and not just joined by the new one. That
  // is allowed because the copy still had the recorded content.
  EXPECT_EQ(filesIn(e.folder), std::vector<std::string>{day + " New title.md"});
}

TEST(ProjectExporterTest, ARecordPointingOutsideTheFolderWritesNothingThere) {
  Exporting e;
  auto t = e.meeting("Weekly sync");
  e.library.file(t.id, e.sales.id);
  // A damaged or planted record that names a file outside the project's folder.
  e.library.setExportRecords({{t.id.str() + "|" + e.sales.id.str(),
                               {"../outside.md", crypto::sha256Hex("x"), 1, crypto::sha256Hex("x"), std::nullopt}}});
  // The content matches the hash in the record, so by content alone this file looks like an
  // untouched copy that may be replaced or deleted. The path is what has to stop it.
  writeText(e.dir / "outside.md", "x");
  e.exporter.sync();
  EXPECT_EQ(readText(e.dir / "outside.md"), "x") << "neither rewritten nor removed";
  EXPECT_TRUE(filesIn(e.folder).empty());
  EXPECT_TRUE(e.exporter.copies(t.id).empty());
  // None removed and none kept as edited: the record is not counted as a copy at all.
  EXPECT_EQ(e.exporter.removeCopies(t.id), std::make_pair(0, 0));
  EXPECT_TRUE(fs::exists(e.dir / "outside.md"));

  // A subfolder of the every-transcript folder that is a link out of it gets nothing either.
  fs::create_directories(e.dir / "elsewhere");
  // Inbox is the subfolder used for a transcript in no project, so the next copy would pass
  // through this link into the other folder.
  fs::create_directory_symlink(e.dir / "elsewhere", e.every / "Inbox");
  e.meeting("In no project");
  e.everyPath = e.every.string();
  e.exporter.sync();
  EXPECT_TRUE(filesIn(e.dir / "elsewhere").empty());
}

TEST(ProjectExporterTest, TheEveryTranscriptFolderHoldsWhatNoProjectFolderHas) {
  Exporting e;
  e.everyPath = e.every.string();
  auto loose = e.meeting("Loose");
  auto sold = e.meeting("Sold");
  auto planned = e.meeting("Planned");
  auto plans = *e.library.create("Plans");  // no export folder of its own
  e.library.file(sold.id, e.sales.id);
  e.library.file(planned.id, plans.id);
  e.exporter.sync();
  const std::string day = TranscriptExporter::dayText(loose.createdAt);
  // The loose transcript goes to Inbox, and Planned goes under its project's name because that
  // project has no folder of its own. Sold is absent here since its project folder already has it.
  EXPECT_EQ(filesIn(e.every), (std::vector<std::string>{"Inbox/" + day + " Loose.md", "Plans/" + day + " Planned.md"}));
  EXPECT_EQ(filesIn(e.folder), std::vector<std::string>{day + " Sold.md"});
  // Access for the owner alone is asked for when the subfolders are made; the usual default would
  // often let others read them.
  for (const char* made : {"Inbox", "Plans"})
    EXPECT_EQ(fs::status(e.every / made).permissions() & fs::perms::mask, fs::perms(0700))
        << made << " is the user's alone";
  EXPECT_FALSE(e.exporter.everyTranscriptFolderMissing());

  // Neither folder exists. The pass has to report both and carry on, and the Sales folder, which
  // is there, must not appear among the missing.
  e.everyPath = (e.dir / "gone").string();
  e.library.setExportFolder((e.dir / "also gone").string(), plans.id);
  e.exporter.sync();
  EXPECT_TRUE(e.exporter.everyTranscriptFolderMissing());
  EXPECT_EQ(e.exporter.missingFolders(), std::set<Uuid>{plans.id});
}

TEST(ProjectExporterTest, RemovingCopiesKeepsEditedOnes) {
  Exporting e;
  e.everyPath = e.every.string();
  auto plans = *e.library.create("Plans");
  fs::create_directories(e.dir / "plans");
  e.library.setExportFolder((e.dir / "plans").string(), plans.id);
  auto t = e.meeting("Weekly sync");
  e.library.file(t.id, e.sales.id);
  e.library.file(t.id, plans.id);
  // One transcript filed in two projects gives two copies with a record each, so one can be edited
  // without touching the other.
  e.exporter.sync();
  auto copies = e.exporter.existingCopies(t.id);
  ASSERT_EQ(copies.size(), 2u);
  writeText(copies[0].file, "edited");
  // One copy is deleted and one is kept, because its content no longer matches the record.
  EXPECT_EQ(e.exporter.removeCopies(t.id), std::make_pair(1, 1));
  EXPECT_TRUE(fs::exists(copies[0].file));
  EXPECT_FALSE(fs::exists(copies[1].file));
}

TEST(ProjectExporterTest, ChangesSettleIntoOneSyncTwoSecondsLater) {
  Exporting e;
  std::vector<std::pair<double, std::function<void()>>> timers;
  // Attaches again with a scheduler that only collects the work, so the test can check the delay
  // and run the timers itself without waiting.
  e.exporter.attach(
      e.store, e.library, [] { return std::nullopt; },
      [&](double s, std::function<void()> work) { timers.emplace_back(s, std::move(work)); });
  auto t = e.meeting("Weekly sync");
  e.library.file(t.id, e.sales.id);
  // Saving the transcript and filing it are separate changes, and each one asks for a pass.
  ASSERT_GE(timers.size(), 2u);
  EXPECT_EQ(timers.back().first, 2.0);
  // Emptied before the work runs, since a pass may schedule more and would then change the vector
  // being walked through. The clear is needed because a moved-from vector has unspecified
  // contents.
  auto due = std::move(timers);
  timers.clear();
  // Runs the timers except the last. Each has been overtaken by a later change and has to do
  // nothing when it fires.
  for (size_t i = 0; i + 1 < due.size(); ++i) due[i].second();
  EXPECT_TRUE(filesIn(e.folder).empty()) << "superseded by a later change";
  due.back().second();
  EXPECT_EQ(filesIn(e.folder).size(), 1u);
}

TEST(ProjectExporterTest, ANewEveryTranscriptFolderIsFilledInTheBackgroundWithProgressAndFailures) {
  struct Case {
    const char* what;
    bool blocked;  // "Inbox" in the new folder is a file, so no copy can go there
    size_t written;
    size_t failures;
  };
  const Case cases[] = {{"the copies are written", false, 2, 0}, {"a failure is reported", true, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exporting e;
    e.everyPath = e.every.string();
    auto first = e.meeting("First");
    auto second = e.meeting("Second");
    e.exporter.sync();
    const auto before = filesIn(e.every);
    ASSERT_EQ(before.size(), 2u);

    const fs::path next = e.dir / "Cloud" / "Dorvu";
    fs::create_directories(next);
    // A plain file where the subfolder has to be makes both copies fail, even though the chosen
    // folder itself exists and can be written to.
    if (c.blocked) writeText(next / "Inbox", "not a folder");
    e.everyPath = next.string();
    // Two hand-run queues stand in for the worker and the interface thread, so the test can stop
    // between the writing and the report.
    std::deque<std::function<void()>> worker, interface;
    std::vector<std::pair<size_t, size_t>> progress;
    std::optional<ProjectExporter::SyncReport> report;
    e.exporter.syncInBackground([&](std::function<void()> w) { worker.push_back(std::move(w)); },
                                [&](std::function<void()> w) { interface.push_back(std::move(w)); },
                                [&](size_t done, size_t total) { progress.emplace_back(done, total); },
                                [&](const ProjectExporter::SyncReport& r) { report = r; });
    EXPECT_TRUE(e.exporter.syncing());
    // The single file in the blocked case is the planted Inbox, not a copy.
    EXPECT_TRUE(filesIn(next).size() == (c.blocked ? 1u : 0u)) << "nothing is written on the interface";
    e.exporter.sync();  // a settle-time pass meanwhile waits for this one
    // Still one job: the sync() call just made did not start a second pass beside the first.
    ASSERT_EQ(worker.size(), 1u);
    worker.front()();
    EXPECT_FALSE(report) << "the outcome comes back on the interface";
    // Each job is taken off the queue before it runs, because running it may post another.
    while (!interface.empty()) {
      auto w = std::move(interface.front());
      interface.pop_front();
      w();
    }
    ASSERT_TRUE(report);
    EXPECT_FALSE(e.exporter.syncing());
    EXPECT_EQ(report->planned, 2u);
    EXPECT_EQ(report->written, c.written);
    EXPECT_EQ(report->failures.size(), c.failures);
    // Starts at 0 of 2 and counts copies dealt with, not copies written, so the blocked case
    // reports the same steps.
    EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{{0, 2}, {1, 2}, {2, 2}}));
    EXPECT_EQ(filesIn(e.every), before) << "the copies in the old folder are left alone";
    const std::string day = TranscriptExporter::dayText(first.createdAt);
    if (!c.blocked) {
      EXPECT_EQ(filesIn(next), (std::vector<std::string>{"Inbox/" + day + " First.md", "Inbox/" + day + " Second.md"}));
      const auto copies = e.exporter.existingCopies(second.id);
      ASSERT_EQ(copies.size(), 1u) << "the records follow the new folder";
      EXPECT_EQ(copies[0].folder, next);
    } else {
      EXPECT_EQ(filesIn(next), std::vector<std::string>{"Inbox"});
    }
  }
}

TEST(ProjectExporterTest, AProjectsNewFolderGetsItsCopiesAndTheOldOnesStay) {
  Exporting e;
  auto t = e.meeting("Weekly sync");
  e.library.file(t.id, e.sales.id);
  e.exporter.sync();
  const auto before = filesIn(e.folder);
  ASSERT_EQ(before.size(), 1u);
  const fs::path next = e.dir / "Sales elsewhere";
  fs::create_directories(next);
  e.library.setExportFolder(next.string(), e.sales.id);
  // The record still points at the old folder. The absence of a copy in the new one must not be
  // taken for a deletion by the user, which would stop it from being written.
  e.exporter.sync();
  EXPECT_EQ(filesIn(next), before) << "the copy is written in the project's new folder";
  EXPECT_EQ(filesIn(e.folder), before) << "and left alone in the old one";
  const auto copies = e.exporter.existingCopies(t.id);
  // One copy, not two: the record now follows the new folder, and the file left in the old one is
  // no longer tracked.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].folder, next);
}

TEST(ProjectExporterTest, RecordedCopiesAreListedAlsoWhenTheirFolderIsGone) {
  Exporting e;
  auto t = e.meeting("Weekly sync");
  e.library.file(t.id, e.sales.id);
  e.exporter.sync();
  ASSERT_EQ(e.exporter.copies(t.id).size(), 1u);
  // Noted while the folder exists, to compare with the path that is later worked out from the
  // record alone.
  const fs::path file = e.exporter.copies(t.id)[0].file;
  fs::remove_all(e.folder);
  EXPECT_TRUE(e.exporter.copies(t.id).empty()) << "no folder to resolve the copy in";
  const auto recorded = e.exporter.recordedCopies(t.id);
  ASSERT_EQ(recorded.size(), 1u);
  // recordedCopies answers from the record without needing the folder, while copies() has to
  // resolve the path on disk and so came back empty.
  EXPECT_EQ(recorded[0].file, file);
  ExportRecord outside = recorded[0].record;
  outside.file = "../elsewhere.md";
  e.library.setExportRecords({{t.id.str() + "|" + e.sales.id.str(), outside}});
  EXPECT_TRUE(e.exporter.recordedCopies(t.id).empty()) << "a record that leads out of its folder is left out";
}

TEST(ProjectExporterTest, CopiesGivenAQueueAreWrittenThereAndRecordedBackHere) {
  // Declared before the fixture so that it is destroyed after the exporter, which is given a
  // reference to it.
  SerialQueue io("test.project-export");
  Exporting e;
  ManualQueue back;
  e.exporter.writeOn(io, [&back](std::function<void()> work) { back.post(std::move(work)); });
  auto t = e.meeting("Weekly sync");
  e.library.file(t.id, e.sales.id);
  const std::string key = t.id.str() + "|" + e.sales.id.str();
  const std::string day = TranscriptExporter::dayText(t.createdAt);

  // The queue is held up: a copy written by sync() itself would be there at once.
  std::promise<void> gate;
  // Blocks the queue until the gate opens. The future is turned into a shared one because
  // std::function needs work that can be copied.
  io.post([held = gate.get_future().share()] { held.wait(); });
  e.exporter.sync();
  EXPECT_TRUE(filesIn(e.folder).empty()) << "nothing is written on the calling thread";
  e.exporter.sync();  // asked again meanwhile: waits for the pass under way
  gate.set_value();
  io.waitIdle();
  EXPECT_EQ(filesIn(e.folder), std::vector<std::string>{day + " Weekly sync.md"});
  // The file is there but its record is not: the library is changed only when the posted result
  // runs on this side.
  EXPECT_FALSE(e.library.exported().contains(key)) << "the record is made back on this thread";
  EXPECT_EQ(back.drain(), 1);
  ASSERT_TRUE(e.library.exported().contains(key));
  EXPECT_EQ(e.library.exported().at(key).file, day + " Weekly sync.md");
  io.waitIdle();
  // The request made during the pass is looked at after it ends, and by then the record shows the
  // copy as current.
  EXPECT_EQ(back.drain(), 0) << "the pass asked for meanwhile had nothing left to write";

  // Quitting waits for a pass on the way and records it, without the main loop.
  t.title = "Weekly sync renamed";
  e.store.save(t);
  std::promise<void> second;
  io.post([held = second.get_future().share()] { held.wait(); });
  e.exporter.sync();
  // Opened before finishWrites, which waits for the queue; with the gate shut it would wait
  // forever.
  second.set_value();
  e.exporter.finishWrites();
  EXPECT_EQ(filesIn(e.folder), std::vector<std::string>{day + " Weekly sync renamed.md"});
  // Recorded although back has not been drained, so finishing does not depend on the posted result
  // being run.
  EXPECT_EQ(e.library.exported().at(key).file, day + " Weekly sync renamed.md");
  // Runs whatever was still posted there. It arrives after the pass has been recorded and must
  // leave that record as it is.
  back.drain();
  EXPECT_EQ(e.library.exported().at(key).file, day + " Weekly sync renamed.md");
}

TEST(ProjectExporterTest, APassOfManyCopiesSavesTheLibraryOnce) {
  Exporting e;
  for (const char* title : {"First", "Second", "Third"}) e.library.file(e.meeting(title).id, e.sales.id);
  int saves = 0;
  // Added after the filing, so the count covers the changes made by the pass and not the setup.
  const int token = e.library.addObserver([&saves] { ++saves; });
  e.exporter.sync();
  e.library.removeObserver(token);
  EXPECT_EQ(filesIn(e.folder).size(), 3u);
  EXPECT_EQ(e.library.exported().size(), 3u);
  // Three new records but one notification: they are collected and stored together at the end of
  // the pass.
  EXPECT_EQ(saves, 1);
}

TEST(ProjectExporterTest, ACopyWrittenForATranscriptDeletedMeanwhileIsRemovedAgain) {
  SerialQueue io("test.project-export");
  Exporting e;
  ManualQueue back;
  e.exporter.writeOn(io, [&back](std::function<void()> work) { back.post(std::move(work)); });
  auto gone = e.meeting("Deleted meanwhile");
  auto stays = e.meeting("Stays");
  e.library.file(gone.id, e.sales.id);
  e.library.file(stays.id, e.sales.id);
  const std::string day = TranscriptExporter::dayText(gone.createdAt);

  std::promise<void> gate;
  io.post([held = gate.get_future().share()] { held.wait(); });
  e.exporter.sync();
  // The pass has been planned with this transcript in it, and the queue is still held, so its copy
  // is written after the transcript is gone.
  ASSERT_TRUE(e.store.removeNow(gone.id));  // while its copy waits to be written
  gate.set_value();
  io.waitIdle();
  // Both files are present at this point, which shows that the unwanted copy was really written
  // and not just skipped.
  ASSERT_EQ(filesIn(e.folder), (std::vector<std::string>{day + " Deleted meanwhile.md", day + " Stays.md"}));
  back.drain();
  // Waited for again because handling the results may put further work on the queue.
  io.waitIdle();
  EXPECT_EQ(filesIn(e.folder), std::vector<std::string>{day + " Stays.md"});
  EXPECT_FALSE(e.library.exported().contains(gone.id.str() + "|" + e.sales.id.str()));
  EXPECT_TRUE(e.library.exported().contains(stays.id.str() + "|" + e.sales.id.str()));
}

TEST(ProjectExporterTest, CurrentCopiesAfterARelaunchArePlannedOnceAndNotAgain) {
  Exporting e;
  e.everyPath = e.every.string();
  for (const char* title : {"First", "Second"}) e.library.file(e.meeting(title).id, e.sales.id);
  e.meeting("Loose");
  e.exporter.sync();
  ASSERT_EQ(filesIn(e.folder).size() + filesIn(e.every).size(), 3u);

  ProjectExporter relaunched;  // knows nothing of what was planned before
  // Shares the store and the library with the first exporter, so the records are all that carries
  // over, as after a restart.
  relaunched.attach(e.store, e.library, [&e] { return e.everyPath; });
  auto pass = [&] {
    std::deque<std::function<void()>> work;
    std::optional<ProjectExporter::SyncReport> report;
    // One queue serves as both worker and interface, so the loop below runs the whole pass in
    // order and returns with the report filled in.
    auto post = [&](std::function<void()> w) { work.push_back(std::move(w)); };
    relaunched.syncInBackground(post, post, {}, [&](const ProjectExporter::SyncReport& r) { report = r; });
    while (!work.empty()) {
      auto w = std::move(work.front());
      work.pop_front();
      w();
    }
    return report;
  };
  auto first = pass();
  ASSERT_TRUE(first);
  // Two copies in the project folder and one in the other make three. With no memory of earlier
  // passes, the exporter has to check each against its file.
  EXPECT_EQ(first->planned, 3u) << "a relaunch plans every copy once";
  EXPECT_EQ(first->written, 0u) << "and finds them current";
  EXPECT_TRUE(first->failures.empty());
  auto second = pass();
  ASSERT_TRUE(second);
  // The first pass found the copies current and this exporter remembers it, so with nothing
  // changed there is no work to plan.
  EXPECT_EQ(second->planned, 0u) << "a current copy is not planned again";
}

}  // namespace
