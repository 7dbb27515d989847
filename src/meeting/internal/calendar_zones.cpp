/*
 * Bounds the work a calendar's own time zone can cause before the calendar library expands it.
 * vetZone goes through the STANDARD and DAYLIGHT parts, adding up changes and steps across all of
 * them, and stops at the first part or rule that breaks a bound. Its result carries the steps
 * taken even on refusal, so a caller reading many zones can charge them to a shared allowance.
 * startZoneAt edits a zone in place, moving plain yearly observances to a later first year.
 */
#include "meeting/internal/calendar_zones.h"

#include <libical/ical.h>

#include <algorithm>

#include "meeting/internal/recurrence.h"

namespace dorvu::meeting::internal {

namespace {

// The library works out a zone's changes up to a few years past the present, never past 2037; a
// little further here keeps the count an upper bound.
constexpr int kLastChangeYear = 2042;
// The Gregorian calendar repeats itself every 400 years: a yearly rule that has not come in 400
// years never comes.
constexpr int kCycleYears = 400;

// A date without a time counts as midnight; 02:30:00 becomes 9000 seconds into the day.
CivilTime civilOf(const icaltimetype& t) {
  return {daysFromCivil(t.year, t.month, t.day), t.is_date ? 0 : t.hour * 3600 + t.minute * 60 + t.second};
}

}  // namespace

ZoneCheck vetZone(icalcomponent* zone, size_t changesLeft, size_t stepsLeft) {
  // The caller's remaining allowance can only tighten the fixed bounds, not widen them.
  const size_t most = std::min(changesLeft, ZoneBounds::kMaxChanges);
  const size_t mostSteps = std::min(stepsLeft, ZoneBounds::kMaxSteps);
  size_t changes = 0, steps = 0;
  // Captures steps by reference, so a refusal reports the steps taken up to that moment.
  auto refused = [&](ZoneVerdict v) { return ZoneCheck{v, 0, steps}; };
  for (auto* part = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT); part;
       part = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT)) {
    const auto kind = icalcomponent_isa(part);
    if (kind != ICAL_XSTANDARD_COMPONENT && kind != ICAL_XDAYLIGHT_COMPONENT) continue;
    const size_t dates = size_t(icalcomponent_count_properties(part, ICAL_RDATE_PROPERTY));
    const size_t rules = size_t(icalcomponent_count_properties(part, ICAL_RRULE_PROPERTY));
    if (dates > ZoneBounds::kMaxDates || rules > ZoneBounds::kMaxRules) return refused(ZoneVerdict::TooMany);
    // The extra one is the observance's own start: a part with 3 dates counts 4 changes before its
    // rules are looked at.
    changes += dates + 1;
    if (changes > most) return refused(ZoneVerdict::TooMany);  // a zone of dates alone, too
    // Fetched before the loop over the rules because the library keeps one property cursor per
    // component; a lookup inside the loop would move it.
    auto* first = icalcomponent_get_first_property(part, ICAL_DTSTART_PROPERTY);
    const icaltimetype dtstart = first ? icalproperty_get_dtstart(first) : icaltime_null_time();
    for (auto* p = icalcomponent_get_first_property(part, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(part, ICAL_RRULE_PROPERTY)) {
      const icalrecurrencetype rule = icalproperty_get_rrule(p);
      if (rule.freq != ICAL_YEARLY_RECURRENCE) return refused(ZoneVerdict::TooOften);
      if (icaltime_is_null_time(dtstart)) continue;  // the library expands no rule without a start
      const CivilTime start = civilOf(dtstart);
      const Recurrence r(rule, start, false, std::nullopt);
      if (r.shape() == Recurrence::Shape::TooOften) return refused(ZoneVerdict::TooOften);
      if (r.shape() == Recurrence::Shape::TooDense) return refused(ZoneVerdict::TooMany);
      if (r.shape() != Recurrence::Shape::Usable) return refused(ZoneVerdict::Unread);
      // What the parts and rules counted so far leave of the bound; the inner min keeps the
      // unsigned subtraction from wrapping.
      const size_t room = most - std::min(changes, most);
      // A rule that comes every year, as real zones' do, is counted without a walk: so a zone
      // of the usual kind never waits on the steps that odd zones before it took.
      if (r.occursEveryPeriod()) {
        // Both end years count: a start in 1970 gives 2042 - 1970 + 1 = 73 years, so one change a
        // year adds 73. A start after 2042 gives none. If the product does not fit in the room
        // left, the exact walk below decides, since the product is only an upper bound.
        const size_t years = size_t(std::max(0, kLastChangeYear - dtstart.year + 1));
        const size_t bound = r.mostPerPeriod() * years;
        if (bound <= room) {
          changes += bound;
          continue;
        }
      }
      const auto ignore = [](CivilTime) {};
      const CivilTime cycle{daysFromCivil(dtstart.year + kCycleYears, 1, 1), 0};
      auto left = [&] { return mostSteps - std::min(steps, mostSteps); };
      // First asks only whether the rule comes at all, stopping at one occurrence. A rule with
      // none in a full cycle is refused before the real count begins.
      const auto comes = r.walk(start, cycle, {kCycleYears + 1, 1, left()}, ignore);
      steps += comes.steps;
      if (comes.end == Recurrence::End::OutOfSteps) return refused(ZoneVerdict::TooMany);
      if (comes.occurrences == 0) return refused(ZoneVerdict::Never);
      const CivilTime last{daysFromCivil(kLastChangeYear + 1, 1, 1), 0};
      // Allows one occurrence more than there is room for, so that going over the bound shows up
      // as changes > most rather than as an exact fit.
      const auto walked = r.walk(start, last, {size_t(kLastChangeYear + 1), room + 1, left()}, ignore);
      steps += walked.steps;
      changes += walked.occurrences;
      if (changes > most || walked.end == Recurrence::End::OutOfSteps) return refused(ZoneVerdict::TooMany);
    }
  }
  return {ZoneVerdict::Usable, changes, steps};
}

