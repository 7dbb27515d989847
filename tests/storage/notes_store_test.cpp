/*
 * Drives NotesStore through load, change, save, failure and recovery against files on disk, and
 * checks notesMarkdown as a plain function. The store's file work runs apart from the main queue,
 * which here is a ManualQueue that moves when drained, so a test changes the list, settles, and
 * then looks at the file. What a later run would see is checked by opening a second store on the
 * same path. Failures arrive by two routes: a missing key calls onSaveFailed, while a disk that
 * refuses is entered on the board of unsaved changes and retried from there.
 */
#include "storage/notes_store.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "platform/serial_queue.h"
#include "storage/notes_markdown.h"
#include "storage/sealed_store.h"
#include "storage/store_fixture.h"
#include "support/driven_board.h"
#include "support/small_disk.h"
#include "support/tamper.h"

namespace dorvu {
namespace {

using namespace std::chrono;
using TimePoint = system_clock::time_point;

// Whole seconds counted from the start of 2026 in UTC, so at(10) is ten seconds into the year. The
// stored form drops fractions, and times built here therefore compare equal after a reload.
TimePoint at(int secondsAfter2026) { return TimePoint(seconds(1767225600 + secondsAfter2026)); }

// Draws a fresh random id at each call, so two notes with the same text are still two notes to the
// store. Leaving out done gives an open note.
DorvuNote note(const char* text, int created, std::optional<int> done = std::nullopt) {
  DorvuNote n;
  n.id = Uuid::random();
  n.text = text;
  n.createdAt = at(created);
  if (done) n.doneAt = at(*done);
  return n;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as which notes
// are there.
std::vector<std::string> texts(const std::vector<DorvuNote>& list) {
  std::vector<std::string> out;
  for (const auto& n : list) out.push_back(n.text);
  return out;
}

// The stores opened here hold callbacks that capture this fixture and a reference to its main
// queue, so a store has to be gone before the fixture is. Declaring the store after the fixture in
// a test gives that order.
struct NotesFixture : test::StoreFixture {
  ManualQueue main;
  // Looked at whenever the store asks for its key, not once at opening, so a test can take the key
  // away or give it back between steps.
  bool keyAvailable = true;
  // One entry per onSaveFailed call. An empty optional is a call that named no note, so the size
  // counts calls, not notes.
  std::vector<std::optional<DorvuNote>> failures;

  std::filesystem::path file() const { return dir / "notes.json"; }

  // With waitForLoad false the store comes back before the main queue has run, which leaves the
  // load unfinished and lets a test act in that gap. The failure handler is set before settling,
  // so a failure during the load is recorded too.
  std::unique_ptr<NotesStore> open(bool waitForLoad = true) {
    auto s = std::make_unique<NotesStore>(NotesStore::Deps{main,
                                                           [this]() -> std::optional<crypto::SymmetricKey> {
                                                             // No callback for a pending key is passed in this
                                                             // variant, so the store takes a missing key as final
                                                             // and treats the file as unreadable instead of
                                                             // waiting.
                                                             if (!keyAvailable) return std::nullopt;
                                                             return keychain->historyKey();
                                                           },
                                                           log, file()});
    s->onSaveFailed = [this](const std::optional<DorvuNote>& n) { failures.push_back(n); };
    if (waitForLoad) settle(*s);
    return s;
  }
  // A store over the keychain of this run, as the program makes it.
  std::unique_ptr<NotesStore> openWith(KeychainHelper& k) {
    // The fifth dependency lets the store tell a key that is still being asked for from one that
    // cannot be had. The keychain is captured by reference and must outlive the store.
    auto s = std::make_unique<NotesStore>(
        NotesStore::Deps{main, [&k] { return k.historyKey(); }, log, file(), [&k] { return k.historyKeyPending(); }});
    s->onSaveFailed = [this](const std::optional<DorvuNote>& n) { failures.push_back(n); };
    settle(*s);
    return s;
  }
  // Waits for the file work first and then runs what it posted to the main queue. That work can
  // start more file work, as when a finished load leads to a write, so the pair is repeated for a
  // fixed four rounds.
  void settle(NotesStore& s) {
    for (int i = 0; i < 4; ++i) {
      s.waitForIO();
      main.drain();
    }
  }
  // Answers an empty string both when the file cannot be read and when its contents do not open
  // with the fixture's keychain.
  std::string plaintext(const std::filesystem::path& p) {
    auto bytes = readWholeFile(p);
    if (!bytes) return "";
    auto plain = openStoreData(*bytes, *keychain);
    return plain ? std::string(plain->begin(), plain->end()) : "";
  }
  // Seals with the same keychain that open() takes its key from, so the store can read the result.
  // A failing ASSERT here leaves this helper but not the test that called it.
  void writeSealed(const std::filesystem::path& p, const std::string& json) {
    auto sealed =
        sealStoreData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(json.data()), json.size()), *keychain);
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(writeFileAtomically(p, *sealed));
  }
};

TEST(NotesStoreTest, ANewStoreStartsEmptyAndWritesNothing) {
  NotesFixture f;
  auto s = f.open();
  EXPECT_TRUE(s->isLoaded());
  EXPECT_TRUE(s->notes().empty());
  EXPECT_FALSE(std::filesystem::exists(f.file()));
  // The store's log lines carry its name, as later tests rely on, so the absence of the name means
  // that it logged nothing.
  EXPECT_EQ(f.logText().find("NotesStore"), std::string::npos);
}

// An empty file is read as no notes: it stays where it is, nothing is said, and the next change
// writes the list over it.
TEST(NotesStoreTest, AnEmptyFileIsNoNotesLeftInPlaceQuietly) {
  NotesFixture f;
  // Opening the stream creates the file and nothing is put into it. The temporary closes at the
  // end of the statement, before the size is measured.
  std::ofstream(f.file(), std::ios::binary).flush();
  ASSERT_EQ(std::filesystem::file_size(f.file()), 0u);
  auto s = f.open();
  EXPECT_TRUE(s->isLoaded());
  EXPECT_TRUE(s->notes().empty());
  EXPECT_TRUE(std::filesystem::exists(f.file()));
  EXPECT_EQ(std::filesystem::file_size(f.file()), 0u) << "not written at the load";
  // An unreadable file would have been renamed to a set-aside copy; having none shows that zero
  // bytes did not take that path.
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty());
  EXPECT_EQ(f.logText().find("NotesStore"), std::string::npos) << f.logText();
  s->add(note("after", 30));
  f.settle(*s);
  EXPECT_TRUE(f.failures.empty());
  EXPECT_EQ(texts(f.open()->notes()), (std::vector<std::string>{"after"}));
}

