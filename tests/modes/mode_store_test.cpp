/*
 * Runs ModeStore against real files in a fixture folder and checks what it holds in memory, on
 * disk, in the plain settings mirror and in the log. Changes go in through the store's own calls,
 * are sealed and written by its IO work, and are read back by opening another store on the same
 * folder. Results of that IO reach the store through a main queue the tests drain by hand, so a
 * test must settle the store before it looks at the disk. The later tests make the disk or the
 * folder refuse a write and follow the change onto the board of unsaved changes and back. One test
 * drives CoalescedTrigger on the same kind of queue.
 */
#include "modes/mode_store.h"

#include "modes/coalesced_trigger.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/sealed_store.h"
#include "storage/store_fixture.h"
#include "support/driven_board.h"
#include "support/small_disk.h"
#include "support/tamper.h"

namespace dorvu {
namespace {

using ai::CleanupMode;

// Pads n to the twelve digits of the last UUID group, so id(1) ends in 000000000001 and the text
// is 36 characters long. The parse result is dereferenced unchecked, so n must not be negative: a
// minus sign would take the place of a digit. Equal n gives equal ids, which is how the tests make
// duplicates.
Uuid id(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return *Uuid::parse(buf);
}

// The name and instruction follow from n, so a test can search a file for "Rewrite 1" and know
// which mode it came from. Fields not set here keep their defaults.
CustomMode mode(int n, std::vector<std::string> apps = {}) {
  CustomMode m;
  m.id = id(n);
  m.name = "Mode " + std::to_string(n);
  m.instruction = "Rewrite " + std::to_string(n);
  m.appBindings = std::move(apps);
  return m;
}

// Keeps the list's order, so comparing the result checks the position of the modes as well as
// which ones are there.
std::vector<Uuid> ids(const std::vector<CustomMode>& list) {
  std::vector<Uuid> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

// Must be declared before the stores it opens and so outlive them: their failure handler captures
// this, and they are built from its queue, keychain, settings and log.
struct ModesFixture : test::StoreFixture {
  ManualQueue main;
  // One settings object serves each store a test opens, so the Raw mirror carries over a restart
  // just as the modes file does.
  UserDefaults defaults{dir / "settings.json", {}};
  int saveFailures = 0;

  std::filesystem::path file() const { return dir / "modes.json"; }

  // Each call builds a new store on the same folder, which is how the tests play a restart. With
  // waitForLoad false nothing is drained, so the caller gets a store whose load has not been
  // handed over yet.
  std::unique_ptr<ModeStore> open(bool waitForLoad = true) {
    auto s = std::make_unique<ModeStore>(ModeStore::Deps{main, *keychain, defaults, log, dir.path()});
    s->onSaveFailed = [this] { ++saveFailures; };
    if (waitForLoad) settle(*s);
    return s;
  }
  // One pass is not enough: work drained from the main queue can start more IO, as when a loaded
  // state is merged with earlier changes and saved, and that IO posts back again. The order inside
  // a round matters too, since draining first would miss what the IO is about to post.
  void settle(ModeStore& s) {
    for (int i = 0; i < 4; ++i) {
      s.waitForIO();
      main.drain();
    }
  }
  // Seals with the fixture's own keychain, so a store opened later can read the text. The ASSERTs
  // leave just this helper; after a failure here the calling test still runs on.
  void writeSealed(const std::filesystem::path& p, const std::string& json) {
    auto sealed =
        sealStoreData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(json.data()), json.size()), *keychain);
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(writeFileAtomically(p, *sealed));
  }
  // A mirror that was not written yet reads as an empty list, so callers cannot tell the two
  // apart.
  std::vector<std::string> mirror() {
    auto v = defaults.value(ModeStore::kMirrorKey);
    return v ? v->get<std::vector<std::string>>() : std::vector<std::string>{};
  }
  std::filesystem::file_time_type stamp() { return std::filesystem::last_write_time(file()); }
};

// The inner scope destroys the first store, so what the second one shows can have come only from
// the modes file and the settings.
TEST(ModeStoreTest, ChangesSurviveARestartSealed) {
  ModesFixture f;
  {
    auto s = f.open();
    s->updateModes([](auto& l) { CustomMode::appendIfMissing(mode(1), l); });
    s->bind("org.mozilla.firefox", ModeRef::custom(id(1)));
    s->bind("org.gnome.Terminal", ModeRef::builtIn(CleanupMode::Raw));
    s->markAsked("x");
    f.settle(*s);
  }
  auto bytes = readWholeFile(f.file());
  ASSERT_TRUE(bytes);
  const std::string raw(bytes->begin(), bytes->end());
  // mode(1) carries "Rewrite 1" as its instruction, so finding it in the raw bytes would mean the
  // file was written unsealed.
  EXPECT_EQ(raw.find("Rewrite 1"), std::string::npos) << "the file must not hold plain text";
  auto s = f.open();
  ASSERT_EQ(s->modes().size(), 1u);
  EXPECT_EQ(s->modes()[0].appBindings, std::vector<std::string>{"org.mozilla.firefox"});
  EXPECT_EQ(s->builtInBindings(), (BuiltInBindings{{"org.gnome.Terminal", CleanupMode::Raw}}));
  EXPECT_EQ(s->bindAsk().asked, std::vector<std::string>{"x"});
  // Only the Raw binding is mirrored; the app bound to a custom mode stays out of the plain
  // settings.
  EXPECT_EQ(f.mirror(), std::vector<std::string>{"org.gnome.Terminal"});
  EXPECT_FALSE(s->hasUnreadableFile());
}

TEST(ModeStoreTest, ChangesBeforeTheLoadAreReplayedOnTheLoadedState) {
  ModesFixture f;
  {
    auto s = f.open();
    s->updateModes([](auto& l) { CustomMode::appendIfMissing(mode(1), l); });
    f.settle(*s);
  }
  // Opened without settling. waitForIO then completes the read, but its result sits in the main
  // queue until something drains it, which holds the store in the state between reading and
  // loaded.
  auto s = f.open(false);
  // The main queue has not run: the load is not handed over yet.
  s->waitForIO();
  EXPECT_FALSE(s->isLoaded());
  s->updateModes([](auto& l) { CustomMode::appendIfMissing(mode(2), l); });
  // A negative index counts as the front. Before the load this gives 3, 2. Replayed on the loaded
  // list holding 1, the append gives 1, 2 and the insert then gives 3, 1, 2. Putting the finished
  // early list before or after the loaded one would give a different order.
  s->insert(mode(3), -3);
  // Binds to a mode that itself exists only as a waiting change, so the replay has to keep the
  // order in which the changes were made.
  s->bind("app", ModeRef::custom(id(2)));
  EXPECT_EQ(ids(s->modes()), (std::vector<Uuid>{id(3), id(2)}));  // visible at once
  f.settle(*s);
  EXPECT_TRUE(s->isLoaded());
  EXPECT_EQ(ids(s->modes()), (std::vector<Uuid>{id(3), id(1), id(2)}));
  EXPECT_EQ(s->modes()[2].appBindings, std::vector<std::string>{"app"});
  auto again = f.open();
  EXPECT_EQ(ids(again->modes()), (std::vector<Uuid>{id(3), id(1), id(2)}));
}

// The file is deleted between the steps and so works as a detector: if it is there again after
// settling, a save took place.
TEST(ModeStoreTest, NoSaveWhenAChangeAltersNothing) {
  ModesFixture f;
  auto s = f.open();
  s->updateModes([](auto& l) { CustomMode::appendIfMissing(mode(1), l); });
  f.settle(*s);
  ASSERT_TRUE(std::filesystem::exists(f.file()));
  std::filesystem::remove(f.file());
  // The id is already in the list, so the edit runs but leaves the list equal. Unbinding an app
  // without a binding alters nothing either.
  s->updateModes([](auto& l) { CustomMode::appendIfMissing(mode(1), l); });
  s->unbind("nobody");
  f.settle(*s);
  EXPECT_FALSE(std::filesystem::exists(f.file()));
  // bind returns the binding it replaced: nothing the first time, then the Raw binding when the
  // app moves to the custom mode.
  EXPECT_EQ(s->bind("nobody", ModeRef::builtIn(CleanupMode::Raw)), std::nullopt);
  EXPECT_EQ(s->bind("nobody", ModeRef::custom(id(1))), ModeRef::builtIn(CleanupMode::Raw));
  f.settle(*s);
  EXPECT_TRUE(std::filesystem::exists(f.file()));
}

// The file's records keep their field order; nothing is sorted.
TEST(ModeStoreTest, FileTextKeepsFieldOrder) {
  ModeStore::State state;
  CustomMode m = mode(1, {"com.example.app"});
  // These three fields get values so that their keys can be looked for in the text below.
  m.lastUsedAt = m.createdAt;
  m.authorPromptVersion = 3;
  m.authoredInstruction = "Authored";
  state.modes = {m};
  state.builtInBindings["com.example.mail"] = ai::CleanupMode::Email;
  state.bindAsk.markAsked("com.example.app");
  const std::string text = ModeStore::encode(state);
  // Each search starts at the previous hit, so a key that stands earlier in the text is not found
  // and the failure names it. The quotes and the colon keep a value with the same letters from
  // passing for a key. Other keys may lie between two listed ones.
  auto inOrder = [&](const std::vector<std::string>& keys) {
    size_t at = 0;
    for (const auto& k : keys) {
      const size_t found = text.find("\"" + k + "\":", at);
      if (found == std::string::npos) return testing::AssertionFailure() << k << " missing or out of order in " << text;
      at = found;
    }
    return testing::AssertionSuccess();
  };
  EXPECT_TRUE(inOrder({"version", "modes", "builtInBindings", "bindAsk"}));
  EXPECT_TRUE(inOrder({"id", "name", "symbol", "accent", "description", "instruction", "examples", "appBindings",
                       "createdAt", "lastUsedAt", "authorPromptVersion", "authoredInstruction"}));
  EXPECT_TRUE(inOrder({"picks", "asked"}));
  // The span views the bytes of text without copying them, so text has to live until decode
  // returns.
  auto back = ModeStore::decode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->modes, state.modes);
}

