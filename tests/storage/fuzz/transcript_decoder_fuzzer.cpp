// The stored transcript, read both ways: whole, and with the word lists left as bytes until
// they are first touched (then every list is touched, as a view of the transcript would).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "storage/transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  dorvu::ReadLosses losses;
  if (auto t = dorvu::decodeTranscript(text, &losses)) (void)dorvu::encodeTranscript(*t);
  auto owner = std::make_shared<std::string>(text);
  if (auto t = dorvu::decodeTranscriptLeavingWords(owner, *owner, &losses)) {
    for (const auto& p : t->paragraphs)
      if (p.words) (void)p.words->size();
    (void)dorvu::encodeTranscript(*t);
  }
  return 0;
}
