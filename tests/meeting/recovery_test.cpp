// A meeting whose writer was killed: the track headers lag behind the samples on disk, and the
// next start repairs them without losing a sample.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>

#include "audio/audio_test_support.h"
#include "audio/float_wav_writer.h"
#include "audio/track_writer.h"
#include "engines/speech_model.h"
#include "meeting/meeting_session.h"
#include "meeting/probe_keys.h"
#include "meeting/voice_profiles.h"
#include "platform/atomic_file.h"
#include "platform/secrets/secret_store.h"
#include "platform/serial_queue.h"
#include "platform/wav_header.h"
#include "storage/sealed_store.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "support/pulse_daemon.h"
#include "support/driven_board.h"
#include "support/small_disk.h"
#include "support/tamper.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::meeting;
using dorvu::test::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Runs the writer in its own process; true when it died by SIGKILL as planned.
bool writeAndGetKilled(const fs::path& folder, double youSeconds, double othersSeconds) {
  pid_t pid = -1;
  // argv holds bare pointers into these strings, so they must live until posix_spawn returns.
  // std::to_string prints six decimals, so 6.5 reaches the writer as "6.500000".
  std::string a = folder.string(), b = std::to_string(youSeconds), c = std::to_string(othersSeconds);
  char* argv[] = {const_cast<char*>(CRASHING_WRITER), a.data(), b.data(), c.data(), nullptr};
  if (posix_spawn(&pid, CRASHING_WRITER, nullptr, nullptr, argv, environ) != 0) return false;
  // waitpid blocks until the writer is gone, so its files no longer change when the caller looks
  // at them. WIFSIGNALED has to be asked first: WTERMSIG means nothing for a process that exited
  // by itself, and such an exit gives false here.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// In a 44-byte WAV header the data chunk's size is the little-endian 32-bit number at byte 40. It
// is what the header claims, which can be less than the samples that really follow it.
uint32_t headerDataBytes(const fs::path& file) { return dorvu::test::le32(dorvu::test::readBytes(file), 40); }

// Every sample the writer wrote, in order: sample i is (i % 1000) / 2000.
void expectEveryWrittenSample(const fs::path& file, int64_t count) {
  // The expected value goes through the same toInt16 as the writer's samples, so rounding cannot
  // cause a difference. Sample 1500, for example, is 500 / 2000 = 0.25 before conversion. The
  // ASSERT on the count leaves only this helper, not the calling test, and it keeps the loop
  // inside the vector.
  auto pcm = dorvu::test::pcm16(dorvu::test::readBytes(file));
  ASSERT_EQ(int64_t(pcm.size()), count) << file;
  for (int64_t i = 0; i < count; ++i)
    if (pcm[size_t(i)] != audio::TrackWriter::toInt16(float(i % 1000) / 2000.0f)) {
      // Stopping at the first difference gives one failure per file; a shift by a single sample
      // would otherwise report nearly all of them.
      ADD_FAILURE() << file << ": sample " << i << " differs";
      return;
    }
}

// A transcript store together with the main queue it posts to, driven by hand so that a test
// decides when callbacks run. The queue is declared first and so destroyed last: the store still
// has it while it shuts down.
struct Store {
  ManualQueue main;
  std::unique_ptr<TranscriptStore> store;
  // With `load` the constructor returns only once the store has reported its contents loaded, so
  // folders and records meant to be found at start must be on disk before this object is made.
  // Without it nothing here waits for a load, which is enough for tests that only write.
  Store(const fs::path& root, crypto::SymmetricKey key, bool load) {
    store = std::make_unique<TranscriptStore>(
        TranscriptStore::Deps{main, root, [key] { return std::optional(key); }, DorvuLogger::shared()}, false);
    if (load) {
      bool loaded = false;
      store->whenLoaded([&] { loaded = true; });
      // The loaded callback arrives by way of the main queue, which nobody else drains here. Each
      // round waits for the store's own work and then runs what was posted, until the flag is set.
      while (!loaded) {
        store->drained().get();
        main.drain();
      }
    }
  }
  ~Store() { settle(); }
  // The order matters: the store's pending work is finished first, because it may post to the main
  // queue, and then those posts are run. Draining first could leave them behind.
  void settle() {
    store->drained().get();
    main.drain();
  }
  // Saves a new transcript and makes sure its folder exists, so that tracks can be put into it at
  // once. The caller gets a copy: later changes to it reach the store only through another save.
  Transcript add(TranscriptStatus::Kind kind) {
    Transcript t;
    t.title = "Standup";
    t.status = TranscriptStatus{kind};
    store->save(t);
    fs::create_directories(store->folder(t.id));
    settle();
    return t;
  }
};

}  // namespace