// Each row gives a file and what must remain of it. Damage is judged piece by piece: a broken mode
// or binding costs itself and the rest is loaded, while a wrong version type or no modes list
// makes the whole file unreadable. A built-in name that is not known is dropped without counting
// as damage.
TEST(ModeStoreTest, ReadingTheFile) {
  struct Case {
    const char* name;
    std::optional<std::string> json;  // sealed; nothing: raw bytes below
    // Read only when json is empty; these bytes go to the file unsealed.
    std::string rawBytes;
    size_t wantModes;
    size_t wantBindings;
    // Independent of fileAfter: a partly damaged file leaves both a copy of the original and a new
    // file with the readable part, while a wholly unreadable one leaves the copy alone.
    bool setAside;
    bool fileAfter;  // a modes file is there after the load (what was read, written again)
  };
  const std::string m1 = mode(1).toJson().dump();
  const Case cases[] = {
      {"version 7 reads like 1", R"({"version":7,"modes":[)" + m1 + "]}", "", 1, 0, false, true},
      {"unknown built-in name drops only that binding",
       R"({"version":1,"modes":[],"builtInBindings":{"a":"Raw","b":"Shout"}})", "", 0, 1, false, true},
      {"text version is unreadable", R"({"version":"1","modes":[]})", "", 0, 0, true, false},
      {"missing modes is unreadable", R"({"version":1})", "", 0, 0, true, false},
      {"a broken mode costs only itself", R"({"version":1,"modes":[{"id":"x"},)" + m1 + "]}", "", 1, 0, true, true},
      {"a binding that is a number costs only itself",
       R"({"version":1,"modes":[],"builtInBindings":{"a":"Raw","b":3}})", "", 0, 1, true, true},
      {"bindAsk without asked costs only itself", R"({"version":1,"modes":[)" + m1 + R"(],"bindAsk":{"picks":{}}})", "",
       1, 0, true, true},
      {"empty file, left where it is", std::nullopt, "", 0, 0, false, true},
      {"ten junk bytes", std::nullopt, "0123456789", 0, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each row, so that copies and log lines of one row cannot be counted in
    // the next.
    ModesFixture f;
    if (c.json) f.writeSealed(f.file(), *c.json);
    else ASSERT_TRUE(writeFileAtomically(f.file(), std::string_view(c.rawBytes)));
    auto s = f.open();
    EXPECT_EQ(s->modes().size(), c.wantModes);
    EXPECT_EQ(s->builtInBindings().size(), c.wantBindings);
    const auto copies = UnreadableFileQuarantine::setAsideCopies(f.file());
    EXPECT_EQ(copies.size(), c.setAside ? 1u : 0u);
    // The count was checked with EXPECT, which does not stop the test, so the index below needs
    // its own guard.
    if (c.setAside && !copies.empty()) {
      // Junk bytes do not open with the key; value_or turns that into an empty vector. That row
      // compares the stored bytes instead.
      const auto plain = openStoreData(test::fileBytes(copies[0]), *f.keychain).value_or(std::vector<uint8_t>{});
      if (c.json) {
        EXPECT_EQ(std::string(plain.begin(), plain.end()), *c.json) << "the copy is the file as it was";
      } else {
        EXPECT_EQ(test::fileBytes(copies[0]), std::vector<uint8_t>(c.rawBytes.begin(), c.rawBytes.end()));
      }
    }
    EXPECT_EQ(s->hasUnreadableFile(), c.setAside);
    EXPECT_EQ(std::filesystem::exists(f.file()), c.fileAfter);
    if (c.fileAfter) {
      EXPECT_EQ(f.open()->modes().size(), c.wantModes) << "what was read is on disk";
    }
  }
  // The store is dropped at the end of its statement, but open has settled it by then and the log
  // belongs to the fixture. The size in the message is that of the file as stored.
  ModesFixture f;
  ASSERT_TRUE(writeFileAtomically(f.file(), std::string_view("0123456789")));
  f.open();
  EXPECT_NE(f.logText().find("ERROR ModeStore: modes file is unreadable (10 bytes); setting it aside"),
            std::string::npos);
}

TEST(ModeStoreTest, EveryDamagedFormIsSetAsideAndLogged) {
  for (const test::Damage d : test::allDamages()) {
    // An empty file holds nothing to keep: it reads as no modes, quietly (the next test).
    if (d == test::Damage::Empty) continue;
    SCOPED_TRACE(test::damageName(d));
    ModesFixture f;
    {
      auto s = f.open();
      // Gives the damage a properly sealed file to work on; settling inside the scope makes sure
      // it is written before the store goes.
      s->insert(mode(1), 0);
      f.settle(*s);
    }
    test::damage(f.file(), d);
    // Some kinds of damage leave the content alone, so there is nothing to compare byte for byte;
    // for those only the kind of the copy is checked.
    const auto damaged = test::changesBytes(d) ? test::fileBytes(f.file()) : std::vector<uint8_t>();
    auto s = f.open();
    EXPECT_TRUE(s->modes().empty());
    EXPECT_NE(f.logText().find("ERROR ModeStore: modes file is unreadable ("), std::string::npos);
    const auto copies = UnreadableFileQuarantine::setAsideCopies(f.file());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(test::sameKind(copies[0], d));
    if (test::changesBytes(d)) {
      EXPECT_EQ(test::fileBytes(copies[0]), damaged);
    }
    // The old path is free once the file has been set aside, so this save makes a new modes file
    // there and must leave the copy as it is.
    s->insert(mode(2), 0);
    f.settle(*s);
    EXPECT_TRUE(test::sameKind(copies[0], d)) << "the copy is never written over";
    EXPECT_EQ(ids(f.open()->modes()), std::vector<Uuid>{id(2)});
  }
}

// A keyring that has not given the key yet says nothing about the modes file: it stays in place
// and unread (the plain mirror stands in for its Raw bindings), no save goes over it, and once
// the key comes its modes join those made meanwhile.
TEST(ModeStoreTest, AModesFileTheKeyringHoldsBackWaitsAndIsReadWhenTheKeyComes) {
  ModesFixture f;
  {
    auto s = f.open();
    s->updateModes([](auto& l) { CustomMode::appendIfMissing(mode(1, {"a"}), l); });
    s->bind("t", ModeRef::builtIn(CleanupMode::Raw));
    f.settle(*s);
  }
  // Kept to compare byte for byte later, since a save that went over the file would show here even
  // if it wrote the same modes.
  const auto before = readWholeFile(f.file()).value();
  // The order matters: the keyring is made to answer Locked first and the keychain restarted after
  // it, so the next store has to ask for the key again and is refused.
  f.store->forceReadStatus(SecretRead::Status::Locked);
  f.restartKeychain();
  auto s = f.open();
  EXPECT_TRUE(s->modes().empty());
  EXPECT_TRUE(s->hasUnreadableFile());
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty()) << "set aside for want of a key";
  // The plain mirror keeps the Raw binding while the sealed file cannot be read.
  EXPECT_EQ(s->effectiveBuiltInBindings(), (BuiltInBindings{{"t", CleanupMode::Raw}}));
  // Mode 2 also claims app "a", which mode 1 holds in the file that cannot be read yet. The change
  // is visible in memory, its save fails, and it becomes the base of the merge once the key is
  // there.
  s->updateModes([](auto& l) { CustomMode::appendIfMissing(mode(2, {"a"}), l); });
  f.settle(*s);
  EXPECT_EQ(f.saveFailures, 1);
  EXPECT_NE(f.logText().find("ERROR ModeStore: encryption unavailable; modes not saved"), std::string::npos);
  EXPECT_EQ(f.mirror(), std::vector<std::string>{"t"}) << "not synced while unread";
  EXPECT_EQ(readWholeFile(f.file()).value(), before) << "a save without the key went over the file";

  // The key comes in this run: the file is read, the change of the meantime is the base.
  f.store->forceReadStatus(std::nullopt);
  f.now += std::chrono::seconds(31);  // past the keyring's hold-off
  s->keyArrived();
  f.settle(*s);
  // The base comes first and what the file adds is appended, hence 2 before 1 although mode 1 was
  // made earlier.
  EXPECT_EQ(ids(s->modes()), (std::vector<Uuid>{id(2), id(1)}));
  EXPECT_FALSE(s->hasUnreadableFile());
  EXPECT_EQ(s->builtInBindings(), (BuiltInBindings{{"t", CleanupMode::Raw}}));
  EXPECT_EQ(f.mirror(), std::vector<std::string>{"t"});
  // Closes the first store so that the reopened one is the only one at work on the file.
  s.reset();
  auto t = f.open();
  EXPECT_EQ(ids(t->modes()), (std::vector<Uuid>{id(2), id(1)}));
}

