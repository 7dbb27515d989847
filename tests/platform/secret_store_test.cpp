#include "platform/secrets/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "platform/atomic_file.h"
#include "platform/secrets/fake_secret_store.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

// The same contract for every backend.
void exerciseBackend(SecretStore& store) {
  const std::vector<uint8_t> key(32, 0xAB), other{0, 1, 2, 255};
  EXPECT_TRUE(store.remove("Dorvu-test", "acct")) << "nothing there to remove is no failure";
  EXPECT_EQ(store.read("Dorvu-test", "acct").status, SecretRead::Status::NotFound);
  ASSERT_TRUE(store.write("Dorvu-test", "acct", key));
  auto r = store.read("Dorvu-test", "acct");
  EXPECT_EQ(r.status, SecretRead::Status::Found);
  EXPECT_EQ(r.data, key);
  ASSERT_TRUE(store.write("Dorvu-test", "acct", other));
  EXPECT_EQ(store.read("Dorvu-test", "acct").data, other);
  ASSERT_TRUE(store.write("Dorvu-test", "second", key));
  EXPECT_TRUE(store.remove("Dorvu-test", "acct"));
  EXPECT_EQ(store.read("Dorvu-test", "acct").status, SecretRead::Status::NotFound);
  EXPECT_EQ(store.read("Dorvu-test", "second").data, key);
  EXPECT_TRUE(store.remove("Dorvu-test", "second"));
}

}  // namespace

TEST(FileSecretStoreTest, KeepsSecretsInAFileOnlyTheUserCanRead) {
  test::TempDir dir;
  FileSecretStore store(dir / "data" / "keyring.json");
  exerciseBackend(store);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "data" / "keyring.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(store.backendName(), "file");
}

TEST(FileSecretStoreTest, DamagedFileIsReportedAndNeverOverwritten) {
  test::TempDir dir;
  auto file = dir / "keyring.json";
  ASSERT_TRUE(writeFileAtomically(file, std::string_view("garbage")));
  FileSecretStore store(file);
  EXPECT_EQ(store.read("Dorvu", "k").status, SecretRead::Status::Failed);
  EXPECT_FALSE(store.write("Dorvu", "k", {1, 2, 3}));
  EXPECT_FALSE(store.remove("Dorvu", "k")) << "a file that cannot be read may still hold the item";
  auto bytes = readWholeFile(file);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "garbage");
}

TEST(SecretStoreChoiceTest, WithoutASessionBusTheFileBackendIsUsed) {
  test::TempDir dir;
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string keep = saved ? saved : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  auto store = openSystemSecretStore(dir.path());
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->backendName(), "file");
}

