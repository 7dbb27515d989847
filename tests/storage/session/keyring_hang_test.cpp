// A Secret Service that takes its name on the session bus and then answers nothing, as a keyring
// daemon that hangs at the desktop's start: opening the keyring asks it nothing, the store key is
// asked for on the keyring's own thread and given up on, no key is made in its place and none is
// moved to the key file, and the log says why. Alone in its program: the session bus it points
// libsecret at is its own.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/secrets/secret_store.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "support/bus_service.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

// Owns org.freedesktop.secrets and takes every call without ever answering it.
class HangingSecretService {
 public:
  explicit HangingSecretService(const std::string& address)
      : m_service(address, kXml, "/org/freedesktop/secrets", kVtable, this, "org.freedesktop.secrets") {}
  ~HangingSecretService() {
    m_service.thread().run([&] {
      for (GDBusMethodInvocation* call : m_held)
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "test over");
    });
    m_service.stop();
  }
  bool owned() const { return m_service.owned(); }
  int calls() const { return m_calls; }

 private:
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<HangingSecretService*>(data);
    ++self->m_calls;
    self->m_held.push_back(invocation);  // never answered
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                            gpointer) {
    return g_variant_new_objv(nullptr, 0);
  }

  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Secret.Service'>"
      "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
      "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
      "<method name='SearchItems'><arg type='a{ss}' direction='in'/><arg type='ao' direction='out'/>"
      "<arg type='ao' direction='out'/></method>"
      "<property name='Collections' type='ao' access='read'/></interface></node>";
  static const GDBusInterfaceVTable kVtable;

  std::atomic<int> m_calls{0};
  std::vector<GDBusMethodInvocation*> m_held;  // bus thread only
  test::BusService m_service;                  // last: calls may come as soon as it is made
};

inline const GDBusInterfaceVTable HangingSecretService::kVtable = {
    &HangingSecretService::call, &HangingSecretService::property, nullptr, {}};

TEST(KeyringThatHangs, NoKeyIsMadeNoneMovesToTheFileAndTheLogSaysWhy) {
  test::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address.empty()) << "dbus-daemon is needed";
  HangingSecretService keyring(bus.address);
  ASSERT_TRUE(keyring.owned());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  test::TempDir dir;
  DorvuLogger log{{dir / "Logs", false}};

  auto store = openSystemSecretStore(dir.path());
  EXPECT_EQ(keyring.calls(), 0) << "opening the keyring asked the Secret Service on the caller's thread";
  KeychainHelper keychain(std::move(store), dir / "keyring-backend", log);
  // Longer than the Secret Service is waited for: the ask has ended when this returns.
  keychain.setAskLimit(std::chrono::seconds(60));
  EXPECT_FALSE(keychain.historyKey());
  EXPECT_GE(keyring.calls(), 1) << "the keyring was never asked";
  EXPECT_FALSE(keychain.historyKeyUnavailable()) << "it has not said the key cannot be had";
  EXPECT_TRUE(keychain.historyKeyPending()) << "it is asked again";
  EXPECT_EQ(keychain.backend().backendName(), "secret-service");
  EXPECT_FALSE(std::filesystem::exists(dir / "keyring.json")) << "the key went to the key file";
  EXPECT_FALSE(std::filesystem::exists(dir / "keyring-backend")) << "another keyring was recorded";
  log.waitIdle();
  const auto text = readWholeFile(dir / "Logs" / "dorvu.log");
  ASSERT_TRUE(text);
  EXPECT_NE(std::string(text->begin(), text->end())
                .find("ERROR KeychainHelper: the keyring did not answer (the Secret Service did not answer within "
                      "5000 ms)"),
            std::string::npos)
      << std::string(text->begin(), text->end());
}

}  // namespace
}  // namespace dorvu