TEST(NotesStoreTest, ChangesAreSealedAndReadBackNewestFirst) {
  NotesFixture f;
  auto s = f.open();
  int told = 0;
  // Observed after open() has settled the load, so the count of three below comes from the three
  // additions alone.
  s->observe([&] { ++told; });
  s->add(note("buy milk", 10));
  s->add(note("ring Anna halv tre", 30));
  // Created at 5 but added last. The live list puts it in front because additions go there, while
  // a reload sorts by creation time, 30, 10, 5, and puts it at the end.
  s->add(note("older, typed later", 5));
  f.settle(*s);
  EXPECT_EQ(texts(s->notes()), (std::vector<std::string>{"older, typed later", "ring Anna halv tre", "buy milk"}))
      << "an addition goes to the front";
  EXPECT_EQ(told, 3);
  // Sealed at rest: the text is nowhere in the file's bytes.
  auto raw = readWholeFile(f.file());
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::string(raw->begin(), raw->end()).find("milk"), std::string::npos);
  const std::string json = f.plaintext(f.file());
  EXPECT_EQ(json.find("null"), std::string::npos) << "absent optionals are left out: " << json;
  EXPECT_NE(json.find("\"version\":1"), std::string::npos);

  auto again = f.open();
  EXPECT_EQ(texts(again->notes()), (std::vector<std::string>{"ring Anna halv tre", "buy milk", "older, typed later"}));
}