TEST(MeetingRecoveryTest, KilledWriter_HeadersRepairedAndNoSampleLost) {
  TempDir dir;
  crypto::SymmetricKey key{};
  key[0] = 7;
  Store s(dir / "store", key, false);
  Transcript crashed = s.add(TranscriptStatus::Kind::Recording);
  Transcript done = s.add(TranscriptStatus::Kind::Done);
  Transcript empty = s.add(TranscriptStatus::Kind::Recording);  // killed before any sample
  fs::path folder = s.store->folder(crashed.id);
  // At 16,000 samples a second, 6.5 s are 104,000 samples and 2 s are 32,000. The first length
  // passes the header update at 5 s (80,000 samples) and leaves 24,000 samples the header does not
  // know of; the second ends before any update.
  ASSERT_TRUE(writeAndGetKilled(folder, 6.5, 2.0));

  // The header of "you" was last brought up to date after 5 s; "others" never was.
  EXPECT_EQ(headerDataBytes(folder / "you.wav"), 80'000u * 2);
  EXPECT_EQ(headerDataBytes(folder / "others.wav"), 0u);

  int wakes = 0;
  MeetingSession::Dependencies deps{s.store.get(), {}, {}};
  deps.wakeQueue = [&] { ++wakes; };
  // The session is given a plain pointer to the store, so it is declared after `s` and goes away
  // before it.
  auto session = MeetingSession::create(s.main, deps);
  std::vector<MeetingSession::Recovered> found;
  // The recovery runs as a task on the main queue, as it would in the program. drain() runs it on
  // this thread, so `found` is filled when drain() returns; settle() then lets the saves it
  // started finish before the store is asked.
  s.main.post([&] { found = session->recoverInterrupted(); });
  s.main.drain();
  s.settle();
  EXPECT_EQ(wakes, 1);
  // The two that were Recording are found, the one with sound and the one without; the finished
  // meeting is not.
  ASSERT_EQ(found.size(), 2u);
  // Looked up by id, since the order of the results is not part of what is tested.
  auto it = std::find_if(found.begin(), found.end(), [&](const auto& r) { return r.id == crashed.id; });
  ASSERT_NE(it, found.end());
  // The meeting lasts as long as its longer track: 104,000 / 16,000 = 6.5 s against 2 s. Both
  // numbers are exact in binary, so comparing doubles with EXPECT_EQ is fine.
  EXPECT_EQ(it->seconds, 6.5);
  EXPECT_EQ(it->repaired, (std::vector<std::string>{"you.wav", "others.wav"}));
  // Two bytes a sample: the size field goes from 160,000 to 208,000 here, and from 0 to 64,000 for
  // the other track.
  EXPECT_EQ(headerDataBytes(folder / "you.wav"), 104'000u * 2);
  EXPECT_EQ(headerDataBytes(folder / "others.wav"), 32'000u * 2);
  expectEveryWrittenSample(folder / "you.wav", 104'000);
  expectEveryWrittenSample(folder / "others.wav", 32'000);
  // Reads the track through the program's own WAV reader as well, which depends on the header,
  // while the checks above look at the raw bytes.
  auto readBack = audio::readWavFile(folder / "you.wav");
  ASSERT_TRUE(readBack) << "a repaired track is a valid WAV file";
  EXPECT_EQ(readBack->samples.size(), 104'000u);

  auto t = s.store->transcript(crashed.id);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->status.kind, TranscriptStatus::Kind::Queued);
  EXPECT_EQ(t->duration, 6.5);
  // A listed meeting without any sound is still queued, with length 0. Only folders the store does
  // not list are tidied away for having empty tracks; the next test covers those.
  auto e = s.store->transcript(empty.id);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status.kind, TranscriptStatus::Kind::Queued);
  EXPECT_EQ(e->duration, 0);
  EXPECT_EQ(s.store->transcript(done.id)->status.kind, TranscriptStatus::Kind::Done);

  // `found` is assigned again by this pass, so its emptiness speaks for the second run alone. The
  // first pass moved both meetings from Recording to Queued.
  s.main.post([&] { found = session->recoverInterrupted(); });
  s.main.drain();
  EXPECT_TRUE(found.empty()) << "a recovered meeting is not recovered twice";
  EXPECT_EQ(wakes, 2) << "the queue is woken even when nothing was recovered";
}

// A track file as the writer leaves it: the header (sizes maybe behind) and `samples` samples.
void writeTrack(const fs::path& file, int64_t samples) {
  // 44 bytes of header and two zero bytes a sample, which is silence. The header is made with 0
  // whatever `samples` is, so with 16,000 samples the file has 32,044 bytes and a length can only
  // come from the file's size.
  std::vector<uint8_t> bytes(44 + size_t(samples) * 2, 0);
  const auto header = wav::header(wav::Format{}, 0);
  std::copy(header.begin(), header.end(), bytes.begin());
  ASSERT_TRUE(writeFileAtomically(file, bytes));
}

// Folders a crash leaves that the store cannot list: their sound comes back as a queued
// meeting, an empty one is tidied away, and what cannot be recovered is said, never dropped.
TEST(MeetingRecoveryTest, UnlistedMeetingFoldersAreRecoveredFromTheirTracksOrNamed) {
  TempDir dir;
  crypto::SymmetricKey key{};
  key[0] = 9;
  const fs::path root = dir / "store";
  Transcript done;
  done.title = "Done";
  done.status = TranscriptStatus{TranscriptStatus::Kind::Done};
  {
    // This store is closed again before the crashed folders are made, so the one opened below
    // meets them all at its start.
    Store s(root, key, false);
    s.store->save(done);
    s.settle();
  }
  // A finished meeting with a full second of sound under a header that lags: having such a track
  // must not be enough to bring a listed meeting back. It is checked after the loop.
  writeTrack(root / done.id.str() / "you.wav", 16000);
  // Recovered means listed as a queued meeting; Removed means the folder is gone; Named means left
  // in place and reported by notRecovered(); Untouched means left in place without a report.
  enum class Expect { Recovered, Removed, Named, Untouched };
  struct Case {
    std::string what;
    std::optional<std::string> record;  // bytes of "transcript.json"
    // 0 and -1 are different cases: 0 writes a file holding just the header, -1 writes no file.
    int64_t you, others;                // samples; -1: no such track
    std::vector<std::string> otherFiles;
    Expect expect;
    double seconds = 0;
  };
  // The expected length is that of the longer track: 32000 and 16000 samples give 2.0 s, 8000 give
  // 0.5 s and 48000 give 3.0 s. Empty tracks alone let the folder go, but a record or another file
  // beside them turns Removed into Named. A folder with no track at all is not taken for a cut-off
  // meeting.
  const std::vector<Case> cases = {
      {"damaged record, sound", std::string(40, 'x'), 32000, 16000, {}, Expect::Recovered, 2.0},
      {"short record, sound", std::string("{}"), 8000, -1, {}, Expect::Recovered, 0.5},
      {"no record, sound", std::nullopt, -1, 48000, {}, Expect::Recovered, 3.0},
      {"no record, empty tracks", std::nullopt, 0, 0, {}, Expect::Removed},
      {"no record, one empty track", std::nullopt, 0, -1, {}, Expect::Removed},
      {"damaged record, empty tracks", std::string(40, 'x'), 0, 0, {}, Expect::Named},
      {"no record, empty tracks, other file", std::nullopt, 0, 0, {"notes.txt"}, Expect::Named},
      {"a package's folder", std::string(40, 'x'), -1, -1, {"audio.m4a"}, Expect::Untouched},
  };
  std::vector<Uuid> ids;
  for (const auto& c : cases) {
    // The folder's name is the meeting's id, and a meeting rebuilt from its tracks is looked up
    // under that same id below. A folder named otherwise would not test this.
    const Uuid id = Uuid::random();
    ids.push_back(id);
    const fs::path folder = root / id.str();
    fs::create_directories(folder);
    if (c.record) {
      ASSERT_TRUE(writeFileAtomically(folder / "transcript.json", std::string_view(*c.record)));
    }
    if (c.you >= 0) writeTrack(folder / "you.wav", c.you);
    if (c.others >= 0) writeTrack(folder / "others.wav", c.others);
    for (const auto& f : c.otherFiles) ASSERT_TRUE(writeFileAtomically(folder / f, std::string_view("kept")));
  }

  // Opened with loading only now, so that the store itself comes across the damaged records and
  // the folders without one.
  Store s(root, key, true);
  MeetingSession::Dependencies deps{s.store.get(), {}, {}};
  // A rebuilt meeting has no readable record to take its model and language from, so they come
  // from these two callbacks. The values are checked on each recovered transcript.
  deps.model = [](const std::string&) { return std::optional<std::string>("revovuvavo"); };
  deps.language = [] { return std::string("en"); };
  auto session = MeetingSession::create(s.main, deps);
  std::vector<MeetingSession::Recovered> found;
  s.main.post([&] { found = session->recoverInterrupted(); });
  s.main.drain();
  s.settle();

  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const fs::path folder = root / ids[i].str();
    const auto listed = s.store->transcript(ids[i]);
    const auto r = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.id == ids[i]; });
    // begin() and end() come from separate calls, which works because notRecovered() hands out the
    // same list each time. The iterator is used only within this round, before another recovery
    // can change that list.
    const auto named = std::find_if(session->notRecovered().begin(), session->notRecovered().end(),
                                    [&](const auto& n) { return n.id == ids[i]; });
    switch (c.expect) {
      case Expect::Recovered: {
        ASSERT_TRUE(listed) << c.what;
        EXPECT_EQ(listed->status.kind, TranscriptStatus::Kind::Queued) << c.what;
        EXPECT_EQ(listed->duration, c.seconds) << c.what;
        EXPECT_EQ(listed->title, "Recovered meeting") << c.what;
        EXPECT_EQ(listed->language, "en") << c.what;
        EXPECT_EQ(listed->modelID, "revovuvavo") << c.what;
        EXPECT_TRUE(listed->source.isMeeting()) << c.what;
        // `r` is dereferenced in the next lines, so a missing entry has to end the test here and
        // not just be noted.
        ASSERT_NE(r, found.end()) << c.what;
        EXPECT_TRUE(r->fromTracks) << c.what;
        EXPECT_EQ(r->seconds, c.seconds) << c.what;
        // A damaged record is moved aside before the new one takes its name, so exactly one copy
        // with the old bytes is expected where there was a record, and none where there was not.
        const auto copies = UnreadableFileQuarantine::setAsideCopies(folder / "transcript.json");
        ASSERT_EQ(copies.size(), c.record ? 1u : 0u) << c.what;
        if (c.record) {
          EXPECT_EQ(dorvu::test::slurp(copies.front()), *c.record) << c.what << ": the bytes are kept";
        }
        EXPECT_TRUE(fs::exists(folder / "transcript.json")) << c.what << ": the new record is written";
        break;
      }
      case Expect::Removed:
        EXPECT_FALSE(fs::exists(folder)) << c.what;
        EXPECT_FALSE(listed) << c.what;
        EXPECT_EQ(named, session->notRecovered().end()) << c.what;
        break;
      case Expect::Named:
      case Expect::Untouched:
        EXPECT_FALSE(listed) << c.what;
        EXPECT_EQ(r, found.end()) << c.what;
        // One line for both outcomes: the folder is in the list exactly when the case expects
        // Named. An Untouched folder showing up there fails as well.
        EXPECT_EQ(named != session->notRecovered().end(), c.expect == Expect::Named) << c.what;
        // Nothing was rebuilt, so the record still has its own name and its old bytes; it was not
        // set aside.
        if (c.record) {
          EXPECT_EQ(dorvu::test::slurp(folder / "transcript.json"), *c.record) << c.what;
        }
        for (const auto& f : c.otherFiles) EXPECT_TRUE(fs::exists(folder / f)) << c.what;
        if (c.you >= 0) {
          EXPECT_TRUE(fs::exists(folder / "you.wav")) << c.what;
        }
        break;
    }
  }
  EXPECT_EQ(s.store->transcript(done.id)->status.kind, TranscriptStatus::Kind::Done);
  EXPECT_TRUE(fs::exists(root / done.id.str() / "you.wav"));

  // Once rebuilt, a folder is an ordinary queued meeting: a second pass finds nothing new.
  s.main.post([&] { found = session->recoverInterrupted(); });
  s.main.drain();
  s.settle();
  EXPECT_TRUE(found.empty());
}

// Tidying a meeting cut off before any sound removes only its own empty track files: a folder or
// a link under a track's name, whatever is beside the tracks, and what a link points to stay as
// they were.
TEST(MeetingRecoveryTest, TidyingEmptyTracksRemovesNothingButTrackFiles) {
  TempDir dir;
  crypto::SymmetricKey key{};
  key[0] = 5;
  const fs::path root = dir / "store";
  const fs::path outside = dir / "music";
  fs::create_directories(root);
  fs::create_directories(outside);
  struct Case {
    std::string what;
    // Fills one meeting folder. It returns void because ASSERT_TRUE leaves a function with a plain
    // return, which a lambda giving back a value would not allow.
    std::function<void(const fs::path& folder)> make;
    // "../../music/song.wav" climbs from the meeting's folder to the store and from there to the
    // temporary directory, and so names a file in `outside`.
    std::vector<std::string> kept;  // paths under the folder (or under `outside`) that stay, bytes and all
    std::vector<std::string> gone;  // track files that go
    bool named;
  };
  // The bytes of a track without samples, taken from a real file written next to the store and not
  // in it, so recovery does not meet that file. The lambda is called on the spot to write it and
  // return its path.
  const std::string header = dorvu::test::slurp([&] {
    writeTrack(dir / "empty.wav", 0);
    return dir / "empty.wav";
  }());
  const std::vector<Case> cases = {
      {"an empty you.wav beside a folder named others.wav holding a file",
       [&](const fs::path& f) {
         // The empty you.wav could go if it were alone, but the folder beside it holds somebody's
         // file. The whole folder then stays as it is, you.wav included, and is named.
         writeTrack(f / "you.wav", 0);
         fs::create_directories(f / "others.wav");
         ASSERT_TRUE(writeFileAtomically(f / "others.wav" / "notes.txt", std::string_view("mine")));
       },
       {"you.wav", "others.wav/notes.txt"},
       {},
       true},
      {"an empty you.wav beside others.wav, a link to the user's recording",
       [&](const fs::path& f) {
         writeTrack(f / "you.wav", 0);
         // The five bytes after the header make the link's target longer than an empty track. Both
         // the link and the file it leads to must survive.
         ASSERT_TRUE(writeFileAtomically(outside / "song.wav", std::string_view(header + "sound")));
         fs::create_symlink(outside / "song.wav", f / "others.wav");
       },
       {"you.wav", "others.wav", "../../music/song.wav"},
       {},
       true},
      {"you.wav only a link to an empty file elsewhere",
       [&](const fs::path& f) {
         // The target is a bare header, so anyone following the link would see an empty track. The
         // link is no track file of the meeting's own: it stays, its target stays, and the folder
         // is not reported.
         ASSERT_TRUE(writeFileAtomically(outside / "blank.wav", std::string_view(header)));
         fs::create_symlink(outside / "blank.wav", f / "you.wav");
       },
       {"you.wav", "../../music/blank.wav"},
       {},
       false},
      {"empty tracks beside their record's set-aside copy",
       [&](const fs::path& f) {
         // Here the tracks do go although something else is in the folder: a set-aside copy of the
         // record does not hold them back as notes.txt does in the test above. The copy itself
         // stays, and so does the folder around it.
         writeTrack(f / "you.wav", 0);
         writeTrack(f / "others.wav", 0);
         ASSERT_TRUE(writeFileAtomically(f / "transcript.unreadable-1767225600000.bin", std::string_view("sealed")));
       },
       {"transcript.unreadable-1767225600000.bin"},
       {"you.wav", "others.wav"},
       false},
  };
  std::vector<Uuid> ids;
  std::vector<std::map<std::string, std::string>> before(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    ids.push_back(Uuid::random());
    const fs::path folder = root / ids.back().str();
    fs::create_directories(folder);
    cases[i].make(folder);
    // Taken after the folder is made and before a store or session sees it. Reading follows links,
    // so for a link the remembered bytes are those of its target.
    for (const auto& k : cases[i].kept) before[i][k] = dorvu::test::slurp(folder / k);
  }

  Store s(root, key, true);
  auto session = MeetingSession::create(s.main, MeetingSession::Dependencies{s.store.get(), {}, {}});
  s.main.post([&] { (void)session->recoverInterrupted(); });
  s.main.drain();
  s.settle();
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path folder = root / ids[i].str();
    for (const auto& k : c.kept) {
      std::error_code ec;
      // symlink_status looks at the entry itself. Plain exists() would follow a link and tell
      // about its target instead. The bytes are compared separately on the next line.
      EXPECT_TRUE(fs::exists(fs::symlink_status(folder / k, ec))) << k;
      EXPECT_EQ(dorvu::test::slurp(folder / k), before[i][k]) << k;
    }
    for (const auto& g : c.gone) EXPECT_FALSE(fs::exists(folder / g)) << g;
    const auto& lost = session->notRecovered();
    EXPECT_EQ(std::any_of(lost.begin(), lost.end(), [&](const auto& n) { return n.id == ids[i]; }), c.named);
    EXPECT_FALSE(s.store->transcript(ids[i]));
  }
  // What was tidied once is no meeting's folder any more: the next launch names nothing new.
  s.main.post([&] { (void)session->recoverInterrupted(); });
  s.main.drain();
  // The first two cases are still named and nothing has joined them. A list that only grew from
  // pass to pass would hold four.
  EXPECT_EQ(session->notRecovered().size(), 2u);
}

