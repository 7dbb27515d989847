#include "platform/secrets/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/atomic_file.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

// The same contract for every backend.
void exerciseBackend(SecretStore& store) {
  const std::vector<uint8_t> key(32, 0xAB), other{0, 1, 2, 255};
  store.remove("Dorvu-test", "acct");
  EXPECT_EQ(store.read("Dorvu-test", "acct").status, SecretRead::Status::NotFound);
  ASSERT_TRUE(store.write("Dorvu-test", "acct", key));
  auto r = store.read("Dorvu-test", "acct");
  EXPECT_EQ(r.status, SecretRead::Status::Found);
  EXPECT_EQ(r.data, key);
  ASSERT_TRUE(store.write("Dorvu-test", "acct", other));
  EXPECT_EQ(store.read("Dorvu-test", "acct").data, other);
  ASSERT_TRUE(store.write("Dorvu-test", "second", key));
  store.remove("Dorvu-test", "acct");
  EXPECT_EQ(store.read("Dorvu-test", "acct").status, SecretRead::Status::NotFound);
  EXPECT_EQ(store.read("Dorvu-test", "second").data, key);
  store.remove("Dorvu-test", "second");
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

// Runs where the test script started a private session bus with a keyring daemon.
TEST(SecretServiceStoreTest, RoundTripThroughTheKeyringDaemon) {
  if (std::getenv("DORVU_KEYRING_TESTS") == nullptr) GTEST_SKIP() << "no keyring daemon in this environment";
  auto store = SecretServiceStore::connect();
  ASSERT_NE(store, nullptr) << "the keyring daemon did not answer";
  EXPECT_EQ(store->backendName(), "secret-service");
  exerciseBackend(*store);
}

}  // namespace dorvu
