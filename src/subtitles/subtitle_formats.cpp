/*
 * Writes cues as SRT and WebVTT text, and reads the user's own .srt files back into cues. Reading
 * goes from read() through decode(), which turns the bytes into UTF-8, to parse(), which yields
 * cues and their numbers in matching order. check() is a separate step that holds those cues
 * against each other's rules and the film's length. Problems travel as an SRTProblem packed into
 * an Error, and SRTProblem::of() unpacks them again.
 */
#include "subtitles/subtitle_formats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "storage/transcript_exporter.h"

namespace dorvu::subtitles {

namespace fs = std::filesystem;

namespace {

// A known name wins over the general "Others" and "You". No value means the cue is written without
// a speaker.
std::optional<std::string> speakerName(const SubtitleBuilder::Cue& cue) {
  if (cue.who) return cue.who;
  if (cue.speaker == TranscriptSpeaker::Others) return std::string("Others");
  if (cue.speaker == TranscriptSpeaker::You) return std::string("You");
  return std::nullopt;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Accepts an optional sign and then digits only. value is written only on success, so a caller's
// default survives a refusal.
bool isInteger(std::string_view s, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  // Refuses the empty string and a sign with nothing after it.
  if (i >= s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    // A number past the range of cue numbers is still a number; it saturates.
    if (v < INT64_MAX / 10) v = v * 10 + (s[i] - '0');
  }
  value = negative ? -v : v;
  return true;
}

// A non-negative decimal number: digits with an optional fraction, at least one digit.
std::optional<double> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool digit = false, dot = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      return std::nullopt;
    }
  }
  // A lone point has passed the loop but holds no number.
  if (!digit) return std::nullopt;
  // from_chars, not strtod: the C locale is the user's (Qt sets it), and with a decimal comma
  // strtod would stop at the point and drop the milliseconds of every cue.
  double value = 0;
  if (std::from_chars(s.data(), s.data() + s.size(), value).ec != std::errc()) return std::nullopt;
  return value;
}

// Windows-1252's bytes 0x80 to 0x9F; 0 marks the five that have no character.
constexpr char32_t kWindows1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                       0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t before = i;
    const char32_t cp = unicode::decode(s, i);
    // A real U+FFFD takes three bytes; one byte consumed means a malformed sequence.
    if (cp == 0xFFFD && i - before == 1) return false;
  }
  return true;
}

// The caller must have seen a byte order mark, since the first two bytes are read unchecked. Gives
// no value for a broken surrogate pair or an odd number of bytes.
std::optional<std::string> fromUtf16(std::string_view bytes) {
  const bool little = static_cast<unsigned char>(bytes[0]) == 0xFF;
  std::u32string out;
  // Starts behind the byte order mark, so it doesn't become part of the text.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    auto unit = [&](size_t at) -> char16_t {
      const auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
      return static_cast<char16_t>(little ? (b << 8) | a : (a << 8) | b);
    };
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate needs two more bytes for its other half; at the end of the input there
      // are none.
      if (i + 3 >= bytes.size()) return std::nullopt;
      const char16_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
      // Steps over the low half; the loop's own step covers the high one.
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      out.push_back(u);
    }
  }
  if (bytes.size() % 2) return std::nullopt;
  return unicode::fromUtf32(out);
}

}  // namespace

std::string SubtitleText::timeText(double seconds, std::string_view separator) {
  // Written as a negated comparison so that NaN becomes 0 as well as negative times.
  if (!(seconds > 0)) seconds = 0;
  // Rounded to milliseconds once, before the split, so a carry reaches every field: 59.9996
  // becomes 60000 ms and prints as 00:01:00, not as 60 seconds. 3661.5 gives 1 hour, 1 minute, 1
  // second and 500 ms.
  const auto ms = static_cast<int64_t>(std::round(seconds * 1000));
  const int64_t hours = ms / 3600000;
  const int64_t minutes = ms / 60000 - hours * 60;
  const int64_t secs = ms / 1000 - (ms / 60000) * 60;
  char buffer[64];
  // The separator is printed with its length because a string_view need not end in a null
  // character.
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld%.*s%03lld", static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(secs), static_cast<int>(separator.size()),
                separator.data(), static_cast<long long>(ms % 1000));
  return buffer;
}

