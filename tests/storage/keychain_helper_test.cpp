#include "storage/keychain_helper.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/serial_queue.h"
#include "storage/sealed_store.h"
#include "storage/transcript.h"
#include "storage/transcript_store.h"
#include "storage/store_fixture.h"
#include "support/tamper.h"

namespace dorvu {
namespace {

using Status = SecretRead::Status;
using namespace std::chrono_literals;

struct Fixture : test::StoreFixture {
  using StoreFixture::StoreFixture;
  KeychainHelper* operator->() { return keychain.get(); }
  std::vector<uint8_t> storedKey() {
    return store->item(KeychainHelper::kService, KeychainHelper::kStoreKeyAccount).value_or(std::vector<uint8_t>{});
  }
};

}  // namespace

TEST(KeychainHelperTest, FirstCallCreatesOneKeyAndLaterCallsServeItFromMemory) {
  Fixture f;
  auto key = f->historyKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(f.storedKey(), std::vector<uint8_t>(key->begin(), key->end()));
  EXPECT_FALSE(f->historyKeyUnavailable());
  const int reads = f.store->reads();
  EXPECT_EQ(f->historyKey(), key);
  EXPECT_EQ(f.store->reads(), reads);  // no keyring access once cached
  // The backend that holds the key is recorded.
  auto recorded = readWholeFile(f.dir / "keyring-backend");
  ASSERT_TRUE(recorded);
  EXPECT_EQ(std::string(recorded->begin(), recorded->end()), "fake");
}

TEST(KeychainHelperTest, ExistingKeyIsReadNotReplaced) {
  Fixture f;
  std::vector<uint8_t> existing(32, 7);
  ASSERT_TRUE(f.store->write("Dorvu", "history-encryption-key", existing));
  auto key = f->historyKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(std::vector<uint8_t>(key->begin(), key->end()), existing);
}

TEST(KeychainHelperTest, ConcurrentFirstCallsMakeExactlyOneKey) {
  Fixture f;
  std::vector<std::optional<crypto::SymmetricKey>> keys(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { keys[i] = f->historyKey(); });
  for (auto& t : threads) t.join();
  for (auto& k : keys) {
    ASSERT_TRUE(k);
    EXPECT_EQ(*k, *keys[0]);
  }
}

// An item of another length than 32 bytes counts as missing: it is replaced by a new key, and
// sealing works from then on, in this run and the next. A file sealed before in the keyring
// that held that item is set aside, as for a key that is gone.
TEST(KeychainHelperTest, AWrongLengthKeyIsReplacedAndSealingWorksAfter) {
  for (const bool recorded : {false, true}) {
    SCOPED_TRACE(recorded ? "the keyring recorded as holding the key" : "no keyring recorded");
    Fixture f;
    const std::vector<uint8_t> shortKey(16, 1);
    ASSERT_TRUE(f.store->write("Dorvu", "history-encryption-key", shortKey));
    if (recorded) {
      ASSERT_TRUE(writeFileAtomically(f.dir / "keyring-backend", std::string_view("fake")));
      ASSERT_TRUE(writeFileAtomically(f.dir / "history.json", std::string_view("sealed before")));
      f->setSealedPaths({{f.dir / "history.json"}});
    }
    auto key = f->historyKey();
    ASSERT_TRUE(key) << f.logText();
    EXPECT_FALSE(f->historyKeyUnavailable());
    EXPECT_EQ(f.storedKey(), std::vector<uint8_t>(key->begin(), key->end()));
    EXPECT_EQ(f.storedKey().size(), 32u);
    EXPECT_NE(f.logText().find("WARN KeychainHelper: history key has 16 bytes instead of 32; replacing it"),
              std::string::npos)
        << f.logText();
    EXPECT_EQ(UnreadableFileQuarantine::setAsideCopies(f.dir / "history.json").size(), recorded ? 1u : 0u);

    const std::string text = R"({"entries":[]})";
    const std::vector<uint8_t> plain(text.begin(), text.end());
    auto sealed = sealStoreData(plain, *f.keychain);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), plain.size() + 28);
    EXPECT_EQ(openStoreData(*sealed, *f.keychain), plain);
    f.restartKeychain();
    EXPECT_EQ(openStoreData(*sealed, *f.keychain), plain) << "the next run reads what this one sealed";
    EXPECT_EQ(f->historyKey(), key);
  }
}

