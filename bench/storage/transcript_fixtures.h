#pragma once

#include <vector>

#include "storage/transcript.h"

namespace dorvu::bench {

// A meeting of `minutes` minutes at 150 words a minute, in paragraphs of about 40 timed words,
// drawn from a vocabulary of made-up Swedish-looking words (with å, ä, ö) and a few English
// ones, so that common terms hit many paragraphs and rare ones few.
Transcript makeMeeting(unsigned seed, int minutes, bool withWordTimes);
std::vector<Transcript> makeMeetings(int count, int minutes, bool withWordTimes);

}  // namespace dorvu::bench
