#pragma once

#include <string>
#include <vector>

namespace dorvu::transcripts {

// The meeting probe's runs of a whole meeting session, for `dorvu --meeting-probe`, from the
// start of a meeting to its transcript after the queue. Both read their options from `args`,
// need `--out DIR` (checked by the caller), keep the application log quiet, and end with
// "final.json" and an empty "done" in the output folder: status 0 when the transcript ends done,
// 1 otherwise or when the run could not go on ("fatal.txt" and standard error say why).
// `--stand-in` hears with the stand-in engine and diariser instead of the speech models;
// `--model` is the model of every language.
//
// `--session`: a new store in DIR/"store" (the folder is emptied first) and one meeting recorded
// through the live capture for `--seconds` (60), with live words, the scheduled `--rebuild-at`,
// `--fake-dead-at` and `--dictation-at` faults (a dictation holds back the live words and the
// queue as a real one does) and an optional `--signal` played as the others' sound. Trace lines
// "<seconds since start, %.1f> <text>" go to "trace.txt"; "live.json" holds the transcript at the
// stop with the live transcriber's counts ("live_windows").
int runSessionProbe(const std::vector<std::string>& args);

// `--recover`: opens the store of an earlier session run in DIR/"store", picks the meeting that a
// crash or a kill left recording (else one left waiting for the queue), writes its state to
// "recover-start.txt", recovers it (its track headers repaired, its length stored, queued) and
// waits for the queue to finish it; "final.json" and "done" follow as for a session run, and a
// meeting found but not brought back ends the run in "fatal.txt".
int runRecoveryProbe(const std::vector<std::string>& args);

}  // namespace dorvu::transcripts
