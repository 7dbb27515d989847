/*
 * Feeds samples to a live transcriber and ends it once, by either cancelling it or collecting its
 * final result; `m_ended` records that one of the two has happened.
 */
#include <utility>

#include "dictation/dictation_services.h"

namespace dorvu::dictation {

TranscriberLiveWords::TranscriberLiveWords(std::shared_ptr<engines::LiveTranscriber> transcriber,
                                           engines::DecodeSignature signature)
    : m_transcriber(std::move(transcriber)), m_signature(std::move(signature)) {}

TranscriberLiveWords::~TranscriberLiveWords() { stop(); }

void TranscriberLiveWords::append(const std::vector<float>& samples) { m_transcriber->append(samples); }

void TranscriberLiveWords::stop() {
  // The exchange sets the flag and returns its old value, so the destructor's stop() does not
  // cancel a transcriber already finished.
  if (std::exchange(m_ended, true)) return;
  m_transcriber->cancel();
}

std::optional<LiveFinal> TranscriberLiveWords::finish() {
  if (std::exchange(m_ended, true)) return std::nullopt;
  return LiveFinal{m_transcriber->finish(), m_signature};
}

}  // namespace dorvu::dictation