// A link in the record's place, to nothing, is no record the store wrote or waits to read: the
// tracks come back past it (the link kept under the set-aside name), or the folder is named.
TEST(MeetingRecoveryTest, ALinkToNothingAsTheRecordIsRecoveredPastOrNamed) {
  TempDir dir;
  crypto::SymmetricKey key{};
  key[0] = 6;
  const fs::path root = dir / "store";
  struct Case {
    std::string what;
    int64_t you;  // samples
    bool recovered;
  };
  // 16000 samples are the 1.0 s expected below. With no samples there is nothing to rebuild from,
  // and the entry in the record's place keeps the folder from being tidied away.
  const std::vector<Case> cases = {{"with sound", 16000, true}, {"with empty tracks", 0, false}};
  std::vector<Uuid> ids;
  for (const auto& c : cases) {
    ids.push_back(Uuid::random());
    const fs::path folder = root / ids.back().str();
    fs::create_directories(folder);
    writeTrack(folder / "you.wav", c.you);
    writeTrack(folder / "others.wav", 0);
    // gone.json is never made, so the link leads nowhere. An ordinary existence check follows it
    // and answers no, although the name is taken; that is why the checks below ask about the link
    // itself.
    fs::create_symlink(folder / "gone.json", folder / "transcript.json");
  }
  Store s(root, key, true);
  MeetingSession::Dependencies deps{s.store.get(), {}, {}};
  deps.language = [] { return std::string("en"); };
  auto session = MeetingSession::create(s.main, deps);
  std::vector<MeetingSession::Recovered> found;
  s.main.post([&] { found = session->recoverInterrupted(); });
  s.main.drain();
  s.settle();
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path folder = root / ids[i].str();
    const auto listed = s.store->transcript(ids[i]);
    const auto& lost = session->notRecovered();
    const auto named = std::find_if(lost.begin(), lost.end(), [&](const auto& n) { return n.id == ids[i]; });
    EXPECT_EQ(bool(listed), c.recovered);
    EXPECT_EQ(named == lost.end(), c.recovered);
    const auto copies = UnreadableFileQuarantine::setAsideCopies(folder / "transcript.json");
    if (c.recovered) {
      EXPECT_EQ(listed->title, "Recovered meeting");
      EXPECT_EQ(listed->duration, 1.0);
      ASSERT_EQ(copies.size(), 1u);
      // The link was moved as a link, not replaced by a copy of something it pointed to.
      EXPECT_TRUE(fs::is_symlink(copies.front()));
      // Through symlink_status a link does not count as a regular file, so this also shows that
      // the new record was not written through the old link to gone.json.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "transcript.json"))) << "the new record";
    } else {
      // Needed before the reason is read: `named` may be the end of the list.
      ASSERT_NE(named, lost.end());
      EXPECT_NE(named->reason.find("not a file"), std::string::npos) << named->reason;
      EXPECT_TRUE(copies.empty());
      EXPECT_TRUE(fs::is_symlink(folder / "transcript.json"));
      EXPECT_TRUE(fs::exists(folder / "you.wav"));
    }
  }
}

