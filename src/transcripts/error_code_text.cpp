/*
 * Builds short codes from an error's domain and number. errorCodeChain formats one or two errors
 * through errorCodeText, which joins the domain's short name to the code. A domain missing from
 * the table still gets a name, cut from its own last part.
 */
#include "transcripts/error_code_text.h"

#include <cxxabi.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

namespace dorvu::transcripts {

namespace {

// The readable name of a type name as `Error::of` stores it ("dorvu::transcripts::QueueError");
// any other text is returned unchanged.
std::string demangled(std::string_view domain) {
  // __cxa_demangle returns a malloc'ed buffer, hence std::free; a non-zero status means that the
  // text could not be demangled.
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(std::string(domain).c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(domain);
}

std::string shortName(std::string_view rawDomain) {
  static const std::pair<std::string_view, std::string_view> kKnown[] = {
      {"AVFoundationErrorDomain", "AVF"},
      {"NSOSStatusErrorDomain", "OS"},
      {"NSCocoaErrorDomain", "COCOA"},
      {"NSPOSIXErrorDomain", "POSIX"},
      {"NSURLErrorDomain", "NET"},
      {"com.apple.coreaudio.avfaudio", "CA"},
      // The standard library's categories of operating-system errors.
      {"generic", "POSIX"},
      {"system", "POSIX"},
  };
  // Compared with the raw text, before any demangling.
  for (const auto& [domain, name] : kKnown)
    if (rawDomain == domain) return std::string(name);
  // Scoped names count their "::" like dots: the last part names the error.
  std::string domain = demangled(rawDomain);
  for (size_t at = domain.find("::"); at != std::string::npos; at = domain.find("::")) domain.replace(at, 2, ".");
  std::vector<std::string> parts;
  std::string part;
  // The added dot closes the last part; empty parts are dropped.
  for (char c : domain + ".") {
    if (c != '.') {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(part);
      part.clear();
    }
  }
  // "dorvu.transcripts.QueueError" is cut to "QueueErr" and becomes "QUEUEERR"; a domain without
  // any part gives "ERR".
  std::string last = parts.empty() ? "ERR" : parts.back().substr(0, 8);
  for (char& c : last) c = char(std::toupper(static_cast<unsigned char>(c)));
  return last;
}

}  // namespace

std::optional<std::string> fourCharCodeText(std::int64_t code) {
  if (code < 0 || code > 0xFFFFFFFFLL) return std::nullopt;
  std::string out;
  bool allBlank = true;
  // Highest byte first: 0x666D743F gives "fmt?". A small code such as 2 fails at once on its zero
  // top byte and so stays decimal.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
    if (byte < 32 || byte > 126) return std::nullopt;
    allBlank = allBlank && byte == ' ';
    out += char(byte);
  }
  if (allBlank) return std::nullopt;
  return out;
}

std::string errorCodeText(std::string_view domain, std::int64_t code) {
  std::string out = shortName(domain);
  // Zero and negative codes go straight to decimal and keep their sign, as in "NET-1009".
  if (code > 0)
    if (auto four = fourCharCodeText(code)) return out + ":" + *four;
  return out + std::to_string(code);
}

std::string errorCodeChain(const Error& error, const std::optional<Error>& underlying) {
  std::string out = errorCodeText(error.domain, error.code);
  if (underlying) out += "/" + errorCodeText(underlying->domain, underlying->code);
  return out;
}

}  // namespace dorvu::transcripts