// The Secret Service is looked for at each use until it answers, and an item is looked for in the
// key file when the Secret Service lacks it: a keyring that starts after the program serves it
// from then on, and a key that a run without one kept in the file is still found.
TEST(SecretStoreChoiceTest, ALateSecretServiceIsTakenUpAndTheKeyFileIsStillRead) {
  const std::vector<uint8_t> inService(32, 1), inFile(32, 2);
  struct Case {
    const char* name;
    bool serviceHolds;  // the item is in the Secret Service
    bool fileHolds;     // the item is in the key file
    std::vector<uint8_t> found;
    std::string backend;
  };
  const Case cases[] = {
      {"kept by the Secret Service", true, false, inService, "secret-service"},
      {"kept in the key file", false, true, inFile, "file"},
      {"kept by neither", false, false, {}, "secret-service"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    if (c.fileHolds) {
      ASSERT_TRUE(FileSecretStore(dir / "keyring.json").write("Dorvu", "key", inFile));
    }
    auto service = std::make_unique<FakeSecretStore>("secret-service");
    FakeSecretStore* keyring = service.get();
    if (c.serviceHolds) {
      ASSERT_TRUE(keyring->write("Dorvu", "key", inService));
    }
    bool started = false;
    SystemSecretStore store(dir / "keyring.json", [&]() -> SecretServiceStore::Reach {
      if (!started) return {SecretServiceStore::Reach::Kind::Absent, nullptr, "nothing owns its name"};
      return {SecretServiceStore::Reach::Kind::Answered, std::move(service), {}};
    });

    // Before the Secret Service starts: the key file alone.
    const auto before = store.read("Dorvu", "key");
    EXPECT_EQ(before.status, c.fileHolds ? SecretRead::Status::Found : SecretRead::Status::NotFound);
    EXPECT_EQ(store.backendName(), "file");

    started = true;
    const auto after = store.read("Dorvu", "key");
    EXPECT_EQ(after.status, c.found.empty() ? SecretRead::Status::NotFound : SecretRead::Status::Found);
    EXPECT_EQ(after.data, c.found);
    EXPECT_EQ(store.backendName(), c.backend);
    EXPECT_EQ(keyring->reads(), 1) << "the Secret Service is asked once it answers";

    // A new value goes where the item is read from; a new item to the Secret Service.
    const std::vector<uint8_t> changed(32, 3);
    ASSERT_TRUE(store.write("Dorvu", "key", changed));
    EXPECT_EQ(store.read("Dorvu", "key").data, changed);
    EXPECT_EQ(keyring->item("Dorvu", "key").has_value(), !c.fileHolds) << "written to the Secret Service";
  }
}

// The store key made while no Secret Service answered is in the key file, and the keyring-backend
// record names the file, so the next start reads the file alone. A key the user saves once the
// Secret Service answers later in that run must go there too, or it is gone at the next start; a
// copy the Secret Service held from before goes, so that no read finds the old one first.
TEST(SecretStoreChoiceTest, AnItemSavedAfterALateSecretServiceGoesToTheKeyFileItsRunStarted) {
  const std::vector<uint8_t> storeKey(32, 1), older{9, 9}, saved{4, 5, 6};
  for (const bool serviceHadOne : {false, true}) {
    SCOPED_TRACE(serviceHadOne ? "the Secret Service held an older copy" : "a new item");
    test::TempDir dir;
    auto service = std::make_unique<FakeSecretStore>("secret-service");
    FakeSecretStore* keyring = service.get();
    if (serviceHadOne) {
      ASSERT_TRUE(keyring->write("Dorvu", "vendor", older));
    }
    bool started = false;
    SystemSecretStore store(dir / "keyring.json", [&]() -> SecretServiceStore::Reach {
      if (!started) return {SecretServiceStore::Reach::Kind::Absent, nullptr, "nothing owns its name"};
      return {SecretServiceStore::Reach::Kind::Answered, std::move(service), {}};
    });
    ASSERT_TRUE(store.write("Dorvu", "store", storeKey));
    started = true;
    ASSERT_TRUE(store.write("Dorvu", "vendor", saved));
    EXPECT_EQ(store.backendName(), "file");
    EXPECT_EQ(store.read("Dorvu", "vendor").data, saved);
    EXPECT_FALSE(keyring->item("Dorvu", "vendor").has_value());
    // The next start, with the record naming the file.
    FileSecretStore next(dir / "keyring.json");
    EXPECT_EQ(next.read("Dorvu", "store").data, storeKey);
    EXPECT_EQ(next.read("Dorvu", "vendor").data, saved);
  }
}

// Runs where the test script started a private session bus with a keyring daemon.
TEST(SecretServiceStoreTest, RoundTripThroughTheKeyringDaemon) {
  if (std::getenv("DORVU_KEYRING_TESTS") == nullptr) GTEST_SKIP() << "no keyring daemon in this environment";
  // Asked as the program asks, with its wait.
  SecretServiceStore::Reach reached = SecretServiceStore::reach(SystemSecretStore::kAnswerWithin);
  ASSERT_EQ(reached.kind, SecretServiceStore::Reach::Kind::Answered) << reached.detail;
  auto& store = reached.store;
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->backendName(), "secret-service");
  exerciseBackend(*store);
}

}  // namespace dorvu