TEST(KeychainHelperTest, UnreadableKeyIsRetriedOnlyAfterThirtySeconds) {
  Fixture f;
  std::vector<uint8_t> existing(32, 9);
  ASSERT_TRUE(f.store->write("Dorvu", "history-encryption-key", existing));
  f.store->forceReadStatus(Status::Locked, 5);
  EXPECT_FALSE(f->historyKey());
  EXPECT_TRUE(f->historyKeyUnavailable());
  EXPECT_NE(f.logText().find("ERROR KeychainHelper: history key exists but is unreadable "
                             "(error 5); not replacing it"),
            std::string::npos);
  f.store->forceReadStatus(std::nullopt);  // unlocked meanwhile
  const int reads = f.store->reads();
  f.now += 29s;
  EXPECT_FALSE(f->historyKey());
  EXPECT_EQ(f.store->reads(), reads);
  f.now += 1s;
  auto key = f->historyKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(std::vector<uint8_t>(key->begin(), key->end()), existing);
  EXPECT_FALSE(f->historyKeyUnavailable());
}

// A keyring that is there but does not answer says nothing about the key: none is made, and no
// other keyring is recorded as holding it, whether or not a key was recorded before. It is asked
// again in the background, so that its first answer brings the key to the stores at once, not
// at the next ask 30 s on.
TEST(KeychainHelperTest, AKeyringThatDoesNotAnswerGetsNoNewKeyAndItsLateAnswerBringsTheKey) {
  for (const bool recorded : {false, true}) {
    SCOPED_TRACE(recorded ? "a key recorded in it" : "the first start");
    Fixture f("secret-service");
    std::vector<uint8_t> existing(32, 4);
    if (recorded) {
      ASSERT_TRUE(f.store->write("Dorvu", "history-encryption-key", existing));
      ASSERT_TRUE(writeFileAtomically(f.dir / "keyring-backend", std::string_view("secret-service")));
    }
    std::promise<void> arrived;
    f->whenKeyArrives([&arrived] { arrived.set_value(); });
    f.store->forceReadStatus(Status::NoAnswer);
    EXPECT_FALSE(f->historyKey());
    EXPECT_FALSE(f->historyKeyUnavailable()) << "no keyring said the key cannot be had";
    EXPECT_TRUE(f->historyKeyPending()) << "it is asked again";
    EXPECT_EQ(f.storedKey(), recorded ? existing : std::vector<uint8_t>{}) << "no key was made";
    EXPECT_EQ(std::filesystem::exists(f.dir / "keyring-backend"), recorded) << "no keyring was recorded";
    EXPECT_NE(f.logText().find("ERROR KeychainHelper: the keyring did not answer"), std::string::npos) << f.logText();
    EXPECT_FALSE(f->historyKey()) << "a caller waits for no answer that is asked again";
    f.store->forceReadStatus(std::nullopt);  // it answers now; the test clock stays where it is
    ASSERT_EQ(arrived.get_future().wait_for(10s), std::future_status::ready) << "the late answer never came";
    auto key = f->historyKey();
    ASSERT_TRUE(key);
    if (recorded) {
      EXPECT_EQ(std::vector<uint8_t>(key->begin(), key->end()), existing);
    }
    EXPECT_FALSE(f->historyKeyUnavailable());
  }
}