TEST(NotesStoreTest, OperationsChangeOnlyWhatTheyShould) {
  NotesFixture f;
  auto s = f.open();
  // Created at 30, 20 and 10 and added oldest first, so front insertion gives a, b, c, the same
  // order as by time. The indexes 0, 1 and 2 below rely on this.
  DorvuNote a = note("a", 30), b = note("b", 20), c = note("c", 10, 40);
  for (const auto& n : {c, b, a}) s->add(n);
  f.settle(*s);
  // Settles first so that a write on its way has reached the file, then compares opened text
  // instead of sealed bytes, so that the content of the list is what counts.
  const auto written = [&] {
    f.settle(*s);
    return f.plaintext(f.file());
  };
  std::string before = written();

  // Completing a completed note keeps its time and saves nothing.
  s->setDone({c.id}, true, at(99));
  // The note was completed at 40; the request with 99 must not move that time.
  EXPECT_EQ(s->notes()[2].doneAt, at(40));
  EXPECT_EQ(written(), before);
  // A mixed selection is decided note by note: a was open and gets 50, while c was completed
  // already and stays at 40.
  s->setDone({a.id, c.id}, true, at(50));
  EXPECT_EQ(s->notes()[0].doneAt, at(50));
  EXPECT_EQ(s->notes()[2].doneAt, at(40));
  EXPECT_EQ(texts(s->completedNotes()), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(texts(s->openNotes()), (std::vector<std::string>{"b"}));
  // Reopening clears the completion time, whatever time is passed along with the request.
  s->setDone({a.id}, false, at(60));
  EXPECT_FALSE(s->notes()[0].doneAt);

  // Edits are trimmed; blank or unchanged texts change nothing.
  before = written();
  s->edit(b.id, "  \n ");
  s->edit(b.id, "b");
  // An id that no note carries is passed over; an edit does not create a note.
  s->edit(Uuid::random(), "x");
  EXPECT_EQ(written(), before);
  s->edit(b.id, "  buy oat milk\n");
  EXPECT_EQ(s->notes()[1].text, "buy oat milk");
  // The creation time decides the place after a reload, so an edit must leave it alone or the note
  // would jump.
  EXPECT_EQ(s->notes()[1].createdAt, at(20));

  // Removal answers the notes in list order; restore puts them back by time, once.
  EXPECT_TRUE(s->remove({Uuid::random()}).empty());
  // Asked for as c, a but answered as a, c: the order comes from the list, not from the request.
  auto removed = s->remove({c.id, a.id});
  EXPECT_EQ(texts(removed), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(texts(s->notes()), (std::vector<std::string>{"buy oat milk"}));
  s->restore(removed);
  // Both ids are back in the list by now, so a repeated undo has nothing to add and must not
  // produce doubles.
  s->restore(removed);
  EXPECT_EQ(texts(s->notes()), (std::vector<std::string>{"a", "buy oat milk", "c"}));
  EXPECT_EQ(s->notes()[2].doneAt, at(40)) << "a restored note keeps its completion";

  f.settle(*s);
  auto again = f.open();
  EXPECT_EQ(texts(again->notes()), (std::vector<std::string>{"a", "buy oat milk", "c"}));
}

TEST(NotesStoreTest, SpokenNotesStartWithACapitalAndKeepTheirApplication) {
  NotesFixture f;
  auto s = f.open();
  const auto spoken = s->addSpoken("ändra mötet till tre", std::string("Thunderbird"), at(5));
  // The first letter takes two bytes in UTF-8, so raising it to a capital has to work on the whole
  // character; changing the first byte alone would break the text.
  EXPECT_EQ(spoken.text, "Ändra mötet till tre");
  // The returned note equals the stored one, id included, which is what lets the caller undo the
  // dictation by that id.
  EXPECT_EQ(s->notes().front(), spoken);
  // The undo of that dictation takes it away again.
  EXPECT_EQ(s->remove({spoken.id}).size(), 1u);
  EXPECT_TRUE(s->notes().empty());
}

TEST(NotesStoreTest, NotesAddedBeforeTheLoadAreKeptAndWritten) {
  NotesFixture f;
  DorvuNote stored = note("stored", 10);
  f.writeSealed(f.file(), NotesStore::encodeEnvelope({stored}));
  // The main queue has not been drained, so the stored note is not in the list yet and the next
  // additions meet an unloaded store.
  auto s = f.open(false);
  EXPECT_FALSE(s->isLoaded());
  DorvuNote early = note("early", 20);
  DorvuNote sameID = note("said again", 30);
  // Gives the early note the id of one in the file, so the merge has to choose between two texts
  // for the same id.
  sameID.id = stored.id;
  s->add(early);
  s->add(sameID);
  EXPECT_EQ(s->notes().front().text, "said again") << "shown at once";
  f.settle(*s);
  EXPECT_TRUE(s->isLoaded());
  // By creation time early (20) comes before stored (10). The text "said again" is dropped, since
  // the file's note is kept for an id found on both sides.
  EXPECT_EQ(texts(s->notes()), (std::vector<std::string>{"early", "stored"})) << "the loaded note wins its id";
  auto again = f.open();
  // No change was made after the load, so finding early here shows that the merge itself wrote the
  // file.
  EXPECT_EQ(texts(again->notes()), (std::vector<std::string>{"early", "stored"}));
}

// A run that starts while the keyring asks for its password (a locked one at a later start, a new
// one at the first): the notes on disk are no damage, they show once the password is typed, and
// what was added meanwhile is written then, or at the quit, whichever comes first.
TEST(NotesStoreTest, NotesWaitForAKeyringThatAsksForItsPasswordAndNoneIsLost) {
  // KeyArrives tells the running store of the key. QuitAtOnce has the key ready but does not tell
  // the store, so finishBeforeQuit has to find it. NeverAnswered quits while the key is still
  // pending.
  enum class Then { KeyArrives, QuitAtOnce, NeverAnswered };
  struct Case {
    const char* what;
    bool fileBefore;  // a later start: the key is there, behind the keyring's lock
    Then then;
  };
  const Case cases[] = {
      {"a locked keyring, unlocked while the program runs", true, Then::KeyArrives},
      {"a locked keyring, unlocked just before the quit", true, Then::QuitAtOnce},
      {"a new keyring's password chosen while the program runs", false, Then::KeyArrives},
      {"a new keyring's password chosen just before the quit", false, Then::QuitAtOnce},
      {"a locked keyring never unlocked", true, Then::NeverAnswered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NotesFixture f;
    const DorvuNote before = note("from before", 10);
    std::optional<std::vector<uint8_t>> bytesBefore;
    if (c.fileBefore) {
      f.writeSealed(f.file(), NotesStore::encodeEnvelope({before}));
      bytesBefore = *readWholeFile(f.file());
    }
    // The keychain helper takes ownership through the unique_ptr. The raw pointer is kept to
    // answer the prompt later and is valid only while that helper lives.
    auto* prompting = new test::PromptingStore(f.fakeStore, c.fileBefore);
    KeychainHelper keychain(std::unique_ptr<SecretStore>(prompting), f.dir / "keyring-backend", f.log,
                            [&f] { return f.now; });
    keychain.setAskLimit(20ms);
    // The callback refers to this local, so each way through the loop waits for it before the
    // scope ends. A second set_value would throw, so the key may be announced just once.
    std::promise<void> arrived;
    keychain.whenKeyArrives([&arrived] { arrived.set_value(); });
    keychain.askNow();  // as the launch does, before any store reads
    auto s = f.openWith(keychain);
    // Pending is the state this test turns on: the file cannot be opened now, yet it must stay in
    // place and not be set aside as it is when the key is missing for good.
    EXPECT_TRUE(keychain.historyKeyPending());
    EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty()) << "a pending key is no damage";
    EXPECT_EQ(f.logText().find("notes file is unreadable"), std::string::npos);

    const DorvuNote typed = note("typed while the keyring asked", 20);
    s->add(typed);
    f.settle(*s);
    EXPECT_EQ(texts(s->notes()).front(), typed.text) << "shown at once";
    EXPECT_TRUE(s->waitingForKey());
    if (bytesBefore) {
      EXPECT_EQ(*readWholeFile(f.file()), *bytesBefore) << "never written over while it cannot be read";
    }

    if (c.then == Then::NeverAnswered) {
      // With no key the quit can neither read nor write, so it has to return with the file
      // unchanged and the store still reporting that something waits.
      s->finishBeforeQuit();
      EXPECT_TRUE(s->waitingForKey()) << "the quit tells of what waited";
      EXPECT_EQ(*readWholeFile(f.file()), *bytesBefore);
      EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty());
      s.reset();
      prompting->answer();  // lets the keyring's thread end before the fixture goes
      arrived.get_future().wait();
      continue;
    }
    prompting->answer();
    arrived.get_future().wait();
    if (c.then == Then::KeyArrives) {
      // The callback above only fulfils the promise, so the store is told here, on the test's own
      // thread.
      s->keyArrived();
      f.settle(*s);
      // The typed note (20) sorts before the stored one (10). With a new keyring there was no
      // earlier file, so the typed note stands alone.
      const auto shown =
          c.fileBefore ? std::vector<std::string>{typed.text, before.text} : std::vector<std::string>{typed.text};
      EXPECT_EQ(texts(s->notes()), shown) << "the notes on disk show once the key comes";
      EXPECT_FALSE(s->waitingForKey());
    }
    // After KeyArrives there should be nothing left to do. After QuitAtOnce this call has to fetch
    // the key, merge the file with the waiting note and write the result before it returns.
    s->finishBeforeQuit();
    EXPECT_FALSE(s->waitingForKey());
    s.reset();

    // The next run, with the keyring open, has every note.
    auto again = f.openWith(*f.keychain);
    const auto all =
        c.fileBefore ? std::vector<std::string>{typed.text, before.text} : std::vector<std::string>{typed.text};
    // The fixture's own keychain has to open what was written with the key from the prompting one,
    // so this also shows that no second key was made.
    EXPECT_EQ(texts(again->notes()), all);
    EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty());
  }
}

