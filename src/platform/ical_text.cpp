#include "platform/ical_text.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace dorvu::ical {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The unfolded text of a content line, without its line end.
std::string unfolded(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      if (c == '\n' && i + 1 < bytes.size() && (bytes[i + 1] == ' ' || bytes[i + 1] == '\t')) ++i;
      continue;
    }
    out += c;
  }
  return out;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// A component's kind as its BEGIN or END line names it: "begin:vevent " is "VEVENT".
std::string kindOf(const ContentLine& line) {
  std::string v = line.value();
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  std::transform(v.begin(), v.end(), v.begin(), upper);
  return v;
}

}  // namespace

std::string ContentLine::name() const {
  std::string out;
  // Only the bytes up to the first ';' or ':' are looked at: a name is short, a value may not be.
  for (size_t i = bytes.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') continue;
    if (c == '\n') {
      if (i + 1 < bytes.size() && (bytes[i + 1] == ' ' || bytes[i + 1] == '\t')) ++i;
      continue;
    }
    if (c == ';' || c == ':') break;
    out += upper(c);
  }
  return out;
}

bool ContentLine::isNamed(std::string_view upperName) const {
  const size_t from = bytes.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  for (size_t i = 0; i <= upperName.size(); ++i) {
    if (from + i >= bytes.size()) return i == upperName.size();
    const char c = bytes[from + i];
    if (c == '\r' || c == '\n') return name() == upperName;  // a name folded across lines
    if (i == upperName.size()) return c == ';' || c == ':';
    if (upper(c) != upperName[i]) return false;
  }
  return false;
}

std::string ContentLine::value() const {
  const std::string line = unfolded(bytes);
  // A parameter may quote a colon: NAME;X-A="a:b":value.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else if (line[i] == ':' && !quoted) return line.substr(i + 1);
  }
  return {};
}

std::string ContentLine::unfoldedText() const { return unfolded(bytes); }

std::optional<std::string> ContentLine::parameter(std::string_view upperName) const {
  const std::string line = unfolded(bytes);
  // The parameters stand between the name and the value: NAME;A=1;B="x:y":value.
  size_t i = line.find_first_of(";:");
  while (i != std::string::npos && i < line.size() && line[i] == ';') {
    const size_t nameStart = i + 1;
    const size_t equals = line.find_first_of("=;:", nameStart);
    if (equals == std::string::npos || line[equals] != '=') return std::nullopt;
    std::string name = line.substr(nameStart, equals - nameStart);
    std::transform(name.begin(), name.end(), name.begin(), upper);
    std::string value;
    size_t at = equals + 1;
    bool quoted = false;
    for (; at < line.size(); ++at) {
      const char c = line[at];
      if (c == '"') quoted = !quoted;
      else if (!quoted && (c == ';' || c == ':')) break;
      else value += c;
    }
    if (name == upperName) return value;
    i = at;
  }
  return std::nullopt;
}

bool LineReader::next(ContentLine& line) {
  const size_t size = m_text.size();
  if (m_at >= size) return false;
  const char* base = m_text.data();
  const size_t start = m_at;
  size_t length = 0, at = start;
  for (;;) {
    // Most lines are short: a plain look at their first bytes is quicker than a call to memchr.
    size_t end = at;
    const size_t near = std::min(size, at + 32);
    while (end < near && base[end] != '\n') ++end;
    if (end == near && end < size) {
      const void* nl = std::memchr(base + end, '\n', size - end);
      end = nl ? size_t(static_cast<const char*>(nl) - base) : size;
    }
    const bool found = end < size;
    length += (end - at) - size_t(std::count(base + at, base + end, '\r'));
    if (!found) {
      m_at = size;
      break;
    }
    if (end + 1 < size && (base[end + 1] == ' ' || base[end + 1] == '\t')) {
      at = end + 2;  // the fold's blank is not part of the line
      continue;
    }
    m_at = end + 1;
    break;
  }
  line = {m_text.substr(start, m_at - start), length};
  return true;
}

std::vector<ContentLine> contentLines(std::string_view text) {
  std::vector<ContentLine> out;
  LineReader reader(text);
  for (ContentLine line; reader.next(line);) out.push_back(line);
  return out;
}

Trimmed withoutLongLines(std::string_view text, size_t maxBytes, std::chrono::steady_clock::time_point deadline) {
  Trimmed out;
  out.text.reserve(text.size());
  size_t n = 0;
  LineReader reader(text);
  for (ContentLine line; reader.next(line);) {
    // The clock is read now and then: a file of short lines has millions of them.
    if ((++n & 1023) == 0 && std::chrono::steady_clock::now() > deadline) {
      out.timedOut = true;
      break;
    }
    if (line.unfoldedBytes > maxBytes) {
      ++out.skipped;
      continue;
    }
    out.text.append(line.bytes);
  }
  return out;
}