// index counts from 0, while the number written counts from 1. The speaker's name goes in front of
// the first line only, and a cue without lines gets none.
std::string SubtitleText::srtBlock(size_t index, const SubtitleBuilder::Cue& cue) {
  std::vector<std::string> lines = cue.lines;
  if (auto name = speakerName(cue); name && !lines.empty()) lines[0] = *name + ": " + lines[0];
  return std::to_string(index + 1) + "\n" + timeText(cue.start, ",") + " --> " + timeText(cue.end, ",") + "\n" +
         joinLines(lines) + "\n";
}

std::string SubtitleText::srt(const std::vector<SubtitleBuilder::Cue>& cues) {
  std::string out;
  for (size_t i = 0; i < cues.size(); ++i) {
    // Each block ends its own last line, so this one newline makes the blank line between blocks,
    // and none follows the last.
    if (i) out += '\n';
    out += srtBlock(i, cues[i]);
  }
  return out;
}

// Differs from SRT in three ways: the header, a point before the milliseconds, and the speaker in
// a voice tag instead of plain text. Cues carry no numbers.
std::string SubtitleText::vtt(const std::vector<SubtitleBuilder::Cue>& cues) {
  std::string out = "WEBVTT\n\n";
  for (size_t i = 0; i < cues.size(); ++i) {
    if (i) out += '\n';
    const auto& cue = cues[i];
    std::string text = joinLines(cue.lines);
    if (auto name = speakerName(cue)) text = "<v " + *name + ">" + text;
    out += timeText(cue.start, ".") + " --> " + timeText(cue.end, ".") + "\n" + text + "\n";
  }
  return out;
}

std::string SRTProblem::message() const {
  switch (kind) {
    case Kind::Unreadable:
      return i18nc("Own subtitles file problem",
                   "This doesn't read as an .srt file: line %1 should be a subtitle's number or its time, like "
                   "00:00:01,000 --> 00:00:03,000.",
                   line);
    case Kind::EndsBeforeItStarts:
      return i18nc("Own subtitles file problem", "Subtitle %1 ends before it starts. Check its times in the file.",
                   number);
    case Kind::AfterFilm:
      return i18nc("Own subtitles file problem",
                   "Subtitle %1 is at %2, after the film ends at %3. Check that the file belongs to this film.", number,
                   TranscriptExporter::clock(at), TranscriptExporter::clock(film));
    case Kind::Empty: return i18nc("Own subtitles file problem", "There are no subtitles in this file.");
    case Kind::NotUTF8:
      return i18nc("Own subtitles file problem",
                   "This doesn't read as an .srt file. Save the file as UTF-8 and choose it again.");
    case Kind::TooLarge:
      return i18nc("Own subtitles file problem",
                   "This file is over 5 MB, far more than subtitles for a film. Check that it is the .srt file.");
  }
  return {};
}

Error SRTProblem::error() const {
  // The payload travels in the detail, so that a caller can tell the exact problem again.
  char detail[160];
  // Seventeen significant digits let a double come back unchanged. The field order must match the
  // sscanf in of().
  std::snprintf(detail, sizeof detail, "srt %d %lld %lld %.17g %.17g", static_cast<int>(kind),
                static_cast<long long>(line), static_cast<long long>(number), at, film);
  return Error::of(kind, message(), detail);
}

// Gives no value for an error of another domain or when the five fields can't all be read, so a
// caller can try it on any error.
std::optional<SRTProblem> SRTProblem::of(const Error& error) {
  if (error.domain != typeid(Kind).name()) return std::nullopt;
  SRTProblem p;
  int kind = 0;
  long long line = 0, number = 0;
  if (std::sscanf(error.detail.c_str(), "srt %d %lld %lld %lf %lf", &kind, &line, &number, &p.at, &p.film) != 5)
    return std::nullopt;
  p.kind = static_cast<Kind>(kind);
  p.line = line;
  p.number = number;
  return p;
}