TEST(NotesStoreTest, AnUnreadableFileIsSetAsideAndComesBackWhenTheKeyDoes) {
  NotesFixture f;
  DorvuNote kept = note("kept from before", 10);
  f.writeSealed(f.file(), NotesStore::encodeEnvelope({kept}));
  // The file is sound but cannot be opened without its key, and open() reports no pending key, so
  // the store moves it aside.
  f.keyAvailable = false;
  {
    auto s = f.open();
    EXPECT_TRUE(s->notes().empty());
    EXPECT_NE(f.logText().find("NotesStore: notes file is unreadable ("), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(f.file()));
    const auto copies = UnreadableFileQuarantine::setAsideCopies(f.file());
    ASSERT_EQ(copies.size(), 1u);
    // The copy of notes.json is named by its stem plus a marker. rfind with position 0 is 0
    // exactly when the name starts with that text.
    EXPECT_EQ(copies[0].filename().string().rfind("notes.unreadable-", 0), 0u);
    // Without a key nothing is written, and the handler hears of the added note.
    DorvuNote typed = note("typed while locked", 20);
    s->add(typed);
    f.settle(*s);
    EXPECT_FALSE(std::filesystem::exists(f.file()));
    // The failed save of an addition hands over the note itself, so the handler can still do
    // something with the text.
    ASSERT_EQ(f.failures.size(), 1u);
    EXPECT_EQ(f.failures[0], typed);
    s->remove({typed.id});
    f.settle(*s);
    ASSERT_EQ(f.failures.size(), 2u);
    EXPECT_FALSE(f.failures[1]) << "changes other than an addition report no note";
    EXPECT_NE(f.logText().find("NotesStore: encryption unavailable; notes not saved"), std::string::npos);
  }
  f.keyAvailable = true;
  DorvuNote newer = note("newer", 30);
  // Puts a new main file beside the set-aside copy, so the next load has two sources to merge, not
  // just a copy to rename back.
  f.writeSealed(f.file(), NotesStore::encodeEnvelope({newer}));
  auto s = f.open();
  EXPECT_EQ(texts(s->notes()), (std::vector<std::string>{"newer", "kept from before"}));
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty()) << "the copy goes once merged";
  EXPECT_NE(f.logText().find("NotesStore: recovered 1 notes from a set-aside file"), std::string::npos);
  // The copy is gone by now, so both notes have to come from the main file; the merge was
  // therefore saved.
  auto again = f.open();
  EXPECT_EQ(texts(again->notes()), (std::vector<std::string>{"newer", "kept from before"}));
}