// With no model installed a meeting rebuilt from its tracks still names the model of its
// language, so that the failure it meets says what to download.
TEST(MeetingRecoveryTest, AMeetingRebuiltWithNoModelInstalledNamesItsLanguagesModel) {
  // Each language gets its own directory, store and session, so no round can profit from what an
  // earlier one left.
  for (const std::string language : {"sv", "en", "da", "no"}) {
    SCOPED_TRACE(language);
    TempDir dir;
    crypto::SymmetricKey key{};
    key[0] = 8;
    const Uuid id = Uuid::random();
    fs::create_directories(dir / "store" / id.str());
    writeTrack(dir / "store" / id.str() / "you.wav", 16000);
    Store s(dir / "store", key, true);
    MeetingSession::Dependencies deps{s.store.get(), {}, {}};
    // An empty optional for every language is how the session hears that no model is installed.
    deps.model = [](const std::string&) { return std::optional<std::string>(); };
    deps.language = [language] { return language; };
    auto session = MeetingSession::create(s.main, deps);
    s.main.post([&] { (void)session->recoverInterrupted(); });
    s.main.drain();
    s.settle();
    const auto t = s.store->transcript(id);
    ASSERT_TRUE(t);
    // The id must belong to a known model, and that model must cover the language. Which one it is
    // stays open, so a change of the default for a language does not break the test.
    const auto model = engines::WhisperModel::find(t->modelID);
    ASSERT_TRUE(model) << "\"" << t->modelID << "\"";
    EXPECT_TRUE(model->languages().count(language)) << t->modelID;
  }
}