TEST(ModeStoreTest, RecoveryOnRequestMergesIntoTheCurrentModes) {
  ModesFixture f;
  // A set-aside copy the key opens, beside a current file that is fine.
  f.writeSealed(f.dir / "modes.unreadable-1000.bin", R"({"version":1,"modes":[)" + mode(1, {"a", "b"}).toJson().dump() +
                                                         R"(],"builtInBindings":{"c":"Email"}})");
  // With the keyring locked the copy cannot be opened at load, so it stays where it is and the
  // store reports an unreadable file until recovery is asked for.
  f.store->forceReadStatus(SecretRead::Status::Locked);
  f.restartKeychain();
  auto s = f.open();
  EXPECT_TRUE(s->hasUnreadableFile());
  s->updateModes([](auto& l) { CustomMode::appendIfMissing(mode(5, {"a"}), l); });
  f.store->forceReadStatus(std::nullopt);
  f.now += std::chrono::hours(1);  // past the key helper's hold-off after a locked read
  s->retryRecovery();
  f.settle(*s);
  EXPECT_FALSE(s->hasUnreadableFile());
  // The change made since the load is the base: it keeps "a"; the copy adds the rest.
  ASSERT_EQ(ids(s->modes()), (std::vector<Uuid>{id(5), id(1)}));
  EXPECT_EQ(s->modes()[1].appBindings, std::vector<std::string>{"b"});
  EXPECT_EQ(s->builtInBindings(), (BuiltInBindings{{"c", CleanupMode::Email}}));
  // Once its content has been merged the copy is removed, so it is not recovered a second time.
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty());
  EXPECT_NE(f.logText().find("INFO ModeStore: recovered 1 modes from a set-aside file"), std::string::npos);
  auto reopened = f.open();
  EXPECT_EQ(ids(reopened->modes()), (std::vector<Uuid>{id(5), id(1)}));
}