// Reads hours:minutes:seconds or minutes:seconds, with a comma or a point before the fraction.
// Each piece multiplies what came before by 60: "00:01:02,500" goes 0, 1, 62.5.
std::optional<double> SRTFile::seconds(std::string_view text) {
  std::string s = unicode::trimBlanks(text);
  std::replace(s.begin(), s.end(), ',', '.');
  std::vector<std::string_view> pieces;
  std::string_view rest = s;
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view piece = rest.substr(0, colon);
    if (!piece.empty()) pieces.push_back(piece);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // A bare number is no time. Without this lower limit a cue's number could pass for one.
  if (pieces.size() < 2 || pieces.size() > 3) return std::nullopt;
  double value = 0;
  for (auto piece : pieces) {
    const auto v = decimal(piece);
    if (!v) return std::nullopt;
    value = value * 60 + *v;
  }
  return value;
}

// Needs exactly one arrow with a readable time on both sides. parse() uses it as the test for a
// time line, so no value simply means some other kind of line.
std::optional<std::pair<double, double>> SRTFile::times(std::string_view line) {
  const size_t arrow = line.find("-->");
  if (arrow == std::string_view::npos) return std::nullopt;
  const std::string_view after = line.substr(arrow + 3);
  if (after.find("-->") != std::string_view::npos) return std::nullopt;
  const auto start = seconds(line.substr(0, arrow));
  const auto tokens = unicode::splitWhitespace(after);
  // Only the first word after the arrow is read, so position settings behind the end time do no
  // harm.
  const auto end = seconds(tokens.empty() ? std::string_view() : std::string_view(tokens.front()));
  if (!start || !end) return std::nullopt;
  return std::make_pair(*start, *end);
}

// Makes the line ends uniform, collects cues line by line, then sorts them, trims overlaps and
// drops the empty ones. It is lenient about blank lines, missing numbers and order, but whatever
// precedes the first time line must be a single number.
Result<SRTFile::Read> SRTFile::parse(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (size_t i = 0; i < input.size();) {
    if (input.compare(i, 3, "\xEF\xBB\xBF") == 0) {  // U+FEFF
      i += 3;
    } else if (input[i] == '\r') {
      // A lone CR and a CR LF pair both become one LF, so the line number in a problem matches
      // what an editor shows.
      text += '\n';
      i += (i + 1 < input.size() && input[i + 1] == '\n') ? 2 : 1;
    } else {
      text += input[i++];
    }
  }
  std::vector<std::string> lines;
  size_t from = 0;
  while (true) {
    const size_t lf = text.find('\n', from);
    // On the last line lf is npos and the count becomes huge; substr cuts it to what is left.
    lines.push_back(unicode::trimBlanks(std::string_view(text).substr(from, lf - from)));
    if (lf == std::string::npos) break;
    from = lf + 1;
  }

  struct Numbered {
    SubtitleBuilder::Cue cue;
    int64_t number = 0;
  };
  std::vector<Numbered> cues;
  std::vector<std::string> gathered;
  // A number read but not yet followed by its time line.
  std::optional<int64_t> pending;
  // Text belongs to the cue whose time line came last, so this has to run before the next cue is
  // added and once more after the loop.
  auto flush = [&] {
    if (!cues.empty()) cues.back().cue.lines = gathered;
    gathered.clear();
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (auto t = times(line)) {
      flush();
      Numbered n;
      n.cue.start = t->first;
      n.cue.end = t->second;
      // A cue without a number gets its position, so the third one in the file is called 3.
      n.number = pending.value_or(static_cast<int64_t>(cues.size()) + 1);
      pending.reset();
      cues.push_back(std::move(n));
      continue;
    }
    // Blank lines don't end a cue. Text after one still belongs to the same subtitle until the
    // next time line.
    if (line.empty()) continue;
    int64_t value = 0;
    if (cues.empty()) {
      // Before the first time line, a second number or any text means this is no .srt file. The
      // line reported counts from 1.
      if (pending || !isInteger(line, value))
        return fail(SRTProblem{SRTProblem::Kind::Unreadable, static_cast<int64_t>(i) + 1}.error());
      pending = value;
      continue;
    }
    // A number in the text starts a new cue only if a time follows directly. A spoken "1984" on a
    // line of its own stays text.
    if (isInteger(line, value) && i + 1 < lines.size() && times(lines[i + 1])) {
      pending = value;
      continue;
    }
    gathered.push_back(line);
  }
  flush();
  // Stable, so cues that start together keep the file's order. The number travels with its cue.
  std::stable_sort(cues.begin(), cues.end(),
                   [](const Numbered& a, const Numbered& b) { return a.cue.start < b.cue.start; });
  for (size_t i = 0; i + 1 < cues.size(); ++i) {
    auto& c = cues[i].cue;
    const double next = cues[i + 1].cue.start;
    // An overlap is cut at the next start: 1 to 5 followed by 3 to 6 becomes 1 to 3. Cues with
    // equal starts are left alone, and so is one that ends before it starts, which check() needs
    // to see unchanged.
    if (c.end > next && c.start < next && c.start < c.end) c.end = next;
  }
  Read out;
  for (auto& n : cues) {
    // Cues without text or of zero length are dropped quietly. Skipping both pushes keeps cues and
    // numbers in step.
    if (n.cue.lines.empty() || n.cue.end == n.cue.start) continue;
    out.cues.push_back(std::move(n.cue));
    out.numbers.push_back(n.number);
  }
  if (out.cues.empty()) return fail(SRTProblem{SRTProblem::Kind::Empty}.error());
  return out;
}