TEST(NotesStoreTest, EveryDamagedFormIsSetAsideAndNeverWrittenOver) {
  for (const test::Damage d : test::allDamages()) {
    // An empty file is no damage: it reads as no notes (above).
    if (d == test::Damage::Empty) continue;
    SCOPED_TRACE(test::damageName(d));
    NotesFixture f;
    f.writeSealed(f.file(), NotesStore::encodeEnvelope({note("first", 10), note("second", 20)}));
    test::damage(f.file(), d);
    // Taken before the store opens, because opening moves the file away. Damage that leaves the
    // bytes alone has nothing to compare, and for it the kind of damage is checked instead.
    const auto damaged = test::changesBytes(d) ? test::fileBytes(f.file()) : std::vector<uint8_t>();
    auto s = f.open();
    EXPECT_TRUE(s->notes().empty());
    EXPECT_NE(f.logText().find("NotesStore: notes file is unreadable ("), std::string::npos);
    const auto copies = UnreadableFileQuarantine::setAsideCopies(f.file());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(test::sameKind(copies[0], d));
    if (test::changesBytes(d)) {
      EXPECT_EQ(test::fileBytes(copies[0]), damaged);
    }
    // The next change writes a new file beside the copy.
    s->add(note("after", 30));
    f.settle(*s);
    EXPECT_TRUE(f.failures.empty());
    // Looked at again after the write: the new file must not have replaced or altered the copy.
    EXPECT_TRUE(test::sameKind(copies[0], d));
    auto again = f.open();
    // The first two notes stay away because the copy still cannot be read; a load that looks at it
    // gains nothing from it.
    EXPECT_EQ(texts(again->notes()), (std::vector<std::string>{"after"}));
  }
}

