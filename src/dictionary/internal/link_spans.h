#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace dorvu::dictionary {

// The links ("http://", "https://" or "www." and what follows up to white space) and e-mail
// addresses in `text`, as [start, end) in UTF-16 units, in order and not overlapping: the
// matches, one after another from the front, of
// (?:https?://|www\.)\S+|[\p{L}\p{N}._%+-]+@[\p{L}\p{N}-]+(?:\.[\p{L}\p{N}-]+)+
std::vector<std::pair<int32_t, int32_t>> linkAndAddressSpans(const icu::UnicodeString& text);

}  // namespace dorvu::dictionary