// merge takes the incoming state first and the base second, and the base wins each conflict. Mode
// 1 is in both, so the base's record stays and "z" is lost. Incoming mode 2 loses "x", bound to
// mode 1, and "y", bound to a built-in, and keeps "w". The incoming built-in binding for "x" goes
// for the same reason; "v" is free and comes in.
TEST(ModeStoreTest, MergeKeepsTheBase) {
  ModeStore::State base;
  base.modes = {mode(1, {"x"})};
  base.builtInBindings = {{"y", CleanupMode::Raw}};
  base.bindAsk.picks["p"]["builtin:Raw"] = 3;
  base.bindAsk.picks["q"]["builtin:Raw"] = 1;
  ModeStore::State in;
  in.modes = {mode(1, {"z"}), mode(2, {"x", "y", "w"})};
  in.builtInBindings = {{"x", CleanupMode::Email}, {"v", CleanupMode::Email}};
  // An app asked about in either state counts as asked. That also clears its pick counts, so the
  // base's three picks for "p" go while those for "q" stay. Incoming pick counts, here "r", are
  // not taken over.
  in.bindAsk.asked = {"p"};
  in.bindAsk.picks["r"]["builtin:Raw"] = 9;
  auto r = ModeStore::merge(in, base);
  ASSERT_EQ(ids(r.modes), (std::vector<Uuid>{id(1), id(2)}));
  EXPECT_EQ(r.modes[0].appBindings, std::vector<std::string>{"x"});
  EXPECT_EQ(r.modes[1].appBindings, std::vector<std::string>{"w"});
  EXPECT_EQ(r.builtInBindings, (BuiltInBindings{{"y", CleanupMode::Raw}, {"v", CleanupMode::Email}}));
  EXPECT_EQ(r.bindAsk.asked, std::vector<std::string>{"p"});
  EXPECT_FALSE(r.bindAsk.picks.contains("p"));
  EXPECT_TRUE(r.bindAsk.picks.contains("q"));
  EXPECT_FALSE(r.bindAsk.picks.contains("r"));
}