TEST(NotesStoreTest, ANoteThisVersionCannotReadCostsOnlyItself) {
  const std::string id = Uuid::random().str(), other = Uuid::random().str();
  const std::string good = R"({"id":")" + id + R"(","text":"kept","createdAt":"2026-01-01T10:00:00Z"})";
  // Wrong in four ways: a number for the text, a number for the time, an array and a bare string
  // where an object belongs. The last two are wrapped in std::string so that the braced list has
  // one element type.
  for (const std::string& bad :
       {R"({"id":")" + other + R"(","text":7,"createdAt":"2026-01-01T10:00:00Z"})",
        R"({"id":")" + other + R"(","text":"x","createdAt":12})", std::string("[]"), std::string("\"note\"")}) {
    SCOPED_TRACE(bad);
    NotesFixture f;
    const std::string stored = R"({"version":1,"notes":[)" + good + "," + bad + "]}";
    f.writeSealed(f.file(), stored);
    auto s = f.open();
    EXPECT_EQ(texts(s->notes()), (std::vector<std::string>{"kept"}));
    EXPECT_NE(f.logText().find("NotesStore: 1 of 2 notes could not be read; setting the file aside"),
              std::string::npos);
    const auto copies = UnreadableFileQuarantine::setAsideCopies(f.file());
    ASSERT_EQ(copies.size(), 1u);
    // The copy keeps the whole original, with the entry that could not be read, since the new main
    // file holds just the readable note.
    EXPECT_EQ(f.plaintext(copies[0]), stored);
    // The readable note is in a new main file at once, and the copy is never taken back whole.
    auto again = f.open();
    EXPECT_EQ(texts(again->notes()), (std::vector<std::string>{"kept"}));
    // Unlike a copy that was merely locked, this one stays after a later load, because part of it
    // still cannot be read.
    EXPECT_EQ(UnreadableFileQuarantine::setAsideCopies(f.file()).size(), 1u);
  }
}

TEST(NotesStoreTest, EnvelopesReadAsTheFormatSays) {
  const std::string id = Uuid::random().str();
  struct Case {
    const char* name;
    std::string json;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"nulls read as absent",
       R"({"version":1,"notes":[{"id":")" + id +
           R"(","text":"a","createdAt":"2026-01-01T10:00:00Z","doneAt":null,"sourceAppName":null}]})",
       true},
      {"another version", R"({"version":7,"notes":[],"extra":1})", true},
      {"no version", R"({"notes":[]})", false},
      {"no notes", R"({"version":1})", false},
      {"a note without text", R"({"version":1,"notes":[{"id":")" + id + R"(","createdAt":"2026-01-01T10:00:00Z"}]})",
       false},
      {"a bad id", R"({"version":1,"notes":[{"id":"nope","text":"a","createdAt":"2026-01-01T10:00:00Z"}]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = NotesStore::decodeReadable(c.json);
    // A refused envelope and an envelope with an unreadable note both count as not reading, so the
    // cases need not say which of the two happens.
    EXPECT_EQ(decoded && decoded->unreadable == 0, c.reads);
    if (decoded && !decoded->notes.empty()) {
      EXPECT_FALSE(decoded->notes[0].doneAt);
      EXPECT_FALSE(decoded->notes[0].sourceAppName);
    }
  }
  // Times keep whole seconds only.
  DorvuNote n = note("x", 0);
  // 0.75 seconds past at(0) must come back as at(0). Rounding to the nearest second would give
  // at(1), so this shows that the fraction is cut off.
  n.createdAt += milliseconds(750);
  const auto back = NotesStore::decodeReadable(NotesStore::encodeEnvelope({n}));
  ASSERT_TRUE(back && back->notes.size() == 1);
  EXPECT_EQ(back->notes[0].createdAt, at(0));
}

