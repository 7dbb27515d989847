#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dorvu::transcripts {

// Short, stable texts such as "POSIX2" or "AUDIOFIL3" that name an error's domain and code and
// nothing of its message, so that support can read a failure without seeing the file.

// One domain and code: the domain's short name, then ":" and four characters when the code
// spells them, else the code in decimal. Our own error enums (their type names, as `Error`
// carries them) and the standard library's error categories have short names too.
std::string errorCodeText(std::string_view domain, std::int64_t code);
// The code of an error and, when there is one, of the error beneath it, joined by "/".
std::string errorCodeChain(const Error& error, const std::optional<Error>& underlying = std::nullopt);
// Four printable ASCII characters, not all blanks, from a 32-bit code; nothing otherwise.
std::optional<std::string> fourCharCodeText(std::int64_t code);

}  // namespace dorvu::transcripts