// A caller on the interface thread waits a moment at most for a keyring that is asking for a
// password; the stores' threads wait the ask limit; the answer serves them all once it comes.
TEST(KeychainHelperTest, AShortWaitEndsBeforeTheAskLimitAndTheAnswerStillComes) {
  Fixture f;
  auto* prompting = new test::PromptingStore(f.fakeStore, true);
  KeychainHelper keychain(std::unique_ptr<SecretStore>(prompting), f.dir / "keyring-backend", f.log,
                          [&f] { return f.now; });
  keychain.setAskLimit(std::chrono::hours(1));
  std::promise<void> arrived;
  keychain.whenKeyArrives([&arrived] { arrived.set_value(); });
  EXPECT_FALSE(keychain.historyKeyWithin(10ms));
  EXPECT_TRUE(keychain.historyKeyPending());
  EXPECT_EQ(f.logText().find("has not answered"), std::string::npos) << "the ask limit has not passed";
  prompting->answer();
  arrived.get_future().wait();
  EXPECT_TRUE(keychain.historyKeyWithin(10ms));
}

// Asking early waits for nothing; the answer is there for the first store that asks.
TEST(KeychainHelperTest, AskingEarlyDoesNotWait) {
  Fixture f;
  auto* prompting = new test::PromptingStore(f.fakeStore, true);
  KeychainHelper keychain(std::unique_ptr<SecretStore>(prompting), f.dir / "keyring-backend", f.log,
                          [&f] { return f.now; });
  std::promise<void> arrived;
  keychain.whenKeyArrives([&arrived] { arrived.set_value(); });
  keychain.askNow();  // would not return while the keyring prompts, if it waited
  EXPECT_TRUE(keychain.historyKeyPending());
  prompting->answer();
  arrived.get_future().wait();
  EXPECT_TRUE(keychain.historyKey());
}

TEST(KeychainHelperTest, RefusedUnlockIsNotAskedAgainThisRun) {
  Fixture f;
  f.store->forceReadStatus(Status::Denied);
  EXPECT_FALSE(f->historyKey());
  f.store->forceReadStatus(std::nullopt);
  const int reads = f.store->reads();
  f.now += std::chrono::hours(24);
  EXPECT_FALSE(f->historyKey());
  EXPECT_EQ(f.store->reads(), reads);
  EXPECT_EQ(f.storedKey(), std::vector<uint8_t>{});  // nothing was created either
}

TEST(KeychainHelperTest, FailedStoreOfNewKeyGivesNothingAndTriesAgainNextCall) {
  Fixture f;
  f.store->failWrites(true);
  EXPECT_FALSE(f->historyKey());
  EXPECT_TRUE(f->historyKeyUnavailable());
  EXPECT_NE(f.logText().find("ERROR KeychainHelper: could not store a new history key; records wait "
                             "unsaved until one can be stored"),
            std::string::npos);
  f.store->failWrites(false);
  EXPECT_TRUE(f->historyKey());  // no hold-off after a failed store
}

TEST(KeychainHelperTest, APromptHoldsNoCallerPastTheAskLimitAndTheKeyComesWhenAnswered) {
  for (const bool readsWait : {false, true}) {
    SCOPED_TRACE(readsWait ? "the read waits" : "the write of a new key waits");
    Fixture f;
    auto* prompting = new test::PromptingStore(f.fakeStore, readsWait);
    KeychainHelper keychain(std::unique_ptr<SecretStore>(prompting), f.dir / "keyring-backend", f.log,
                            [&f] { return f.now; });
    keychain.setAskLimit(50ms);
    std::promise<void> arrived;
    keychain.whenKeyArrives([&arrived] { arrived.set_value(); });
    // Callers on several threads, as the stores' queues are: each is back within the limit.
    std::vector<std::optional<crypto::SymmetricKey>> keys(4, crypto::SymmetricKey{});
    std::vector<std::thread> callers;
    for (size_t i = 0; i < keys.size(); ++i) callers.emplace_back([&, i] { keys[i] = keychain.historyKey(); });
    for (auto& t : callers) t.join();
    for (const auto& k : keys) EXPECT_FALSE(k);
    EXPECT_TRUE(keychain.historyKeyPending());
    EXPECT_FALSE(keychain.historyKey()) << "later calls do not wait again";
    EXPECT_NE(f.logText().find("WARN KeychainHelper: the keyring has not answered for 50 ms"), std::string::npos);
    prompting->answer();
    arrived.get_future().wait();
    auto key = keychain.historyKey();
    ASSERT_TRUE(key);
    EXPECT_FALSE(keychain.historyKeyPending());
    EXPECT_FALSE(keychain.historyKeyUnavailable());
    EXPECT_EQ(f.storedKey(), std::vector<uint8_t>(key->begin(), key->end())) << "one key, made once";
  }
}

