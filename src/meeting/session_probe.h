#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/aes_gcm.h"
#include "platform/result.h"

namespace dorvu::meeting {

class VoiceProfiles;

// The fixed keys of every probe run, from the keyring (made on first use).
struct ProbeKeys {
  crypto::SymmetricKey store, voices;
};
Result<ProbeKeys> readProbeKeys();
// Ends a run that could not go on: writes "fatal.txt" (and "done"), says it on standard error,
// and answers the exit status 1.
int probeFatal(const std::filesystem::path& out, const std::string& text);

// The meeting probe's runs of a whole meeting session, for `dorvu --meeting-probe`. Both read
// their options from `args`, need `--out DIR` (checked by the caller), keep the application log
// quiet, end by creating an empty "done" in the output folder and return the exit status.
//
// `--session`: a new store in DIR/"store" (the folder is emptied first) and one meeting recorded
// through the live capture for `--seconds` (60), with the scheduled `--rebuild-at`,
// `--fake-dead-at` and `--dictation-at` faults and an optional `--signal` played as the others'
// sound. Trace lines "<seconds since start, %.1f> <text>" go to "trace.txt". Status 0 when the
// meeting was recorded and stopped; 1 when it could not start ("fatal.txt" says why, and so does
// standard error).
int runSessionProbe(const std::vector<std::string>& args);

// `--recover`: opens the store of an earlier session run in DIR/"store" and recovers the meeting
// that a crash or a kill left recording: repairs its track headers, stores its length and queues
// it. One JSON line per recovered meeting and a final "finish" line go to "recovery.jsonl".
// Status 0 when a meeting was recovered; 1 when there was none or the keys or the store could
// not be opened ("fatal.txt" and standard error say why).
int runRecoveryProbe(const std::vector<std::string>& args);

// The probe's voices store of the running session or recovery run, for the probe's reporting.
std::shared_ptr<VoiceProfiles> probeVoiceProfiles();

}  // namespace dorvu::meeting