bool isCalendarLevel(std::string_view kind) {
  static constexpr std::array<std::string_view, 7> kLevel = {"VCALENDAR", "VEVENT",    "VTODO",        "VJOURNAL",
                                                             "VFREEBUSY", "VTIMEZONE", "VAVAILABILITY"};
  return std::ranges::find(kLevel, kind) != kLevel.end();
}

ComponentReader::ComponentReader(std::string_view text, const ComponentLimits& limits,
                                 std::function<bool(std::string_view)> wanted)
    : m_lines(text), m_limits(limits), m_wanted(std::move(wanted)) {}

void ComponentReader::begin(std::string kind, const ContentLine& line) {
  m_isCalendar = true;  // a component of a calendar, or a bare one standing for itself
  m_gathering = true;
  m_tooBig = m_broken = false;
  m_open.assign(1, kind);
  m_deeper = 0;
  m_componentLines = 1;
  m_copying = !m_wanted || m_wanted(kind);
  m_current.text.clear();
  m_current.lost.clear();
  if (m_copying) {
    const std::string_view bytes = line.bytes;
    m_current.text.assign(bytes.starts_with(kByteOrderMark) ? bytes.substr(kByteOrderMark.size()) : bytes);
  }
  m_current.kind = std::move(kind);
}

void ComponentReader::append(const ContentLine& line) {
  if (++m_componentLines > m_limits.maxLines && !m_tooBig) {
    m_tooBig = true;
    m_current.text = std::string();  // nothing more of it is kept
  }
  if (m_copying && !m_tooBig) m_current.text.append(line.bytes);
}

void ComponentReader::noteLost(std::string name) {
  auto& lost = m_current.lost;
  if (std::ranges::find(lost, name) != lost.end() || (!lost.empty() && lost.back().empty())) return;
  // Past a few names the rest are one entry without a name: a line of any kind was lost.
  lost.push_back(lost.size() < kMaxLostNames - 1 ? std::move(name) : std::string());
}

void ComponentReader::endUnclosed() {
  m_gathering = false;
  ++m_unclosed;
  m_current.text = std::string();
}

std::optional<Component> ComponentReader::next() {
  if (m_timedOut) return std::nullopt;
  for (ContentLine line; m_lines.next(line);) {
    if ((++m_read & 1023) == 0 && std::chrono::steady_clock::now() > m_limits.deadline) {
      m_timedOut = true;
      return std::nullopt;
    }
    if (line.unfoldedBytes > m_limits.maxLineBytes) {
      ++m_skippedLines;
      if (m_gathering && m_copying && !m_tooBig && m_open.size() + m_deeper == 1) noteLost(line.name());
      continue;
    }
    const bool begins = line.isNamed("BEGIN"), ends = !begins && line.isNamed("END");
    if (!m_gathering) {
      if (begins) {
        std::string kind = kindOf(line);
        if (kind == "VCALENDAR") m_isCalendar = true;
        else begin(std::move(kind), line);
      }
      continue;  // the calendar's own properties, and stray ENDs
    }
    if (begins) {
      std::string kind = kindOf(line);
      if (isCalendarLevel(kind)) {
        // An event holds no event: the open one never ended, and this line starts the next.
        endUnclosed();
        if (kind != "VCALENDAR") begin(std::move(kind), line);
        continue;
      }
      if (m_open.size() <= m_limits.maxDepth) m_open.push_back(std::move(kind));
      else ++m_deeper;
      if (m_open.size() + m_deeper > m_limits.maxDepth) m_tooBig = true;
      append(line);
      continue;
    }
    if (ends) {
      std::string kind = kindOf(line);
      if (kind == "VCALENDAR") {
        endUnclosed();
        continue;
      }
      if (m_deeper > 0) {
        --m_deeper;  // past the depth bound the component is refused whatever it holds
      } else if (m_open.back() == kind) {
        m_open.pop_back();
      } else if (auto at = std::ranges::find(m_open, kind); at != m_open.end()) {
        m_broken = true;  // what was opened inside it never ended
        m_open.erase(at, m_open.end());
      } else {
        m_broken = true;  // an END of nothing open: the line goes
        continue;
      }
      append(line);
      if (!m_open.empty()) continue;
      m_gathering = false;
      if (m_tooBig) ++m_refused;
      else if (m_broken) ++m_unclosed;
      else if (m_copying) {
        m_current.lines = m_componentLines;
        return std::move(m_current);
      }
      continue;
    }
    append(line);
  }
  if (m_gathering) endUnclosed();
  return std::nullopt;
}

Components components(std::string_view text, const ComponentLimits& limits) {
  Components out;
  ComponentReader reader(text, limits);
  while (auto c = reader.next()) out.texts.push_back(std::move(c->text));
  out.isCalendar = reader.isCalendar();
  out.skippedLines = reader.skippedLines();
  out.refused = reader.refused();
  out.unclosed = reader.unclosed();
  out.timedOut = reader.timedOut();
  return out;
}

}  // namespace dorvu::ical