// The record of the backend is read as a name: white space around it changes nothing.
TEST(KeychainHelperTest, TheBackendRecordIsReadWithoutTheWhiteSpaceAroundIt) {
  for (const std::string record : {"fake", "fake\n", " fake \r\n", "\tfake\n\n"}) {
    SCOPED_TRACE(record);
    Fixture f;
    std::vector<uint8_t> existing(32, 3);
    ASSERT_TRUE(f.store->write("Dorvu", "history-encryption-key", existing));
    ASSERT_TRUE(writeFileAtomically(f.dir / "keyring-backend", std::string_view(record)));
    auto key = f->historyKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(std::vector<uint8_t>(key->begin(), key->end()), existing);
    // Missing from that keyring, it is the key gone for good, not one kept elsewhere.
    f.store->remove("Dorvu", "history-encryption-key");
    f.restartKeychain();
    EXPECT_TRUE(f->historyKey());
    EXPECT_EQ(f.logText().find("is kept by the"), std::string::npos);
  }
}

// The key was made in another keyring that is not reachable now: no new key is made.
TEST(KeychainHelperTest, KeyKeptByAnotherBackendIsNotReplaced) {
  Fixture f("file");
  ASSERT_TRUE(writeFileAtomically(f.dir / "keyring-backend", std::string_view("secret-service")));
  EXPECT_FALSE(f->historyKey());
  // That keyring may come yet: it is waited for, as one that is slow.
  EXPECT_FALSE(f->historyKeyUnavailable());
  EXPECT_TRUE(f->historyKeyPending());
  EXPECT_EQ(f.storedKey(), std::vector<uint8_t>{});
  EXPECT_NE(f.logText().find("history key is kept by the secret-service keyring"), std::string::npos);
}

// The record named a keyring that is not reachable now, and is found damaged in any form: it may
// have named any keyring, so no new key is made; it is left in place and logged. Once the key
// is found it names that keyring again, with a word in the log.
TEST(KeychainHelperTest, ADamagedBackendRecordStopsANewKeyAndIsReplacedOnlyOnceTheKeyIsFound) {
  for (const test::Damage d : test::allDamages()) {
    SCOPED_TRACE(test::damageName(d));
    Fixture f;
    const auto record = f.dir / "keyring-backend";
    ASSERT_TRUE(writeFileAtomically(record, std::string_view("secret-service")));
    test::damage(record, d);
    const auto damaged = test::changesBytes(d) ? test::fileBytes(record) : std::vector<uint8_t>();
    EXPECT_FALSE(f->historyKey());
    // Refused for the record that cannot be read, or waited for as the keyring it now names.
    EXPECT_TRUE(f->historyKeyUnavailable() || f->historyKeyPending());
    EXPECT_EQ(f.storedKey(), std::vector<uint8_t>{}) << "no new key";
    const std::string log = f.logText();
    EXPECT_TRUE(log.find("the keyring-backend record cannot be read") != std::string::npos ||
                log.find("history key is kept by the") != std::string::npos)
        << log;
    EXPECT_TRUE(test::sameKind(record, d));
    if (test::changesBytes(d)) {
      EXPECT_EQ(test::fileBytes(record), damaged);
    }

    // The keyring that holds the key answers again.
    std::vector<uint8_t> existing(32, 9);
    ASSERT_TRUE(f.store->write("Dorvu", "history-encryption-key", existing));
    f.restartKeychain();
    auto key = f->historyKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(std::vector<uint8_t>(key->begin(), key->end()), existing);
    if (d == test::Damage::Folder) continue;  // a folder cannot be replaced by a file; it stays
    EXPECT_EQ(KeychainHelper::readBackendRecord(record).name, "fake");
    const std::string after = f.logText();
    EXPECT_TRUE(after.find("WARN KeychainHelper: the unreadable keyring-backend record") != std::string::npos ||
                after.find("WARN KeychainHelper: the keyring-backend record named") != std::string::npos)
        << after;
  }
}