// Without the key the store cannot tell a damaged record from a locked one: nothing is touched.
TEST(MeetingRecoveryTest, ARecordUnreadableForWantOfTheKeyIsLeftAlone) {
  TempDir dir;
  crypto::SymmetricKey key{};
  key[0] = 3;
  const fs::path root = dir / "store";
  Transcript t;
  // Recording status and, below, a second of sound: with a readable record this meeting would be
  // recovered, so being left alone can only come from the missing key.
  t.status = TranscriptStatus{TranscriptStatus::Kind::Recording};
  {
    Store s(root, key, false);
    s.store->save(t);
    s.settle();
  }
  writeTrack(root / t.id.str() / "you.wav", 16000);
  // The sealed bytes as the first store left them, to show after the recovery pass that the record
  // was not rewritten.
  const std::string sealed = dorvu::test::slurp(root / t.id.str() / "transcript.json");
  // The Store helper always supplies a key, so queue and store are set up by hand here. As in the
  // helper, the queue comes first in order to outlive the store.
  ManualQueue main;
  TranscriptStore store({main, root, [] { return std::optional<crypto::SymmetricKey>(); }, DorvuLogger::shared()},
                        false);
  bool loaded = false;
  store.whenLoaded([&] { loaded = true; });
  while (!loaded) {
    store.drained().get();
    main.drain();
  }
  auto session = MeetingSession::create(main, MeetingSession::Dependencies{&store, {}, {}});
  std::vector<MeetingSession::Recovered> found;
  main.post([&] { found = session->recoverInterrupted(); });
  main.drain();
  store.drained().get();
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(session->notRecovered().empty());
  EXPECT_EQ(dorvu::test::slurp(root / t.id.str() / "transcript.json"), sealed);
  // No set-aside copy either: moving the record away would lose the meeting's title and text once
  // the key is back.
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(root / t.id.str() / "transcript.json").empty());
}

