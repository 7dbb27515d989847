#pragma once

#include <map>
#include <string>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::diarizer {

struct DERSpeakerSegment {
  std::string speaker;
  double start = 0;
  double end = 0;
  bool operator==(const DERSpeakerSegment&) const = default;
};

struct DERResult {
  double der = 0;
  double confusion = 0;
  double falseAlarm = 0;
  double miss = 0;
  double totalRefSpeech = 0;
  std::map<std::string, std::string> mapping;  // hypothesis label → reference label
};

enum class DERError { InvalidArgument };

// Frame-based diarisation error rate: hypothesis speakers mapped one to one to reference
// speakers by largest frame overlap, errors counted outside a collar centred on every
// reference boundary. A non-positive frame step or a negative collar is refused.
namespace DiarizationDER {
Result<DERResult> compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                          double frameStep, double collar);
}

}  // namespace sonvexa::diarizer