// The file keyring found damaged in any form holds the only copy of the store key: it is never
// replaced, no new key is made, and the failure is logged.
TEST(KeychainHelperTest, ADamagedKeyringFileIsNeverWrittenOver) {
  for (const test::Damage d : test::allDamages()) {
    SCOPED_TRACE(test::damageName(d));
    test::TempDir dir;
    DorvuLogger log{{dir / "Logs", false}};
    const auto file = dir / "keyring.json";
    auto open = [&] {
      return std::make_unique<KeychainHelper>(std::make_unique<FileSecretStore>(file), dir / "keyring-backend", log);
    };
    ASSERT_TRUE(open()->historyKey());
    test::damage(file, d);
    const auto damaged = test::changesBytes(d) ? test::fileBytes(file) : std::vector<uint8_t>();
    auto keychain = open();
    EXPECT_FALSE(keychain->historyKey());
    EXPECT_FALSE(keychain->saveKey("elevenlabs-api-key", "sk-1"));
    EXPECT_EQ(keychain->lookupKey("elevenlabs-api-key").kind, KeychainHelper::APIKeyLookup::Kind::Unreadable);
    EXPECT_FALSE(keychain->deleteKey("anthropic-api-key")) << "the damaged file may still hold it";
    EXPECT_TRUE(test::sameKind(file, d));
    if (test::changesBytes(d)) {
      EXPECT_EQ(test::fileBytes(file), damaged);
    }
    log.waitIdle();
    const auto text = readWholeFile(dir / "Logs" / "dorvu.log");
    ASSERT_TRUE(text);
    EXPECT_NE(std::string(text->begin(), text->end()).find("history key exists but is unreadable"), std::string::npos);
  }
}

// One item this version cannot read costs only itself: the store key and the other items are
// read, and a change keeps the unreadable item as it was.
TEST(KeychainHelperTest, AKeyringItemOfTheWrongTypeCostsOnlyItself) {
  test::TempDir dir;
  DorvuLogger log{{dir / "Logs", false}};
  const auto file = dir / "keyring.json";
  const std::string keyHex(64, 'a');
  const nlohmann::json stored = {
      {"Dorvu\nhistory-encryption-key", keyHex}, {"Dorvu\nanthropic-api-key", 7}, {"Dorvu\nelevenlabs-api-key", "zz"}};
  ASSERT_TRUE(writeFileAtomically(file, stored.dump(), 0600));
  KeychainHelper keychain(std::make_unique<FileSecretStore>(file), dir / "keyring-backend", log);
  auto key = keychain.historyKey();
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)[0], 0xaa);
  EXPECT_EQ(keychain.lookupKey("anthropic-api-key").kind, KeychainHelper::APIKeyLookup::Kind::Unreadable);
  EXPECT_EQ(keychain.lookupKey("elevenlabs-api-key").kind, KeychainHelper::APIKeyLookup::Kind::Unreadable);
  ASSERT_TRUE(keychain.saveKey("other-api-key", "sk-2"));
  const auto after = nlohmann::json::parse(readWholeFile(file).value());
  EXPECT_EQ(after["Dorvu\nanthropic-api-key"], 7);
  EXPECT_EQ(after["Dorvu\nelevenlabs-api-key"], "zz");
  EXPECT_EQ(after["Dorvu\nhistory-encryption-key"], keyHex);
  EXPECT_EQ(keychain.lookupKey("other-api-key").key, "sk-2");
}