TEST(MeetingRecoveryTest, RecoveryProbe_FromTheCommandLine) {
  TempDir root;
  fs::create_directories(root / "data");
  // The child's keyring is the key file of its data folder, as on a machine without a keyring.
  ASSERT_TRUE(writeFileAtomically(root / "data" / "keyring-backend", std::string_view("file")));
  FileSecretStore keyring(root / "data" / "keyring.json");
  // Nothing is in the keyring yet, so this call makes the key and stores it. The child process
  // reads the same file later and can open the store written here.
  auto key = probeKey(keyring, kProbeStoreKeyAccount);
  ASSERT_TRUE(key);
  auto again = probeKey(keyring, kProbeStoreKeyAccount);
  ASSERT_TRUE(again);
  EXPECT_EQ(*key, *again) << "every probe run uses the same key";

  fs::path out = root / "probe";
  Uuid id;
  {
    Store s(out / "store", *key, false);
    // As a session run leaves its meeting when it is killed while recording.
    Transcript t = s.add(TranscriptStatus::Kind::Recording);
    t.source = TranscriptSource::meeting();
    t.modelID = "revovuvavo";
    t.language = "sv";
    // add() has already saved the transcript without these fields, so it is saved again. The end
    // of the block settles and closes the store before another process opens it.
    s.store->save(t);
    id = t.id;
    // This time "others" is the longer track, so the 3.0 s expected below cannot come from looking
    // at you.wav alone.
    ASSERT_TRUE(writeAndGetKilled(s.store->folder(id), 1.5, 3.0));
  }
  std::vector<std::string> env{"DORVU_ROOT=" + root.path().string()};
  // The stand-in engine transcribes the recovered meeting without a speech model.
  auto run = [&] {
    auto c =
        dorvu::test::spawn({DORVU_BINARY, "--meeting-probe", "--recover", "--out", out.string(), "--stand-in"}, env);
    return dorvu::test::waitExit(c.pid);
  };
  ASSERT_EQ(run(), 0);
  // Written before the recovery changes anything: it gives the status the meeting was found with.
  EXPECT_EQ(dorvu::test::slurp(out / "recover-start.txt"), "recording pieces 0\n");
  const auto final = json::parse(dorvu::test::slurp(out / "final.json"));
  EXPECT_EQ(final["status"], "done");
  EXPECT_EQ(final["duration"], 3.0) << "the longer track's length, read through its repaired header";
  EXPECT_TRUE(fs::exists(out / "done"));
  EXPECT_FALSE(fs::exists(out / "fatal.txt"));
  EXPECT_FALSE(fs::exists(out / "recovery.jsonl")) << "the records are recover-start.txt and final.json";
  {
    // A new store that loads from disk, so the status seen is what the child saved and not
    // something remembered in this process.
    Store s(out / "store", *key, true);
    auto t = s.store->transcript(id);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->status.kind, TranscriptStatus::Kind::Done) << t->status.failureText;
    EXPECT_EQ(t->duration, 3.0);
  }

  // Nothing left to recover, and no store at all: status 1 with the reason, and not done.
  fs::remove(out / "done");
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(dorvu::test::slurp(out / "fatal.txt"), "no interrupted meeting in [done]") << "with what the store holds";
  EXPECT_FALSE(fs::exists(out / "done"));
  out = root / "nothing";
  EXPECT_EQ(run(), 1);
  EXPECT_NE(dorvu::test::slurp(out / "fatal.txt").find("no probe store"), std::string::npos);
  EXPECT_FALSE(fs::exists(out / "done"));
}

// A meeting the queue had not finished when the program was killed is picked when none was
// recording, and the probe waits for the queue to finish it.
TEST(MeetingRecoveryTest, RecoveryProbe_PicksAMeetingLeftWaitingForTheQueue) {
  TempDir root;
  fs::create_directories(root / "data");
  ASSERT_TRUE(writeFileAtomically(root / "data" / "keyring-backend", std::string_view("file")));
  FileSecretStore keyring(root / "data" / "keyring.json");
  auto key = probeKey(keyring, kProbeStoreKeyAccount);
  ASSERT_TRUE(key);
  const fs::path out = root / "probe";
  Uuid id;
  {
    Store s(out / "store", *key, false);
    // A finished meeting beside the queued one, so the probe has to choose and not simply take
    // what it finds first.
    s.add(TranscriptStatus::Kind::Done);
    Transcript t = s.add(TranscriptStatus::Kind::Queued);
    t.source = TranscriptSource::meeting();
    t.modelID = "revovuvavo";
    t.language = "sv";
    s.store->save(t);
    id = t.id;
    // Gives the queued meeting two tracks of 2 s. Both end before the header update at 5 s, so
    // their headers still say 0 bytes when the probe opens them.
    ASSERT_TRUE(writeAndGetKilled(s.store->folder(id), 2.0, 2.0));
  }
  auto c = dorvu::test::spawn({DORVU_BINARY, "--meeting-probe", "--recover", "--out", out.string(), "--stand-in"},
                              {"DORVU_ROOT=" + root.path().string()});
  ASSERT_EQ(dorvu::test::waitExit(c.pid), 0) << dorvu::test::slurp(out / "fatal.txt");
  EXPECT_EQ(dorvu::test::slurp(out / "recover-start.txt"), "queued pieces 0\n");
  const auto final = json::parse(dorvu::test::slurp(out / "final.json"));
  EXPECT_EQ(final["status"], "done");
  Store s(out / "store", *key, true);
  auto t = s.store->transcript(id);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->status.kind, TranscriptStatus::Kind::Done) << t->status.failureText;
}

// An interrupted meeting found but not brought back is a failed recovery, told as one: not as a
// store with nothing to recover.
TEST(MeetingRecoveryTest, RecoveryProbe_NamesWhatItFoundButCouldNotRecover) {
  TempDir root;
  fs::create_directories(root / "data");
  ASSERT_TRUE(writeFileAtomically(root / "data" / "keyring-backend", std::string_view("file")));
  FileSecretStore keyring(root / "data" / "keyring.json");
  auto key = probeKey(keyring, kProbeStoreKeyAccount);
  ASSERT_TRUE(key);
  const fs::path out = root / "probe";
  const Uuid id = Uuid::random();
  { Store s(out / "store", *key, false); }
  const fs::path folder = out / "store" / id.str();
  fs::create_directories(folder);
  // An empty track and a link to nothing as the record: the combination that an earlier test shows
  // to be named and not tidied away or rebuilt.
  writeTrack(folder / "you.wav", 0);
  fs::create_symlink(folder / "gone.json", folder / "transcript.json");
  auto c = dorvu::test::spawn({DORVU_BINARY, "--meeting-probe", "--recover", "--out", out.string()},
                              {"DORVU_ROOT=" + root.path().string()});
  EXPECT_EQ(dorvu::test::waitExit(c.pid), 1);
  const std::string fatal = dorvu::test::slurp(out / "fatal.txt");
  // Both halves count: the message must not claim the store had nothing to recover, and it must
  // give the folder's id so the meeting can be looked for.
  EXPECT_EQ(fatal.find("no interrupted meeting"), std::string::npos) << fatal;
  EXPECT_NE(fatal.find("could not be recovered"), std::string::npos) << fatal;
  EXPECT_NE(fatal.find(id.str()), std::string::npos) << fatal;
  EXPECT_FALSE(fs::exists(out / "done"));
}