// Tries the encodings from the strictest to the loosest: UTF-8, marked UTF-16, Windows-1252, then
// one character per byte. The last accepts any bytes, so the only failure is a zero byte without a
// UTF-16 mark.
Result<std::string> SRTFile::decode(std::string_view bytes) {
  const bool utf16 = bytes.size() >= 2 &&
                     ((static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) ||
                      (static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF));
  if (!utf16 && bytes.find('\0') != std::string_view::npos) return fail(SRTProblem{SRTProblem::Kind::NotUTF8}.error());
  // A UTF-16 mark contains 0xFF, which UTF-8 doesn't allow, so such a file can't be taken for
  // UTF-8 here.
  if (validUtf8(bytes)) return std::string(bytes);
  if (utf16)
    if (auto text = fromUtf16(bytes)) return *text;
  std::string out;
  bool windows = true;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 && b <= 0x9F) {
      const char32_t cp = kWindows1252[b - 0x80];
      if (cp == 0) {
        windows = false;
        break;
      }
      unicode::append(out, cp);
    } else {
      // Outside 0x80 to 0x9F, Windows-1252 and Unicode share the same numbers, so the byte is the
      // code point.
      unicode::append(out, b);
    }
  }
  if (windows) return out;
  // Part of the text may already have been converted, so it starts over with every byte taken as
  // its own code point.
  out.clear();
  for (char c : bytes) unicode::append(out, static_cast<unsigned char>(c));
  return out;
}

Result<SRTFile::Read> SRTFile::read(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // The size is tested before the file is loaded. If it can't be found out, reading goes ahead and
  // reports its own error.
  if (!ec && size > kMaxBytes) return fail(SRTProblem{SRTProblem::Kind::TooLarge}.error());
  auto bytes = readWholeFile(path);
  if (!bytes) return fail(bytes.error());
  auto text = decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!text) return fail(text.error());
  return parse(*text);
}

// Stops at the first bad cue and names it by the number in the file, or by its position when
// numbers is shorter than cues.
Result<void> SRTFile::check(const std::vector<SubtitleBuilder::Cue>& cues, const std::vector<int64_t>& numbers,
                            std::optional<double> film) {
  for (size_t i = 0; i < cues.size(); ++i) {
    const int64_t number = i < numbers.size() ? numbers[i] : static_cast<int64_t>(i) + 1;
    const auto& c = cues[i];
    if (!(c.end > c.start)) {
      SRTProblem p{SRTProblem::Kind::EndsBeforeItStarts};
      p.number = number;
      return fail(p.error());
    }
    // Half a second of leeway: for a film of 60 seconds an end at 60.4 passes and one at 60.6
    // doesn't. An unknown or zero length skips the test.
    if (film && *film > 0 && c.end > *film + 0.5) {
      SRTProblem p{SRTProblem::Kind::AfterFilm};
      p.number = number;
      p.at = c.start;
      p.film = *film;
      return fail(p.error());
    }
  }
  return {};
}

}  // namespace dorvu::subtitles