// The key file itself was deleted while the record names it: the old key is gone for good. A
// new key is made, said loudly, and the files sealed with the old one are moved out of the way,
// each in its own folder; nothing else moves.
TEST(KeychainHelperTest, DeletedKeyFileSetsOldSealedFilesAside) {
  test::TempDir dir;
  DorvuLogger log{{dir / "Logs", false}};
  const auto data = dir / "data";
  const auto transcripts = data / "transcripts";
  auto open = [&] {
    auto k = std::make_unique<KeychainHelper>(std::make_unique<FileSecretStore>(data / "keyring.json"),
                                              data / "keyring-backend", log);
    k->setSealedPaths(
        {{data / "history.json"}, {data / "absent.json"}, {data / "modes.json"}, {transcripts, "transcript.json"}});
    return k;
  };
  std::optional<crypto::SymmetricKey> first;
  {
    auto keychain = open();
    first = keychain->historyKey();
    ASSERT_TRUE(first);
  }
  ASSERT_TRUE(writeFileAtomically(data / "history.json", std::string_view("sealed")));
  ASSERT_TRUE(createPrivateFolder(data / "modes.json"));  // a folder where a file belongs
  // Each sealed record is set aside beside what it describes; the tracks, a package's sound and
  // a folder that holds no record yet (a save or a recording under way) stay as they are.
  struct Folder {
    std::string name;
    bool record;
    std::vector<std::string> kept;
  };
  const std::vector<Folder> folders = {
      {"meeting", true, {"you.wav", "others.wav"}},
      {"package", true, {"audio.m4a"}},
      {"bare", true, {}},
      {"saving", false, {"audio.m4a"}},
      {"recording", false, {"you.wav", "others.wav"}},
  };
  for (const auto& f : folders) {
    ASSERT_TRUE(createPrivateFolder(transcripts / f.name));
    if (f.record) {
      ASSERT_TRUE(writeFileAtomically(transcripts / f.name / "transcript.json", std::string_view("old")));
    }
    for (const auto& k : f.kept) ASSERT_TRUE(writeFileAtomically(transcripts / f.name / k, std::string_view("snd")));
  }
  ASSERT_TRUE(std::filesystem::remove(data / "keyring.json"));

  auto keychain = open();
  auto second = keychain->historyKey();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  log.waitIdle();
  auto text = readWholeFile(dir / "Logs" / "dorvu.log");
  ASSERT_TRUE(text);
  EXPECT_NE(std::string(text->begin(), text->end()).find("missing from the file keyring"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(data / "history.json"));
  EXPECT_EQ(UnreadableFileQuarantine::setAsideCopies(data / "history.json").size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(data / "modes.json"));
  EXPECT_TRUE(std::filesystem::is_directory(transcripts)) << "the transcripts folder itself never moves";
  for (const auto& e : std::filesystem::directory_iterator(data))
    EXPECT_FALSE(e.path().filename().string().starts_with("transcripts.unreadable-")) << e.path();
  for (const auto& f : folders) {
    EXPECT_FALSE(std::filesystem::exists(transcripts / f.name / "transcript.json")) << f.name;
    const auto copies = UnreadableFileQuarantine::setAsideCopies(transcripts / f.name / "transcript.json");
    EXPECT_EQ(copies.size(), f.record ? 1u : 0u) << f.name;
    if (!copies.empty()) {
      auto bytes = readWholeFile(copies.front());
      ASSERT_TRUE(bytes) << f.name;
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "old") << f.name;
    }
    for (const auto& k : f.kept) EXPECT_TRUE(std::filesystem::exists(transcripts / f.name / k)) << f.name << "/" << k;
  }
  // A key made for the first time sets nothing aside.
  ASSERT_TRUE(writeFileAtomically(data / "history.json", std::string_view("new")));
  EXPECT_EQ(keychain->historyKey(), second);
  EXPECT_TRUE(std::filesystem::exists(data / "history.json"));
}