// The number in the file name sets the age, so 1000 is the older copy. Its mode 1 is the one that
// stays, and both copies are removed even though the newer one added nothing.
TEST(ModeStoreTest, OlderSetAsideCopyWinsForTheSameMode) {
  ModesFixture f;
  auto older = mode(1);
  older.name = "older";
  auto newer = mode(1);
  newer.name = "newer";
  f.writeSealed(f.dir / "modes.unreadable-1000.bin", R"({"version":1,"modes":[)" + older.toJson().dump() + "]}");
  f.writeSealed(f.dir / "modes.unreadable-2000.bin", R"({"version":1,"modes":[)" + newer.toJson().dump() + "]}");
  auto s = f.open();
  ASSERT_EQ(s->modes().size(), 1u);
  EXPECT_EQ(s->modes()[0].name, "older");
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty());
}

// The mirror is a plain list of the apps bound to Raw, usable before the sealed file has been
// read. Before the load it is edited entry by entry; after a readable load it is rebuilt from the
// real bindings.
TEST(ModeStoreTest, RawMirrorFollowsTheSealedFile) {
  struct Case {
    const char* name;
    // False runs act while the load still waits in the main queue, true runs it on a loaded store.
    bool loaded;
    std::vector<std::string> stored;
    std::function<void(ModeStore&)> act;
    std::vector<std::string> wantMirror;
    BuiltInBindings wantEffective;
  };
  const Case cases[] = {
      {"Raw bind before the load is mirrored once",
       false,
       {},
       [](ModeStore& s) {
         s.bind("a", ModeRef::builtIn(CleanupMode::Raw));
         s.bind("a", ModeRef::builtIn(CleanupMode::Raw));
       },
       {"a"},
       {{"a", CleanupMode::Raw}}},
      {"mirror alone holds before the load unless a custom mode binds the app",
       false,
       {"m", "c"},
       [](ModeStore& s) { s.updateModes([](auto& l) { CustomMode::appendIfMissing(mode(1, {"c"}), l); }); },
       {"m", "c"},
       {{"m", CleanupMode::Raw}}},
      {"unbinding before the load prunes the mirror",
       false,
       {"a", "b"},
       [](ModeStore& s) {
         // The mirror entry comes from an earlier run and the store has no loaded binding for it
         // yet, so the removal is told to the mirror as well. "b" is not touched.
         s.noteRawBinding("a", false);
         s.unbind("a");
       },
       {"b"},
       {{"b", CleanupMode::Raw}}},
      {"after a readable load the mirror equals the sorted Raw apps",
       true,
       {"stale"},
       [](ModeStore& s) {
         // Bound as z then b, but the mirror must read b, z. "stale" has no binding in the loaded
         // state and disappears, and the Email binding is effective without being mirrored.
         s.bind("z", ModeRef::builtIn(CleanupMode::Raw));
         s.bind("b", ModeRef::builtIn(CleanupMode::Raw));
         s.bind("e", ModeRef::builtIn(CleanupMode::Email));
         // After the load the mirror follows the bindings alone, so a note about an app that has
         // no binding leaves no entry.
         s.noteRawBinding("ignored", true);
       },
       {"b", "z"},
       {{"b", CleanupMode::Raw}, {"e", CleanupMode::Email}, {"z", CleanupMode::Raw}}},
  };
  for (const auto& c : cases) {
    ModesFixture f;
    // Must be set before the store is opened, so that the store meets it as left by an earlier
    // run.
    f.defaults.set(ModeStore::kMirrorKey, c.stored);
    auto s = f.open(c.loaded);
    if (!c.loaded) s->waitForIO();  // the load waits on the main queue
    ASSERT_EQ(s->isLoaded(), c.loaded) << c.name;
    c.act(*s);
    EXPECT_EQ(f.mirror(), c.wantMirror) << c.name;
    EXPECT_EQ(s->effectiveBuiltInBindings(), c.wantEffective) << c.name;
    // Lets the waiting load and saves run while the store and the fixture are still there.
    f.settle(*s);
  }
}

