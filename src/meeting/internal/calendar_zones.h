#pragma once

#include <cstddef>
#include <string>

typedef struct icalcomponent_impl icalcomponent;

namespace dorvu::meeting::internal {

// A calendar's own time zone is given to the calendar library only when its changes are few: the
// library works out every change of a zone from its first (from 1970, say) up to a few years from
// now the first time a time in it is converted, and cannot be stopped; a zone changing every
// minute keeps it busy for minutes, and its memory grows all the while.
struct ZoneBounds {
  // Rules and dates of one observance (a STANDARD or DAYLIGHT part): real zones have one rule,
  // or a date, in each.
  static constexpr size_t kMaxRules = 4;
  static constexpr size_t kMaxDates = 64;
  // Changes of the whole zone up to the last year the library works out: a zone of two rules
  // from the year 1601, as some programs write them, has under a thousand.
  static constexpr size_t kMaxChanges = 2000;
  // Steps of its rules this check takes (days looked at and changes found): a rule of one month
  // a year from 1601 takes some 13,000.
  static constexpr size_t kMaxSteps = 200000;
};

enum class ZoneVerdict {
  Usable,
  TooOften,  // an observance repeats more often than yearly
  TooMany,   // more rules or dates than the bounds, or more changes in all
  Never,     // a rule of an observance never comes, which the library would search for centuries
  Unread,    // a rule the format does not allow, or of another calendar (RSCALE), which the library
             // expands in a walk that cannot be stopped (for Chinese months, without end)
};

struct ZoneCheck {
  ZoneVerdict verdict = ZoneVerdict::Usable;
  size_t changes = 0;  // that the library will work out, when Usable
  size_t steps = 0;    // the check took
};

// Whether the VTIMEZONE may go to the calendar library, when the read still takes `changesLeft`
// zone changes and `stepsLeft` steps (each at most this check's own bound).
ZoneCheck vetZone(icalcomponent* zone, size_t changesLeft = ZoneBounds::kMaxChanges,
                  size_t stepsLeft = ZoneBounds::kMaxSteps);

// A zone whose observances repeat every year from long ago (mail programs write the year 1601)
// is given to the library as starting in `year`: the library works out every change from an
// observance's start, which from 1601 takes it milliseconds a zone, and the changes before then
// move no time read after it. Observances that end, repeat otherwise or have dates stay as they
// are.
void startZoneAt(icalcomponent* zone, int year);
inline constexpr int kZoneStartYear = 1970;

// Whether the system's zone data has a zone of the TZID's name, which the calendar library then
// takes for times given in that TZID.
bool systemKnowsZone(const std::string& tzid);

}  // namespace dorvu::meeting::internal