// Only what the lost key sealed is set aside: a JSON document in a sealed file's place is one of
// the older plain forms its store reads without a key, and stays. What moved is reported, by
// the names the files had, for the user to be told.
TEST(KeychainHelperTest, ALostKeyLeavesPlainDocumentsAndReportsWhatItMoved) {
  test::TempDir dir;
  DorvuLogger log{{dir / "Logs", false}};
  const auto data = dir / "data";
  const auto transcripts = data / "transcripts";
  std::vector<uint8_t> sealed(60);
  for (size_t k = 0; k < sealed.size(); ++k) sealed[k] = static_cast<uint8_t>(k * 37 + 11);
  sealed[0] = '{';  // a sealed file may begin with any byte
  struct Case {
    std::string name;  // under the data folder
    std::string content;
    bool moves;
  };
  const std::vector<Case> cases = {
      {"history.json", std::string(sealed.begin(), sealed.end()), true},
      {"modes.json", R"({"version":1,"modes":[]})", false},
      {"notes.json", " \n[1, 2, {\"a\": null}]\n", false},
      {"projects.json", "\xEF\xBB\xBF{\"projects\":[]}", false},
      {"voices.json", R"({"voices": [)", true},  // cut short: no document
      {"vocabulary-candidates.json", "[]x", true},
      {"transcripts/A/transcript.json", R"({"id":"A"})", false},
      {"transcripts/B/transcript.json", std::string(sealed.begin() + 1, sealed.end()), true},
  };
  auto open = [&] {
    auto k = std::make_unique<KeychainHelper>(std::make_unique<FileSecretStore>(data / "keyring.json"),
                                              data / "keyring-backend", log);
    k->setSealedPaths({{data / "history.json"},
                       {data / "modes.json"},
                       {data / "notes.json"},
                       {data / "projects.json"},
                       {data / "voices.json"},
                       {data / "vocabulary-candidates.json"},
                       {transcripts, "transcript.json"}});
    return k;
  };
  ASSERT_TRUE(open()->historyKey());
  for (const auto& c : cases) {
    ASSERT_TRUE(createPrivateFolder((data / c.name).parent_path()));
    ASSERT_TRUE(writeFileAtomically(data / c.name, std::string_view(c.content)));
  }
  {
    auto kept = open();
    (void)kept->historyKey();
    EXPECT_TRUE(kept->setAsideWithLostKey().empty()) << "nothing moves while the key is there";
  }
  ASSERT_TRUE(std::filesystem::remove(data / "keyring.json"));

  auto keychain = open();
  (void)keychain->historyKey();
  std::vector<std::filesystem::path> moved;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = data / c.name;
    const auto copies = UnreadableFileQuarantine::setAsideCopies(file);
    if (c.moves) {
      moved.push_back(file);
      EXPECT_FALSE(std::filesystem::exists(file));
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(test::fileBytes(copies.front()), std::vector<uint8_t>(c.content.begin(), c.content.end()));
    } else {
      EXPECT_EQ(test::fileBytes(file), std::vector<uint8_t>(c.content.begin(), c.content.end()));
      EXPECT_TRUE(copies.empty());
    }
  }
  auto reported = keychain->setAsideWithLostKey();
  std::sort(reported.begin(), reported.end());
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(reported, moved);
  EXPECT_TRUE(keychain->historyKey()) << "a new key is made";
}

// The first key request of a run can come from a save: a package handed in makes its folder,
// puts its sound there and saves the record. Setting the lost key's files aside must leave that
// folder, its sound and the record just saved in place.
TEST(KeychainHelperTest, ASaveThatAsksFirstForALostKeyKeepsItsFolderAndIsWritten) {
  test::TempDir dir;
  DorvuLogger log{{dir / "Logs", false}};
  const auto data = dir / "data";
  const auto transcripts = data / "transcripts";
  auto open = [&] {
    auto k = std::make_unique<KeychainHelper>(std::make_unique<FileSecretStore>(data / "keyring.json"),
                                              data / "keyring-backend", log);
    k->setSealedPaths({{transcripts, "transcript.json"}});
    return k;
  };
  ASSERT_TRUE(open()->historyKey());
  ASSERT_TRUE(std::filesystem::remove(data / "keyring.json"));

  auto keychain = open();
  ManualQueue main;
  TranscriptStore store({main, transcripts, [&] { return keychain->historyKey(); }, log}, false);
  Transcript t;
  t.title = "Handed in";
  t.audioFile = "audio.m4a";
  ASSERT_TRUE(createPrivateFolder(store.folder(t.id)));
  ASSERT_TRUE(writeFileAtomically(store.folder(t.id) / "audio.m4a", std::string_view("sound")));
  store.save(t);
  store.drained().get();

  EXPECT_TRUE(std::filesystem::exists(store.folder(t.id) / "audio.m4a"));
  auto sealed = readWholeFile(store.folder(t.id) / "transcript.json");
  ASSERT_TRUE(sealed) << "the record is written into the folder made for it";
  auto key = keychain->historyKey();
  ASSERT_TRUE(key);
  auto box = crypto::makeSealedBox(*sealed);
  ASSERT_TRUE(box);
  auto plain = box->open(*key);
  ASSERT_TRUE(plain);
  EXPECT_NE(std::string(plain->begin(), plain->end()).find("Handed in"), std::string::npos);
  std::future<std::vector<std::string>> waiting = store.unsavedTitles();
  EXPECT_TRUE(waiting.get().empty());
}