TEST(ModeStoreTest, InsertRestoresWithoutStealingApps) {
  ModesFixture f;
  auto s = f.open();
  s->updateModes([](auto& l) { CustomMode::appendIfMissing(mode(1, {"a"}), l); });
  s->bind("b", ModeRef::builtIn(CleanupMode::Email));
  // An index past the end appends. Insert gives way to the bindings that exist: "a" belongs to
  // mode 1 and "b" to a built-in, so mode 2 keeps just "c". An edit through updateModes, further
  // down, wins over the built-in binding instead.
  s->insert(mode(2, {"a", "b", "c"}), 99);
  s->insert(mode(1, {"zzz"}), 0);  // same id: nothing
  ASSERT_EQ(ids(s->modes()), (std::vector<Uuid>{id(1), id(2)}));
  EXPECT_EQ(s->modes()[0].appBindings, std::vector<std::string>{"a"});
  EXPECT_EQ(s->modes()[1].appBindings, std::vector<std::string>{"c"});
  // A custom mode given an app that has a built-in binding takes it over.
  s->updateModes([](auto& l) { l[0].appBindings.push_back("b"); });
  EXPECT_FALSE(s->builtInBindings().contains("b"));
  f.settle(*s);
}

}  // namespace
}  // namespace dorvu

namespace dorvu {
namespace {

TEST(ModeStoreTest, AFileTheSystemRefusesIsNeverWrittenOver) {
  ModesFixture f;
  // A folder in the file's place cannot be read as a file, even by root.
  std::filesystem::create_directory(f.file());
  // A file inside shows whether the folder was moved aside whole; a folder that was deleted and
  // made again would lose it.
  ASSERT_TRUE(writeFileAtomically(f.file() / "precious", std::string_view("precious")));
  auto s = f.open();
  EXPECT_TRUE(s->modes().empty());
  s->updateModes([](auto& l) { CustomMode::appendIfMissing(mode(1), l); });
  f.settle(*s);
  // Moving the folder away frees the path, so the save goes through and no failure is reported.
  EXPECT_EQ(f.saveFailures, 0);
  auto copies = UnreadableFileQuarantine::setAsideCopies(f.file());
  ASSERT_EQ(copies.size(), 1u);
  auto kept = readWholeFile(copies[0] / "precious");
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(kept->begin(), kept->end()), "precious");
  EXPECT_EQ(ids(f.open()->modes()), std::vector<Uuid>{id(1)});
}

// Ten fires within one turn of the main queue run the action once; a fire after it ran runs it
// again; a trigger gone before its turn runs nothing.
TEST(CoalescedTriggerTest, ABurstWithinOneTurnRunsTheActionOnce) {
  ManualQueue main;
  int runs = 0;
  auto post = [&main](std::function<void()> work) { main.post(std::move(work)); };
  CoalescedTrigger trigger(post, [&runs] { ++runs; });
  for (int i = 0; i < 10; ++i) trigger.fire();
  // fire only posts work to the queue; the action waits for the drain.
  EXPECT_EQ(runs, 0);
  main.drain();
  EXPECT_EQ(runs, 1);
  trigger.fire();
  main.drain();
  EXPECT_EQ(runs, 2);
  {
    // This trigger is destroyed while its posted work is still in the queue. The drain below runs
    // that work after the object is gone, so the work must notice this and leave runs at 2.
    CoalescedTrigger gone(post, [&runs] { ++runs; });
    gone.fire();
  }
  main.drain();
  EXPECT_EQ(runs, 2);
}

// An empty modes file is an empty store: nothing is logged or set aside, the file stays where it
// is, and the next change replaces it.
TEST(ModeStoreTest, AnEmptyFileIsAnEmptyStoreQuietly) {
  ModesFixture f;
  ASSERT_TRUE(writeFileAtomically(f.file(), std::string_view("")));
  auto s = f.open();
  EXPECT_TRUE(s->modes().empty());
  EXPECT_FALSE(s->hasUnreadableFile());
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty());
  EXPECT_TRUE(std::filesystem::exists(f.file()));
  EXPECT_EQ(f.logText(), "");
  // The empty file was not read as damaged, so nothing holds the path and an ordinary save can
  // replace it.
  s->insert(mode(1), 0);
  f.settle(*s);
  EXPECT_EQ(ids(f.open()->modes()), std::vector<Uuid>{id(1)});
}