// A save that was acknowledged (its write has run) survives the process being killed at once.
TEST(NotesStoreTest, AKillRightAfterAnAcknowledgedSaveLosesNothing) {
  NotesFixture f;
  // Fetched before the fork, so the child carries the key in its own memory and does not call the
  // keychain.
  const auto key = f.keychain->historyKey();
  ASSERT_TRUE(key);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(20);
    // Only the forking thread exists in the child, so it builds its own queue, logger and store
    // instead of using the fixture's. A separate log folder keeps its lines out of the parent's.
    ManualQueue main;
    DorvuLogger log{{f.dir / "ChildLogs", false}};
    NotesStore s({main, [key] { return key; }, log, f.file()});
    // Finishes the load first, so the addition below is written as an ordinary change and does not
    // wait for a merge.
    s.waitForIO();
    main.drain();
    DorvuNote n;
    n.id = Uuid::random();
    n.text = "said just before the crash";
    n.createdAt = at(1);
    s.add(n);
    // Returns once the write has run, which is the acknowledgement. SIGKILL then runs no
    // destructors or exit handlers, so nothing later can complete the save.
    s.waitForIO();
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that hung would end by SIGALRM after 20 seconds, and one that left early would have an
  // exit status; both fail here.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  auto s = f.open();
  EXPECT_EQ(texts(s->notes()), (std::vector<std::string>{"said just before the crash"}));
}

TEST(NotesMarkdownTest, ExportsOneTaskLinePerNoteNewestFirst) {
  // Builds the time from local calendar fields because the export prints local time, which keeps
  // the expected text the same in other time zones. tm counts years from 1900 and months from 0,
  // and tm_isdst of -1 lets mktime work out summer time.
  auto localAt = [](int y, int mo, int d, int h, int mi) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&t));
  };
  auto make = [&](std::string text, TimePoint created, bool done = false) {
    DorvuNote n;
    n.id = Uuid::random();
    n.text = std::move(text);
    n.createdAt = created;
    if (done) n.doneAt = created + hours(1);
    return n;
  };
  const TimePoint t1 = localAt(2025, 3, 4, 9, 5), t2 = localAt(2025, 3, 5, 14, 30);
  struct Case {
    const char* name;
    std::vector<DorvuNote> notes;
    std::string markdown;
  };
  // The expected text is a heading, an empty line, the task lines and a final newline. Without
  // notes the middle is empty, so the heading is followed by three newlines. Line breaks inside a
  // note, U+2028 included, become one space and blank lines vanish, while a tab within a line
  // survives because lines are trimmed at their ends only.
  const std::vector<Case> cases = {
      {"no notes", {}, "# Dorvu notes\n\n\n"},
      {"lines trimmed and joined",
       {make("  first line  \n\n   second\tline \n", t1)},
       "# Dorvu notes\n\n- [ ] 2025-03-04 09:05 first line second\tline\n"},
      {"only white space", {make(" \n \n", t1)}, "# Dorvu notes\n\n- [ ] 2025-03-04 09:05 \n"},
      {"Windows line endings", {make("a\r\nb\u2028c", t1)}, "# Dorvu notes\n\n- [ ] 2025-03-04 09:05 a b c\n"},
      {"completed ticked, ordered by creation only",
       {make("old, done", t1, true), make("new", t2)},
       "# Dorvu notes\n\n- [ ] 2025-03-05 14:30 new\n- [x] 2025-03-04 09:05 old, done\n"},
      {"same time keeps the given order",
       {make("b", t1), make("a", t1)},
       "# Dorvu notes\n\n- [ ] 2025-03-04 09:05 b\n- [ ] 2025-03-04 09:05 a\n"},
      {"Markdown written as it stands",
       {make("# *not* [escaped]", t1)},
       "# Dorvu notes\n\n- [ ] 2025-03-04 09:05 # *not* [escaped]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(notesMarkdown(c.notes), c.markdown);
  }
}