TEST(KeychainHelperTest, VendorKeySaveLookupAndDelete) {
  Fixture f;
  using Kind = KeychainHelper::APIKeyLookup::Kind;
  EXPECT_EQ(f->lookupAnthropicAPIKey().kind, Kind::Missing);
  ASSERT_TRUE(f->saveAnthropicAPIKey("sk-first"));
  ASSERT_TRUE(f->saveAnthropicAPIKey("sk-second"));
  EXPECT_EQ(f->lookupAnthropicAPIKey(), (KeychainHelper::APIKeyLookup{Kind::Found, "sk-second"}));
  EXPECT_EQ(f->anthropicAPIKey(), "sk-second");
  f->deleteAnthropicAPIKey();
  EXPECT_EQ(f->lookupAnthropicAPIKey().kind, Kind::Missing);
  EXPECT_FALSE(f->anthropicAPIKey());
  // Bytes that are not UTF-8 are unreadable, and so is a failing keyring.
  ASSERT_TRUE(f.store->write("Dorvu", "anthropic-api-key", {0xff, 0xfe}));
  EXPECT_EQ(f->lookupAnthropicAPIKey().kind, Kind::Unreadable);
  EXPECT_FALSE(f->saveAnthropicAPIKey(std::string("\xc3\x28", 2)));
  f.store->forceReadStatus(Status::Failed);
  EXPECT_EQ(f->lookupAnthropicAPIKey().kind, Kind::Unreadable);
}

// A keyring that stores the old key but refuses the new one keeps the old one.
TEST(KeychainHelperTest, ANewKeyTheKeyringRefusesLeavesTheOldOne) {
  struct Refusing final : SecretStore {
    FakeSecretStore inner;
    std::vector<uint8_t> refused;
    std::string backendName() const override { return inner.backendName(); }
    SecretRead read(const std::string& a, const std::string& b) override { return inner.read(a, b); }
    bool write(const std::string& a, const std::string& b, const std::vector<uint8_t>& d) override {
      return d != refused && inner.write(a, b, d);
    }
    bool remove(const std::string& a, const std::string& b) override { return inner.remove(a, b); }
  };
  test::TempDir dir;
  DorvuLogger log{{dir / "Logs", false}};
  auto owned = std::make_unique<Refusing>();
  Refusing& store = *owned;
  KeychainHelper keychain(std::move(owned), dir / "backend", log);
  using Kind = KeychainHelper::APIKeyLookup::Kind;
  ASSERT_TRUE(keychain.saveKey("elevenlabs-api-key", "sk-old"));
  store.refused = {'s', 'k', '-', 'n', 'e', 'w'};
  EXPECT_FALSE(keychain.saveKey("elevenlabs-api-key", "sk-new"));
  EXPECT_EQ(keychain.lookupKey("elevenlabs-api-key"), (KeychainHelper::APIKeyLookup{Kind::Found, "sk-old"}));
  EXPECT_FALSE(keychain.saveAnthropicAPIKey("sk-new"));
  EXPECT_EQ(keychain.lookupAnthropicAPIKey().kind, Kind::Missing);
}

}  // namespace dorvu