// A change the full disk refused waits and is written when the board retries once there is room.
// It is not the storage-key case, so the keyring's toast is not asked for.
TEST(ModeStoreTest, AChangeTheFullDiskRefusedIsWrittenWhenThereIsRoom) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  ModesFixture f;
  test::DrivenBoard board;
  // The fixture's own open uses the fixture folder and passes no board; here the store has to live
  // on the small disk and report to the board it is given.
  auto open = [&](UnsavedChanges& on) {
    auto s = std::make_unique<ModeStore>(ModeStore::Deps{f.main, *f.keychain, f.defaults, f.log, disk.path(), on});
    s->onSaveFailed = [&] { ++f.saveFailures; };
    f.settle(*s);
    return s;
  };
  // Reads the disk through a second store with a board of its own, so that looking at the file
  // cannot alter what the tested board counts. The store is a temporary and goes before that board
  // does.
  auto onDisk = [&] {
    UnsavedChanges other;
    return ids(open(other)->modes());
  };
  auto s = open(board.board);
  s->insert(mode(1), 0);
  f.settle(*s);
  disk.fill();
  CustomMode large = mode(2);
  // The instruction alone makes the new file at least 40000 characters longer than the one on
  // disk, so saving it needs room the filled disk does not have.
  large.instruction = std::string(40000, 'i');
  s->insert(large, 1);
  f.settle(*s);
  // The refused change stays in memory, and the file still holds the last state that was written
  // whole.
  EXPECT_EQ(s->modes().size(), 2u);
  EXPECT_EQ(onDisk(), std::vector<Uuid>{id(1)});
  EXPECT_EQ(f.saveFailures, 0) << "no \"Unlock the keyring\" for a full disk";
  EXPECT_EQ(board.board.pending(), (std::vector<UnsavedChanges::Pending>{{"your custom modes", "The disk is full"}}));
  EXPECT_EQ(board.told, 1);
  disk.free();
  // The board starts the retry; the write it causes runs on the store's IO, so the store must be
  // settled again before the disk is read.
  board.retriesRun();
  f.settle(*s);
  EXPECT_EQ(onDisk(), (std::vector<Uuid>{id(1), id(2)}));
  EXPECT_TRUE(board.board.pending().empty());
}