// A note added while the disk is full stays in the list and reaches the file when the board retries
// once there is room. It is not the storage-key case: the note is not put on the clipboard.
// An unreadable notes file that the disk would not let be moved is never written over; a note
// added then waits on the board as the disk's doing (no storage-key toast), and the retry moves
// the file and writes the note once the disk lets it.
TEST(NotesStoreTest, ANoteWaitsWhileTheUnreadableFileCannotBeMoved) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  NotesFixture f;
  test::DrivenBoard board;
  const std::string damaged(10, 'x');
  ASSERT_TRUE(writeFileAtomically(disk / "notes.json", damaged));
  // Locked after the damaged file is in place, so the store can find the file but cannot rename
  // it.
  ASSERT_TRUE(disk.readOnly(true));
  // The board is passed in so that the store under test and the one that checks the result report
  // to different boards. The empty fifth argument supplies no pending-key callback.
  auto open = [&](UnsavedChanges& on) {
    auto s = std::make_unique<NotesStore>(
        NotesStore::Deps{f.main, [&] { return f.keychain->historyKey(); }, f.log, disk / "notes.json", {}, on});
    s->onSaveFailed = [&](const std::optional<DorvuNote>& n) { f.failures.push_back(n); };
    f.settle(*s);
    return s;
  };
  auto s = open(board.board);
  s->add(note("Call the dentist", 1));
  f.settle(*s);
  EXPECT_TRUE(f.failures.empty()) << "no storage-key toast for a file the disk keeps in place";
  EXPECT_EQ(board.board.pending(), (std::vector<UnsavedChanges::Pending>{
                                       {"your quick notes", "The unreadable notes file couldn't be moved aside"}}));
  EXPECT_EQ(board.told, 1);
  // The note in memory must not reach this path while the old bytes cannot be moved, or they would
  // be lost.
  auto kept = readWholeFile(disk / "notes.json");
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(kept->begin(), kept->end()), damaged);

  // The disk has to accept writes before the retry runs, since the retry first moves the old file
  // and then writes the new one.
  ASSERT_TRUE(disk.readOnly(false));
  board.retriesRun();
  f.settle(*s);
  EXPECT_TRUE(board.board.pending().empty());
  EXPECT_EQ(UnreadableFileQuarantine::setAsideCopies(disk / "notes.json").size(), 1u);
  UnsavedChanges other;
  // The one note comes from the new main file; the set-aside bytes are still unreadable and add
  // none.
  EXPECT_EQ(open(other)->notes().size(), 1u);
}

TEST(NotesStoreTest, ANoteTheFullDiskRefusedIsWrittenWhenThereIsRoom) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  NotesFixture f;
  test::DrivenBoard board;
  auto open = [&](UnsavedChanges& on) {
    auto s = std::make_unique<NotesStore>(
        NotesStore::Deps{f.main, [&] { return f.keychain->historyKey(); }, f.log, disk / "notes.json", {}, on});
    f.settle(*s);
    return s;
  };
  // Opens a fresh store on the same path to count what a later run would load. Its own board keeps
  // its reports apart, and the failure handler is set on the first store only.
  auto onDisk = [&] {
    UnsavedChanges other;
    return open(other)->notes().size();
  };
  auto s = open(board.board);
  s->onSaveFailed = [&](const std::optional<DorvuNote>& n) { f.failures.push_back(n); };
  // Saved while there is room, so the refused write has an earlier good file that it could spoil.
  s->add(note("Call the dentist", 1));
  f.settle(*s);
  disk.fill();
  // Thirty thousand characters make the rewritten list far larger than the file already there.
  s->add(note(std::string(30000, 'n').c_str(), 2));
  f.settle(*s);
  EXPECT_EQ(s->notes().size(), 2u);
  // Two notes in memory and one on disk: the refused write left the earlier file whole and
  // readable.
  EXPECT_EQ(onDisk(), 1u);
  EXPECT_TRUE(f.failures.empty()) << "no storage-key toast and no clipboard";
  EXPECT_EQ(board.board.pending(), (std::vector<UnsavedChanges::Pending>{{"your quick notes", "The disk is full"}}));
  // Room is made before the retry; nothing is added or edited in between, so the second note can
  // reach the file only through the board.
  disk.free();
  board.retriesRun();
  f.settle(*s);
  EXPECT_EQ(onDisk(), 2u);
  EXPECT_TRUE(board.board.pending().empty());
}

}  // namespace
}  // namespace dorvu
