#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvu {

// The Gregorian calendar of one time zone, for the date arithmetic of due times and their
// descriptions. Instants are seconds since 1970 (UTC). Days are stepped by the calendar, not by
// 24 hours, so a change of clocks neither skips nor repeats a day. A value type: copies are cheap
// and share nothing, so every thread may use its own.
class Calendar {
 public:
  // The user's time zone (TZ, else the system's).
  static Calendar current();
  // A zone by its tz database name ("Europe/Stockholm"); an unknown name is UTC.
  explicit Calendar(std::string timeZoneID);

  const std::string& timeZoneID() const { return m_zone; }
  // The first day of the week as the user's locale has it (LANG and LC_*): 1 Sunday, 2 Monday...
  static int localeFirstWeekday();

  struct Components {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 0;  // 1 Sunday to 7 Saturday
  };
  Components components(double instant) const;
  int weekday(double instant) const { return components(instant).weekday; }

  // The local midnight that starts the day of `instant` (the first moment of the day when the
  // clocks skip midnight).
  double startOfDay(double instant) const;
  // The same wall time `days` calendar days on; none outside the calendar's range.
  std::optional<double> addingDays(double instant, int days) const;
  // The start of the day `days` calendar days after the day of `instant`.
  std::optional<double> startOfDay(double instant, int days) const;
  bool sameDay(double a, double b) const;
  // The instant of a local date and time. None when the date does not exist (31 February, hour
  // 25). A time the clocks skip gives the next time that exists; one that occurs twice, the first.
  std::optional<double> date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) const;

  // `instant` formatted in this zone for `locale` ("en_US", "sv_SE"): `pattern` taken as it
  // stands, or, with `localizedTemplate`, as a skeleton that the locale orders and punctuates.
  std::string format(double instant, std::string_view pattern, std::string_view locale,
                     bool localizedTemplate = false) const;

 private:
  std::string m_zone;
};

}  // namespace dorvu