TEST(MeetingProbeModesTest, MissingOutAndBrokenKeyring) {
  TempDir root;
  std::vector<std::string> env{"DORVU_ROOT=" + root.path().string()};
  // Status 2 is kept apart from 1, which the probe uses when it was called properly but could not
  // do its work.
  auto c = dorvu::test::spawn({DORVU_BINARY, "--meeting-probe", "--recover"}, env);
  EXPECT_EQ(dorvu::test::waitExit(c.pid), 2) << "no --out ends with the probe's usage status";

  // A keyring item of the wrong length is reported, never replaced by a new key.
  fs::create_directories(root / "data");
  ASSERT_TRUE(writeFileAtomically(root / "data" / "keyring-backend", std::string_view("file")));
  FileSecretStore keyring(root / "data" / "keyring.json");
  ASSERT_TRUE(keyring.write("Dorvu", kProbeStoreKeyAccount, {1, 2, 3}));
  auto key = probeKey(keyring, kProbeStoreKeyAccount);
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().is(ProbeKeyError::Unavailable));
  fs::path out = root / "probe";
  c = dorvu::test::spawn({DORVU_BINARY, "--meeting-probe", "--session", "--out", out.string()}, env);
  EXPECT_EQ(dorvu::test::waitExit(c.pid), 1);
  // rfind with position 0 matches only at the very start, so this checks that the reason begins
  // with "keys: ".
  EXPECT_EQ(dorvu::test::slurp(out / "fatal.txt").rfind("keys: ", 0), 0u);
  // Read after both attempts, the one in this process and the child's: neither wrote over the
  // item.
  EXPECT_EQ(keyring.read("Dorvu", kProbeStoreKeyAccount).data, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(VoiceProfilesTest, SealedRoundTripForgetsOldVoicesAndKeepsAnUnreadableFile) {
  TempDir dir;
  crypto::SymmetricKey key{};
  key[5] = 1;
  auto provider = [&] { return std::optional(key); };
  // A fixed time makes every age below the same on each run.
  Date now = Date::fromUnix(1'800'000'000);
  {
    VoiceProfiles v(dir / "voices.json", provider, now);
    EXPECT_TRUE(v.readable()) << "an absent file is readable";
    v.remember({"a", "Anna", Date{now.sinceReference - 10 * 86400}});
    v.remember({"b", "Bo", Date{now.sinceReference - 400 * 86400}});
    // The same id as the first entry, so it replaces that one, name and time, and adds no second
    // voice. "a" is then 1 day old and "b" 400 days, past the limit of 365.
    v.remember({"a", "Anna K", Date{now.sinceReference - 86400}});
    ASSERT_TRUE(v.save());
  }
  auto bytes = readWholeFile(dir / "voices.json");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()).find("Anna"), std::string::npos) << "the file is sealed";
  VoiceProfiles loaded(dir / "voices.json", provider, now);
  EXPECT_TRUE(loaded.readable());
  ASSERT_EQ(loaded.profiles().size(), 1u) << "a voice not heard for 365 days is forgotten";
  EXPECT_EQ(loaded.profiles()[0].name, "Anna K");
  // Read again because loading may have rewritten the file; the comparison at the end needs the
  // bytes as they are now.
  bytes = readWholeFile(dir / "voices.json");  // saved without the forgotten voice
  ASSERT_TRUE(bytes);

  crypto::SymmetricKey other{};
  VoiceProfiles wrongKey(
      dir / "voices.json", [&] { return std::optional(other); }, now);
  EXPECT_FALSE(wrongKey.readable());
  EXPECT_TRUE(wrongKey.profiles().empty());
  EXPECT_FALSE(wrongKey.save()) << "an unreadable file is never overwritten";
  EXPECT_EQ(readWholeFile(dir / "voices.json").value(), *bytes);
}

// The voices file damaged in any form, or holding one record of the wrong type, is read-only:
// logged, kept as it is, and never replaced by a save.
TEST(VoiceProfilesTest, EveryDamagedFormIsLoggedKeptAndNeverWrittenOver) {
  crypto::SymmetricKey key{};
  key[3] = 4;
  auto provider = [&] { return std::optional(key); };
  const Date now = Date::fromUnix(1'800'000'000);
  const double heard = now.sinceReference - 86400;
  // Well-formed JSON whose first record is good and whose second has text where a number belongs.
  // Sealed with the right key it opens, so only the record's type is wrong, and the good voice
  // must not be loaded on its own.
  const std::string wrongType = json::array({{{"id", "a"}, {"name", "Anna"}, {"lastHeard", heard}},
                                             {{"id", "b"}, {"name", "Bo"}, {"lastHeard", "yesterday"}}})
                                    .dump();
  struct Case {
    std::string name;
    std::optional<test::Damage> damage;  // else the record of the wrong type, sealed
  };
  std::vector<Case> cases;
  for (const test::Damage d : test::allDamages()) cases.push_back({test::damageName(d), d});
  cases.push_back({"a record of the wrong type", std::nullopt});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // One log for each case, so a warning from an earlier form of damage cannot satisfy a later
    // one.
    DorvuLogger log{{dir / "Logs", false}};
    const fs::path file = dir / "voices.json";
    {
      VoiceProfiles v(file, provider, now);
      v.remember({"a", "Anna", Date{heard}});
      v.remember({"b", "Bo", Date{heard}});
      ASSERT_TRUE(v.save());
    }
    if (c.damage) {
      test::damage(file, *c.damage);
    } else {
      auto sealed =
          crypto::sealCombined(std::span(reinterpret_cast<const uint8_t*>(wrongType.data()), wrongType.size()), key);
      ASSERT_TRUE(sealed);
      ASSERT_TRUE(writeFileAtomically(file, *sealed, 0600));
    }
    // The wrong-type case has no damage of its own. It is an ordinary file with unusable content,
    // as a file with flipped bytes is, so it is compared as that kind.
    const test::Damage kind = c.damage.value_or(test::Damage::FlippedBytes);
    // The first half guards the second: *c.damage may be read only when it has a value. Where the
    // bytes are not compared, `before` stays empty and only the kind of file is checked.
    const bool bytesKept = !c.damage || test::changesBytes(*c.damage);
    const auto before = bytesKept ? test::fileBytes(file) : std::vector<uint8_t>();

    VoiceProfiles loaded(file, provider, now, &log);
    EXPECT_FALSE(loaded.readable());
    EXPECT_TRUE(loaded.profiles().empty());
    // Gives save() something new to write, so its refusal is not just the lack of a change.
    // remove() has to save as well and is refused in the same way.
    loaded.remember({"c", "Cleo", now});
    EXPECT_FALSE(loaded.save());
    EXPECT_FALSE(loaded.remove("a"));
    EXPECT_TRUE(test::sameKind(file, kind));
    if (bytesKept) {
      EXPECT_EQ(test::fileBytes(file), before);
    }
    // The log is written in the background; without this wait the lines might not be in the file
    // yet.
    log.waitIdle();
    const auto text = readWholeFile(dir / "Logs" / "dorvu.log");
    ASSERT_TRUE(text);
    const std::string logged(text->begin(), text->end());
    EXPECT_NE(logged.find("WARN VoiceProfiles: voices.json could not be"), std::string::npos);
    EXPECT_NE(logged.find("WARN VoiceProfiles: not saved, the saved voices couldn't be read"), std::string::npos)
        << "each refused save is told";
  }
}