// An unreadable modes file that the disk would not let be moved stays in place and is never
// written over; a change then waits on the board, told as the disk's doing and not the keyring's,
// and the retry moves the file and writes the change once the disk lets it.
TEST(ModeStoreTest, AChangeWaitsWhileTheUnreadableFileCannotBeMoved) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  ModesFixture f;
  test::DrivenBoard board;
  const std::string damaged(10, 'x');
  ASSERT_TRUE(writeFileAtomically(disk / "modes.json", damaged));
  // The damaged file has to be written before this. From here on the disk can be read but nothing
  // on it can be renamed, so the store finds the damage and cannot set the file aside.
  ASSERT_TRUE(disk.readOnly(true));
  auto s =
      std::make_unique<ModeStore>(ModeStore::Deps{f.main, *f.keychain, f.defaults, f.log, disk.path(), board.board});
  s->onSaveFailed = [&] { ++f.saveFailures; };
  f.settle(*s);
  // The path is still taken by the unreadable file, so this change may not be saved there and
  // waits on the board with that reason.
  s->insert(mode(1), 0);
  f.settle(*s);
  EXPECT_EQ(f.saveFailures, 0) << "no \"Unlock the keyring\" for a file the disk keeps in place";
  EXPECT_EQ(board.board.pending(), (std::vector<UnsavedChanges::Pending>{
                                       {"your custom modes", "The unreadable modes file couldn't be moved aside"}}));
  EXPECT_EQ(board.told, 1);
  auto kept = readWholeFile(disk / "modes.json");
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(kept->begin(), kept->end()), damaged);

  ASSERT_TRUE(disk.readOnly(false));
  board.retriesRun();
  f.settle(*s);
  EXPECT_TRUE(board.board.pending().empty());
  // One copy, made by the retry: the failed attempt at load left none behind.
  EXPECT_EQ(UnreadableFileQuarantine::setAsideCopies(disk / "modes.json").size(), 1u);
  UnsavedChanges other;
  auto reopened =
      std::make_unique<ModeStore>(ModeStore::Deps{f.main, *f.keychain, f.defaults, f.log, disk.path(), other});
  f.settle(*reopened);
  EXPECT_EQ(ids(reopened->modes()), std::vector<Uuid>{id(1)});
}

// The data folder taken away while the program runs (tidied by hand, a disk unmounted and back):
// the next write makes it again, as the other stores' writes do, instead of waiting on the board
// for a folder that nothing brings back.
TEST(ModeStoreTest, AChangeAfterTheDataFolderWentMakesItAgain) {
  ModesFixture f;
  test::DrivenBoard board;
  // A subfolder, so that removing it leaves the settings file in the fixture folder alone.
  const auto folder = f.dir / "data";
  auto open = [&](UnsavedChanges& on) {
    auto s = std::make_unique<ModeStore>(ModeStore::Deps{f.main, *f.keychain, f.defaults, f.log, folder, on});
    f.settle(*s);
    return s;
  };
  std::filesystem::create_directories(folder);
  auto s = open(board.board);
  s->insert(mode(1), 0);
  f.settle(*s);
  std::filesystem::remove_all(folder);
  s->insert(mode(2), 1);
  f.settle(*s);
  EXPECT_TRUE(board.board.pending().empty()) << "written, not waiting";
  UnsavedChanges other;
  // Both modes are back although just the second was added after the folder went: a save writes
  // the whole state from memory, not the latest change.
  EXPECT_EQ(ids(open(other)->modes()), (std::vector<Uuid>{id(1), id(2)}));
}

}  // namespace
}  // namespace dorvu
