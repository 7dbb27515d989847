#pragma once
// Points the model layer at a fake hub for the length of a scope: REGISTRY_URL names the hub,
// the registry forgets what it read before, and the offline switch is off. All of it is put
// back afterwards, so tests that download do not leak into each other.
#include <cstdlib>
#include <optional>
#include <string>

#include "fake_hub.h"
#include "speech/models/internal/registry_state.h"
#include "speech/models/model_hub.h"

namespace sonvexa::models::test {

class FakeHubRegistry {
 public:
  explicit FakeHubRegistry(const FakeHub& hub) {
    if (const char* old = std::getenv("REGISTRY_URL")) m_old = old;
    ::setenv("REGISTRY_URL", hub.baseURL().c_str(), 1);
    internal::resetRegistryForTesting();
    ModelHub::setOfflineMode(false);
  }
  ~FakeHubRegistry() {
    if (m_old) ::setenv("REGISTRY_URL", m_old->c_str(), 1);
    else ::unsetenv("REGISTRY_URL");
    internal::resetRegistryForTesting();
    ModelHub::setOfflineMode(false);
  }
  FakeHubRegistry(const FakeHubRegistry&) = delete;
  FakeHubRegistry& operator=(const FakeHubRegistry&) = delete;

 private:
  std::optional<std::string> m_old;
};

}  // namespace sonvexa::models::test
