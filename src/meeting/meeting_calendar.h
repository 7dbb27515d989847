#pragma once

#include <chrono>
#include <concepts>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace dorvu::meeting {

// A value that its copies share, read as the value itself: the occurrences of a repeating event
// hold their event's title and people once between them, so that a month of a daily meeting
// costs the text once, not once a day.
template <class T>
class Shared {
 public:
  Shared() = default;
  template <class U>
  requires(!std::same_as<std::remove_cvref_t<U>, Shared> && std::constructible_from<T, U&&>) Shared(U&& value)
      : m_value(std::make_shared<const T>(std::forward<U>(value))) {}
  Shared(std::initializer_list<typename T::value_type> values) : m_value(std::make_shared<const T>(values)) {}

  const T& get() const { return m_value ? *m_value : none(); }
  operator const T&() const { return get(); }
  const T* operator->() const { return &get(); }

  friend bool operator==(const Shared& a, const Shared& b) { return a.get() == b.get(); }
  template <class U>
  requires(!std::same_as<U, Shared> && std::convertible_to<const U&, const T&>) friend bool operator==(const Shared& a,
                                                                                                       const U& b) {
    return a.get() == b;
  }
  template <class Out>
  requires requires(Out& out, const T& t) { out << t; }
  friend Out& operator<<(Out& out, const Shared& s) {
    out << s.get();
    return out;
  }

 private:
  static const T& none() {
    static const T empty{};
    return empty;
  }
  std::shared_ptr<const T> m_value;
};

// How long a read of calendars may take, and where it says what it skipped. Texts and events past
// the deadline are not read; what was read by then is the answer. Each file (or text) of a read
// of several has a share of the time left, and of each bound of the read, as large as the others'
// left: one file that uses its share up never starves the files after it. The files are read
// from the smallest up, so that what the small ones leave unused goes to the large ones after
// them; of a meeting in two of them, the one of the first as given (or by name) is listed.
struct CalendarReadLimits {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::function<void(const std::string&)> log;
};

// The user's calendars as plain values, read from iCalendar (.ics) files: which events lie in a
// stretch of time, and which one is the meeting under way. Times are seconds since 1970.
struct MeetingCalendar {
  struct Event {
    std::string id;  // UID "|" start seconds: occurrences of a series differ
    Shared<std::string> title;
    double start = 0, end = 0;
    bool isAllDay = false;
    Shared<std::vector<std::string>> attendees;  // the others' display names, at most 20
    bool hasCallLink = false;
    std::optional<std::string> seriesKey;         // repeating events only
    Shared<std::vector<std::string>> domains;     // the others' work mail domains, each once
    Shared<std::vector<std::string>> ownDomains;  // sorted
    bool operator==(const Event&) const = default;
  };

  static constexpr size_t kMaxAttendees = 20;
  // What one event holds is bounded, as every occurrence lists it: a longer title or name is cut
  // at a character's end, a longer UID is its start and a digest of the whole (so two long ones
  // still differ), and a domain longer than a host name can be is none.
  static constexpr size_t kMaxTitleBytes = 1000;
  static constexpr size_t kMaxNameBytes = 200;
  static constexpr size_t kMaxUidBytes = 256;
  static constexpr size_t kMaxDomainBytes = 253;
  // An event longer than this (its end, or its DURATION, as no calendar program writes them)
  // is left out with a line: it would be under way at every later meeting.
  static constexpr double kMaxEventSeconds = 3653 * 86400.0;
  static constexpr uintmax_t kMaxFileBytes = 32 * 1024 * 1024;
  // The calendar library reads a line in time that grows with the square of its length: a text
  // with a longer line (unfolded) is skipped. No event needs a line of this size.
  static constexpr size_t kMaxLineBytes = 256 * 1024;
  // The library reads a component in time that grows faster than its lines, above all lines that
  // do not parse: a component of more lines is skipped. No event or time zone has that many.
  static constexpr size_t kMaxComponentLines = 1000;
  static constexpr size_t kMaxComponentDepth = 8;
  // Occurrences walked for one repeating event up to the end of the stretch read (from its first
  // start when its rule has a count, else from the stretch's start), its extra dates among them,
  // and periods of its rules looked at: an event whose series takes more is skipped. Ten
  // thousand is a daily meeting for 27 years.
  static constexpr size_t kMaxOccurrences = 10000;
  // Rules of one event: calendar programs write one.
  static constexpr size_t kMaxRules = 4;
  // The bounds of one read as a whole, shared out among its files:
  // - steps of repeating events: days of their periods looked at and occurrences walked, also in
  //   the rules of the files' time zones; a series past them is skipped, the other events read;
  // - changes of the files' own time zones that the library works out; the zones of the usual
  //   kind go first, and a zone past them is left out (read in the system's zone of its name,
  //   or, when the system has none, with its events left out);
  // - lines given to the calendar library (each 64 bytes of a long line counted as a line), those
  //   of them that did not parse, and occurrences listed; past these the rest of a file is not
  //   read.
  // The events of a calendar that lie outside the stretch are passed over without the library.
  static constexpr size_t kMaxReadSteps = 1000000;
  // Steps one series may take of them: a series past it costs only itself and is skipped.
  static constexpr size_t kMaxSeriesSteps = 100000;
  // Steps each series is first walked on (at most an equal part of what is left): the series
  // that need more are walked again once every other series of their calendar is, the cheapest
  // first, on what is left; so costly series never spend the steps good ones after them need.
  static constexpr size_t kFirstSeriesSteps = 2000;
  static constexpr size_t kMaxReadZoneChanges = 50000;
  static constexpr size_t kMaxReadLines = 100000;
  static constexpr size_t kMaxReadBadLines = 5000;
  static constexpr size_t kMaxReadListed = 50000;

  using Limits = CalendarReadLimits;
  // The length of the longest line of calendar text, folded lines joined.
  static size_t longestLine(std::string_view ics);
  static constexpr double kLookBack = 43200;
  static constexpr double kLookAhead = 600;

  // "Anna@Example.COM " → "example.com"; nothing for anything that is not one address.
  static std::optional<std::string> emailDomain(std::string_view address);
  static bool hasCallLink(std::string_view text);
  static bool isPublicMailDomain(std::string_view domain);

  // The events of calendar text overlapping [from, to], repeating ones expanded, sorted by start.
  // `ownAddresses` are the user's own mail addresses: an event the user declined is left out,
  // and the user is not among the attendees. Events that are this program's own entries of
  // recorded meetings (a "dorvu://transcript/" link) are left out, and so are repeats of the same
  // title and start. Text that is not a calendar gives no events.
  static std::vector<Event> eventsFromText(std::string_view ics, double from, double to,
                                           const std::vector<std::string>& ownAddresses, const Limits& limits = {});
  // The same over several calendar texts read as one: a meeting in two calendars is listed once.
  static std::vector<Event> eventsFromTexts(const std::vector<std::string>& texts, double from, double to,
                                            const std::vector<std::string>& ownAddresses, const Limits& limits = {});
  // The same over every ".ics" file of the folders (not descending into subfolders); unreadable
  // files, those over kMaxFileBytes, and folders, pipes or devices of that name are passed over
  // and logged.
  static std::vector<Event> events(const std::vector<std::filesystem::path>& folders, double from, double to,
                                   const std::vector<std::string>& ownAddresses, const Limits& limits = {});
  // The meeting under way at `now`: not all-day, titled, started at most 10 minutes from now and
  // not ended; a call link, then attendees, then the nearest start wins.
  static std::optional<Event> pickCurrent(const std::vector<Event>& events, double now);
};

}  // namespace dorvu::meeting
