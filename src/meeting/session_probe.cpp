#include "meeting/session_probe.h"

#include <fstream>
#include <iostream>

#include "meeting/probe_keys.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/secrets/secret_store.h"

namespace dorvu::meeting {

namespace fs = std::filesystem;

namespace {

int fatal(const fs::path& out, const std::string& text) {
  std::error_code ec;
  fs::create_directories(out, ec);
  (void)writeFileAtomically(out / "fatal.txt", text);
  std::cerr << text << '\n';
  // No "done": that file marks a run that reached its end.
  return 1;
}

// The keyring the application itself uses: the recorded backend when it is the key file, else
// the system's keyring with the key file as its fallback.
std::unique_ptr<SecretStore> applicationKeyring() {
  const fs::path data = paths::dataFolder();
  auto recorded = readWholeFile(data / "keyring-backend", 256);
  if (recorded && std::string(recorded->begin(), recorded->end()) == "file")
    return std::make_unique<FileSecretStore>(data / "keyring.json");
  return openSystemSecretStore(data);
}

Result<ProbeKeys> probeKeys() {
  auto keyring = applicationKeyring();
  auto store = probeKey(*keyring, kProbeStoreKeyAccount);
  if (!store) return fail(store.error());
  auto voices = probeKey(*keyring, kProbeVoicesKeyAccount);
  if (!voices) return fail(voices.error());
  return ProbeKeys{*store, *voices};
}

}  // namespace

int probeFatal(const fs::path& out, const std::string& text) { return fatal(out, text); }
Result<ProbeKeys> readProbeKeys() { return probeKeys(); }

}  // namespace dorvu::meeting
