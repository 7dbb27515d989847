#include <libsecret/secret.h>

#include <cstdlib>

#include "platform/internal/cancel_after.h"
#include "platform/secrets/secret_store.h"

namespace dorvu {
namespace {

// Our items: a service and an account under the schema's name.
SecretSchema schemaMatching(SecretSchemaFlags flags) {
  return {"app.dorvu.Secret",
          flags,
          {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
          0,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr};
}

const SecretSchema* schema() {
  static const SecretSchema s = schemaMatching(SECRET_SCHEMA_NONE);
  return &s;
}

// The same items, matched by service and account alone: a locked GNOME keyring keeps the schema's
// name out of its searchable attributes, so a lookup that names it finds nothing there.
const SecretSchema* unnamedSchema() {
  static const SecretSchema s = schemaMatching(SECRET_SCHEMA_DONT_MATCH_NAME);
  return &s;
}

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
};

// The keyring stores text; secrets are binary, so they travel as lower-case hex.
std::string hex(const std::vector<uint8_t>& data) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : data) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::optional<std::vector<uint8_t>> unhex(const char* s) {
  std::string t(s);
  if (t.size() % 2) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < t.size(); i += 2) {
    char* end = nullptr;
    std::string byte = t.substr(i, 2);
    long v = std::strtol(byte.c_str(), &end, 16);
    if (end != byte.c_str() + 2) return std::nullopt;
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

SecretRead fromError(const GError* e) {
  SecretRead r;
  r.code = e->code;
  r.detail = e->message ? e->message : "";
  if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED) r.status = SecretRead::Status::Denied;
  else if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) r.status = SecretRead::Status::Locked;
  else r.status = SecretRead::Status::Failed;
  return r;
}

}  // namespace

SecretServiceStore::Reach SecretServiceStore::reach(std::chrono::milliseconds within) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') return {Reach::Kind::Absent, nullptr, "no session bus"};
  // libsecret waits 25 s for each of its calls: a keyring that is stopped or hangs is given up
  // on at `within` instead.
  GCancellable* cancel = g_cancellable_new();
  ErrorHolder err;
  SecretService* service = nullptr;
  {
    platform::CancelAfter bound(cancel, within);
    service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &err.error);
  }
  const bool gaveUp = g_cancellable_is_cancelled(cancel);
  g_object_unref(cancel);
  if (service != nullptr) {
    g_object_unref(service);
    return {Reach::Kind::Answered, std::unique_ptr<SecretServiceStore>(new SecretServiceStore()), {}};
  }
  const std::string why = err.error && err.error->message ? err.error->message : "no reason given";
  if (gaveUp || (err.error && g_error_matches(err.error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)))
    return {Reach::Kind::NoAnswer, nullptr,
            "the Secret Service did not answer within " + std::to_string(within.count()) + " ms"};
  return {Reach::Kind::Absent, nullptr, why};
}

SecretRead SecretServiceStore::read(const std::string& service, const std::string& account) {
  ErrorHolder err;
  gchar* text = secret_password_lookup_sync(schema(), nullptr, &err.error, "service", service.c_str(), "account",
                                            account.c_str(), nullptr);
  if (err.error) return fromError(err.error);
  // Not found by name may be a locked keyring: read as missing, the item would be replaced and
  // every file sealed with it lost. This lookup finds it there and asks for the unlock.
  if (text == nullptr)
    text = secret_password_lookup_sync(unnamedSchema(), nullptr, &err.error, "service", service.c_str(), "account",
                                       account.c_str(), nullptr);
  if (err.error) return fromError(err.error);
  if (text == nullptr) {
    // An unlock refused or not answered leaves the item there, locked: not a missing key.
    GList* found = secret_password_search_sync(unnamedSchema(), SECRET_SEARCH_ALL, nullptr, &err.error, "service",
                                               service.c_str(), "account", account.c_str(), nullptr);
    const bool exists = found != nullptr;
    g_list_free_full(found, g_object_unref);
    if (err.error) return fromError(err.error);
    if (exists) return {SecretRead::Status::Locked, {}, 0, "the keyring holding the item is locked"};
    return {SecretRead::Status::NotFound};
  }
  auto data = unhex(text);
  secret_password_free(text);
  if (!data) return {SecretRead::Status::Failed, {}, 0, "keyring item is not hex text"};
  return {SecretRead::Status::Found, std::move(*data)};
}

bool SecretServiceStore::write(const std::string& service, const std::string& account,
                               const std::vector<uint8_t>& data) {
  ErrorHolder err;
  std::string label = "Dorvu: " + account;
  std::string value = hex(data);
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                           &err.error, "service", service.c_str(), "account", account.c_str(), nullptr);
  return ok && err.error == nullptr;
}

bool SecretServiceStore::remove(const std::string& service, const std::string& account) {
  ErrorHolder err;
  // False without an error only says there was nothing to remove.
  secret_password_clear_sync(schema(), nullptr, &err.error, "service", service.c_str(), "account", account.c_str(),
                             nullptr);
  return err.error == nullptr;
}

}  // namespace dorvu
