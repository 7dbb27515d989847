#include "meeting/internal/calendar_zones.h"

#include <libical/ical.h>

#include "meeting/internal/recurrence.h"

namespace dorvu::meeting::internal {

namespace {

// The library works out a zone's changes up to a few years past the present, never past 2037; a
// little further here keeps the count an upper bound.
constexpr int kLastChangeYear = 2042;
// The Gregorian calendar repeats itself every 400 years: a yearly rule that has not come in 400
// years never comes.
constexpr int kCycleYears = 400;

CivilTime civilOf(const icaltimetype& t) {
  return {daysFromCivil(t.year, t.month, t.day), t.is_date ? 0 : t.hour * 3600 + t.minute * 60 + t.second};
}

}  // namespace

ZoneVerdict vetZone(icalcomponent* zone) {
  size_t changes = 0;
  for (auto* part = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT); part;
       part = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT)) {
    const auto kind = icalcomponent_isa(part);
    if (kind != ICAL_XSTANDARD_COMPONENT && kind != ICAL_XDAYLIGHT_COMPONENT) continue;
    const size_t dates = size_t(icalcomponent_count_properties(part, ICAL_RDATE_PROPERTY));
    const size_t rules = size_t(icalcomponent_count_properties(part, ICAL_RRULE_PROPERTY));
    if (dates > ZoneBounds::kMaxDates || rules > ZoneBounds::kMaxRules) return ZoneVerdict::TooMany;
    changes += dates + 1;
    auto* first = icalcomponent_get_first_property(part, ICAL_DTSTART_PROPERTY);
    const icaltimetype dtstart = first ? icalproperty_get_dtstart(first) : icaltime_null_time();
    for (auto* p = icalcomponent_get_first_property(part, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(part, ICAL_RRULE_PROPERTY)) {
      const icalrecurrencetype rule = icalproperty_get_rrule(p);
      if (rule.freq != ICAL_YEARLY_RECURRENCE) return ZoneVerdict::TooOften;
      if (icaltime_is_null_time(dtstart)) continue;  // the library expands no rule without a start
      const CivilTime start = civilOf(dtstart);
      const Recurrence r(rule, start, false, std::nullopt);
      if (r.shape() == Recurrence::Shape::TooOften) return ZoneVerdict::TooOften;
      if (r.shape() == Recurrence::Shape::TooDense) return ZoneVerdict::TooMany;
      if (r.shape() != Recurrence::Shape::Usable) continue;  // the library makes nothing of it either
      const auto ignore = [](CivilTime) {};
      const CivilTime cycle{daysFromCivil(dtstart.year + kCycleYears, 1, 1), 0};
      if (r.walk(start, cycle, {kCycleYears + 1, 1}, ignore).occurrences == 0) return ZoneVerdict::Never;
      const CivilTime last{daysFromCivil(kLastChangeYear + 1, 1, 1), 0};
      const size_t left = ZoneBounds::kMaxChanges - std::min(changes, ZoneBounds::kMaxChanges);
      const auto walked = r.walk(start, last, {size_t(kLastChangeYear + 1), left + 1}, ignore);
      changes += walked.occurrences;
      if (changes > ZoneBounds::kMaxChanges) return ZoneVerdict::TooMany;
    }
  }
  return ZoneVerdict::Usable;
}

bool systemKnowsZone(const std::string& tzid) {
  return icaltimezone_get_builtin_timezone_from_tzid(tzid.c_str()) ||
         icaltimezone_get_builtin_timezone(tzid.c_str());
}

}  // namespace dorvu::meeting::internal
