#pragma once

#include <string>
#include <vector>

namespace dorvu::transcripts {

// `dorvu --meeting-probe --out DIR --from-files YOU OTHERS`: a whole meeting fed from two
// 16 kHz mono track files (faster than real time, `--speed`, 4) through the meeting session with
// live words, then the transcription queue with speakers and remembered voices. Leaves
// "live.json" (right after the stop), "final.json" (after the queue), the store, "voices.json"
// and "done" in DIR, which is emptied first. Options: `--model`, `--language`, `--spell` (terms
// joined by ","), `--voices` FILE (remembered voices carried between runs), `--name-voices`
// (names for the transcript's voices in order; an empty name skips one), `--file-as`
// "TITLE|PROJECT" (the meeting's title and a new project it is filed into, in DIR/projects.json)
// and `--every-folder` FOLDER (a Markdown copy of every transcript there, listed in "final.json"
// as "exported"). Exit status 0 when the
// transcript ends done, 1 otherwise or when the run cannot go on ("fatal.txt").
int runMeetingFileProbe(const std::vector<std::string>& args);

}  // namespace dorvu::transcripts