void startZoneAt(icalcomponent* zone, int year) {
  for (auto* part = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT); part;
       part = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT)) {
    const auto kind = icalcomponent_isa(part);
    if (kind != ICAL_XSTANDARD_COMPONENT && kind != ICAL_XDAYLIGHT_COMPONENT) continue;
    auto* start = icalcomponent_get_first_property(part, ICAL_DTSTART_PROPERTY);
    if (!start || icalcomponent_get_first_property(part, ICAL_RDATE_PROPERTY)) continue;
    icaltimetype t = icalproperty_get_dtstart(start);
    // 29 February is left alone because the new year may not have that day. An observance already
    // starting in `year` or later needs no move.
    if (icaltime_is_null_time(t) || t.is_date || t.year >= year || (t.month == 2 && t.day == 29)) continue;
    bool yearly = icalcomponent_get_first_property(part, ICAL_RRULE_PROPERTY) != nullptr;
    for (auto* p = icalcomponent_get_first_property(part, ICAL_RRULE_PROPERTY); p && yearly;
         p = icalcomponent_get_next_property(part, ICAL_RRULE_PROPERTY)) {
      const icalrecurrencetype rule = icalproperty_get_rrule(p);
      // Only a rule that comes every year without end gives the same later changes from a new
      // start. With an interval of 2 the move could swap odd and even years, and a COUNT would
      // begin again from the new year.
      yearly = rule.freq == ICAL_YEARLY_RECURRENCE && rule.interval <= 1 && rule.count == 0 &&
               icaltime_is_null_time(rule.until);
    }
    // An observance without any rule also ends here: its start is a single change, and moving it
    // would change when that happened.
    if (!yearly) continue;
    t.year = year;
    icalproperty_set_dtstart(start, t);
  }
}

bool systemKnowsZone(const std::string& tzid) {
  // Tries the name first as a TZID in the library's own form, then as a plain location name such
  // as "Europe/Stockholm".
  return icaltimezone_get_builtin_timezone_from_tzid(tzid.c_str()) || icaltimezone_get_builtin_timezone(tzid.c_str());
}

}  // namespace dorvu::meeting::internal