// Without the key at the time of a save the file keeps what it held, and the log says why; a voice
// marked heard is saved at once.
TEST(VoiceProfilesTest, ASaveWithoutTheKeyIsToldAndMarkingHeardSaves) {
  TempDir dir;
  DorvuLogger log{{dir / "Logs", false}};
  crypto::SymmetricKey key{};
  // The provider looks at this flag on every call, so a test can take the key away from a
  // VoiceProfiles that is already open.
  bool keyGiven = true;
  auto provider = [&] { return keyGiven ? std::optional(key) : std::nullopt; };
  const Date now = Date::fromUnix(1'800'000'000);
  const fs::path file = dir / "voices.json";
  // Opens the file afresh each time, so it tells what was saved and not what `v` holds in memory.
  // It gets its own UnsavedChanges to keep this reader apart from `v`.
  auto heardOnDisk = [&] {
    UnsavedChanges other;
    VoiceProfiles read(file, provider, now, nullptr, other);
    return read.profiles().empty() ? std::optional<double>() : read.profiles()[0].lastHeard.sinceReference;
  };
  VoiceProfiles v(file, provider, now, &log);
  v.remember({"a", "Anna", Date{now.sinceReference - 86400}});
  ASSERT_TRUE(v.save());
  EXPECT_TRUE(v.markHeard("a", now));
  EXPECT_EQ(heardOnDisk(), now.sinceReference) << "marking heard saves by itself";
  EXPECT_TRUE(v.markHeard("nobody", Date{now.sinceReference + 60})) << "an unknown voice changes nothing";
  EXPECT_EQ(heardOnDisk(), now.sinceReference);

  const auto before = test::fileBytes(file);
  keyGiven = false;
  // A later time than the one on disk, so a save is needed, and it fails for want of the key. The
  // call above with an unknown id had nothing to save and returned true.
  EXPECT_FALSE(v.markHeard("a", Date{now.sinceReference + 60}));
  EXPECT_FALSE(v.remove("a"));
  EXPECT_EQ(test::fileBytes(file), before);
  log.waitIdle();
  const auto text = readWholeFile(dir / "Logs" / "dorvu.log");
  ASSERT_TRUE(text);
  const std::string logged(text->begin(), text->end());
  size_t told = 0;
  // Counts the lines by searching on from one past the last hit. The refusals are markHeard and
  // remove, so two are expected.
  for (size_t at = logged.find("WARN VoiceProfiles: not saved, no key"); at != std::string::npos;
       at = logged.find("WARN VoiceProfiles: not saved, no key", at + 1))
    ++told;
  EXPECT_EQ(told, 2u) << "each refused save is told once";
}

// The first save makes the file's folder, also when it went while the program ran: a voice is not
// left waiting for a folder that nothing makes again.
TEST(VoiceProfilesTest, TheSaveMakesTheFoldersItNeeds) {
  test::TempDir dir;
  test::DrivenBoard board;
  crypto::SymmetricKey key{};
  auto provider = [&] { return std::optional(key); };
  const Date now = Date::fromUnix(1'800'000'000);
  const fs::path file = dir / "data" / "voices.json";
  VoiceProfiles v(file, provider, now, nullptr, board.board);
  v.remember({"a", "Anna", now});
  EXPECT_TRUE(v.save()) << "a first start: the folder is not there yet";
  // The file goes with its folder, but `v` still holds Anna. The next save writes the whole list
  // and not just the new voice, which is why two are read back.
  fs::remove_all(dir / "data");
  v.remember({"b", "Bo", now});
  EXPECT_TRUE(v.save()) << "taken away meanwhile";
  EXPECT_TRUE(board.board.pending().empty());
  UnsavedChanges other;
  EXPECT_EQ(VoiceProfiles(file, provider, now, nullptr, other).profiles().size(), 2u);
}

// A voice remembered while the disk is full is kept, the save says why it failed, and the board's
// retry writes it once there is room.
TEST(VoiceProfilesTest, AVoiceTheFullDiskRefusedIsWrittenWhenThereIsRoom) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  test::DrivenBoard board;
  crypto::SymmetricKey key{};
  auto provider = [&] { return std::optional(key); };
  const Date now = Date::fromUnix(1'800'000'000);
  const fs::path file = disk / "voices.json";
  auto onDisk = [&] {
    UnsavedChanges other;
    return VoiceProfiles(file, provider, now, nullptr, other).profiles().size();
  };
  VoiceProfiles v(file, provider, now, nullptr, board.board);
  v.remember({"a", "Anna", now});
  // One voice is on disk before it fills up, so the test can tell a refused save, which leaves 1,
  // from one that damaged the file.
  ASSERT_TRUE(v.save());
  disk.fill();
  v.rememberVoice(std::vector<float>(4000, 0.25f), std::nullopt, "Bo", now);
  const auto saved = v.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().shortForm, "The disk is full");
  EXPECT_EQ(onDisk(), 1u);
  // The board holds one entry, saying what waits to be saved and why, with the same short text the
  // failed save returned.
  EXPECT_EQ(board.board.pending(),
            (std::vector<UnsavedChanges::Pending>{{"the voices Dorvu knows", "The disk is full"}}));
  // Room alone writes nothing. The voice reaches the disk when the board runs its retries, with no
  // further call to save() from here, and the entry then leaves the board.
  disk.free();
  board.retriesRun();
  EXPECT_EQ(onDisk(), 2u);
  EXPECT_TRUE(board.board.pending().empty());
}
