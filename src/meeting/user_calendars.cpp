/*
 * Finds, writes and deletes calendar entries through Evolution Data Server when it can be reached,
 * and through calendar files otherwise. Each public operation connects anew, runs its service
 * steps in a lambda that stops at the first error, and deals with the outcome in one place. The
 * three operations that look up or change an existing entry never create a calendar; only addEntry
 * may. Entries are recognised by their meeting link, while our own calendar is recognised by an id
 * kept through the options' callbacks. Since an entry may sit in the file from a time when the
 * service was away, the operations on entries look there as well.
 */
#include "meeting/user_calendars.h"

#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "platform/eds/evolution_data_server.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "platform/uuid.h"
#include "storage/dorvu_logger.h"

namespace dorvu::meeting {

namespace {

// Seconds in a day, the unit in which event times are counted here.
constexpr double kDay = 86400;
constexpr const char* kServiceName = "Evolution Data Server";

using Component = std::unique_ptr<icalcomponent, void (*)(icalcomponent*)>;

// The result is null when libical can make nothing of the text, so callers test it before asking
// for its kind. Otherwise the caller owns the whole tree, children included.
Component parse(const std::string& text) {
  return Component(icalparser_parse_string(text.c_str()), icalcomponent_free);
}

// The calendar's objects as one iCalendar text, with the time zones they name, for the reader
// of calendar files. An object that is not iCalendar is an error: the service is not behaving.
Result<std::string> asCalendarText(eds::EdsCalendar& calendar, const std::vector<std::string>& objects) {
  // The root owns whatever is added to it, so an early return frees the components gathered so far
  // along with it.
  Component root(icalcomponent_new(ICAL_VCALENDAR_COMPONENT), icalcomponent_free);
  icalcomponent_add_property(root.get(), icalproperty_new_version("2.0"));
  std::set<std::string> zones;
  for (const auto& text : objects) {
    Component c = parse(text);
    const icalcomponent_kind kind = c ? icalcomponent_isa(c.get()) : ICAL_NO_COMPONENT;
    if (kind == ICAL_NO_COMPONENT || kind == ICAL_XLICINVALID_COMPONENT || kind == ICAL_X_COMPONENT)
      return fail(eds::EdsError::BadReply, i18n("The calendar service gave an answer that can't be read."),
                  calendar.objectPath() + ": an object that is not iCalendar");
    // A wrapped object is unpacked and a bare one taken whole: a VCALENDAR with two events
    // followed by a lone VEVENT puts three components side by side under the root, with no
    // calendar nested in another.
    std::vector<icalcomponent*> parts;
    if (kind == ICAL_VCALENDAR_COMPONENT) {
      // The children are listed first and detached afterwards, because libical keeps its iteration
      // position inside the parent, and removing a child during the walk would disturb it.
      for (auto* p = icalcomponent_get_first_component(c.get(), ICAL_ANY_COMPONENT); p;
           p = icalcomponent_get_next_component(c.get(), ICAL_ANY_COMPONENT))
        parts.push_back(p);
      for (auto* p : parts) icalcomponent_remove_component(c.get(), p);
    } else {
      // Ownership passes from the smart pointer to the root further down; without the release the
      // component would be freed twice.
      parts.push_back(c.release());
    }
    // Zone names are collected in a set, so a zone used by a hundred events is asked for once. UTC
    // needs no definition and is left out.
    for (auto* p : parts) {
      for (auto* prop = icalcomponent_get_first_property(p, ICAL_ANY_PROPERTY); prop;
           prop = icalcomponent_get_next_property(p, ICAL_ANY_PROPERTY))
        if (auto* tz = icalproperty_get_first_parameter(prop, ICAL_TZID_PARAMETER))
          if (const char* id = icalparameter_get_tzid(tz); id && *id && std::string_view(id) != "UTC") zones.insert(id);
      icalcomponent_add_component(root.get(), p);
    }
  }
  for (const auto& id : zones) {
    // A zone the calendar cannot give is left to the reader's own zone table.
    auto zone = calendar.timezone(id);
    if (!zone) continue;
    // The definition may come as a bare VTIMEZONE or inside another component, and both forms are
    // handled below. A text with neither adds nothing.
    Component z = parse(*zone);
    if (!z) continue;
    if (icalcomponent_isa(z.get()) == ICAL_VTIMEZONE_COMPONENT) {
      icalcomponent_add_component(root.get(), z.release());
    } else if (auto* inner = icalcomponent_get_first_component(z.get(), ICAL_VTIMEZONE_COMPONENT)) {
      // The zone must be detached before it gets its new parent, since its old parent is freed at
      // the end of this round and would take the zone with it.
      icalcomponent_remove_component(z.get(), inner);
      icalcomponent_add_component(root.get(), inner);
    }
  }
  // The string belongs to libical's own ring of temporary buffers, so it is copied into a
  // std::string at once.
  const char* text = icalcomponent_as_ical_string(root.get());
  return std::string(text ? text : "");
}

// The uid is what the service needs to modify or remove the event; the fields let refreshEntry see
// whether a rewrite is needed.
struct FoundEntry {
  std::string uid;
  CalendarEntry::Fields fields;
};

// The meeting's entry in an opened calendar: the first event with its link near its time.
Result<std::optional<FoundEntry>> findEntry(eds::EdsCalendar& calendar, const Transcript& t) {
  const auto wanted = CalendarEntry::fields(t);
  // The search reaches one day past each end, so an entry whose time was moved a little is still
  // found: for a meeting from 10:00 to 11:00 it runs from 10:00 the day before to 11:00 the day
  // after.
  auto objects = calendar.objectsInRange(wanted.start - kDay, wanted.end + kDay);
  if (!objects) return fail(objects.error());
  for (const auto& text : *objects) {
    Component c = parse(text);
    const icalcomponent_kind kind = c ? icalcomponent_isa(c.get()) : ICAL_NO_COMPONENT;
    if (kind == ICAL_NO_COMPONENT || kind == ICAL_XLICINVALID_COMPONENT || kind == ICAL_X_COMPONENT)
      return fail(eds::EdsError::BadReply, i18n("The calendar service gave an answer that can't be read."),
                  calendar.objectPath() + ": an object that is not iCalendar");
    auto f = CalendarEntry::fieldsOf(text);
    // The link decides, not the title or the exact time. An event without a link is passed over,
    // so that two empty links never count as a match.
    if (!f || f->link.empty() || f->link != wanted.link) continue;
    icalcomponent* ev =
        kind == ICAL_VEVENT_COMPONENT ? c.get() : icalcomponent_get_first_component(c.get(), ICAL_VEVENT_COMPONENT);
    const char* uid = ev ? icalcomponent_get_uid(ev) : nullptr;
    // Without a uid the event could be neither modified nor removed later, so the search goes on.
    if (!uid || !*uid) continue;
    return std::optional<FoundEntry>(FoundEntry{uid, *f});
  }
  return std::optional<FoundEntry>();
}

// Meant for log lines: the technical detail if there is one, else the message written for the
// user.
std::string detailOf(const Error& e) { return e.detail.empty() ? e.message : e.detail; }

}  // namespace

UserCalendars::UserCalendars(Options options) : m_options(std::move(options)) {}

// With no log callback in the options, lines go to the application's shared log as warnings.
void UserCalendars::log(const std::string& line) const {
  if (m_options.log) m_options.log(line);
  else DorvuLogger::shared().warn(line);
}

namespace {

// The service, or nothing when it does not run (said in the log only when it misbehaved).
std::unique_ptr<eds::EdsClient> connectService(const UserCalendars::Options& o,
                                               const std::function<void(const std::string&)>& log,
                                               const std::string& who) {
  // A null client sends the callers to the files, whether the service is switched off in the
  // options, not running or not answering.
  if (!o.useService) return nullptr;
  auto client = eds::EdsClient::connect(o.busAddress, o.timeoutMs);
  if (client) return std::move(*client);
  if (!client.error().is(eds::EdsError::NotRunning))
    log(who + kServiceName + " did not answer (" + detailOf(client.error()) + "); using the calendar files");
  return nullptr;
}

// The account a new calendar of ours would sync through when this computer has none of its own:
// one named iCloud first, else the first that makes calendars on its server and already holds
// one; its calendars' backend with it. Nothing when there is none.
std::optional<std::pair<const eds::EdsSource*, std::string>> syncingAccount(
    const std::vector<eds::EdsSource>& sources) {
  // Gives the backend of the first calendar directly under the account, with "caldav" standing in
  // for an empty backend name. No value means the account holds no calendar, which rules it out.
  auto backendUnder = [&](const eds::EdsSource& account) -> std::optional<std::string> {
    for (const auto& s : sources)
      if (s.isCalendar && s.parent == account.uid) return s.backendName.empty() ? std::string("caldav") : s.backendName;
    return std::nullopt;
  };
  std::optional<std::pair<const eds::EdsSource*, std::string>> first;
  for (const auto& s : sources) {
    // Candidates are enabled top-level sources that can create calendars on their server and are
    // neither calendars nor task lists themselves. The returned pointer points into the caller's
    // vector, which has to outlive it.
    if (!s.parent.empty() || s.isCalendar || s.isTaskList || !s.enabled || !s.remoteCreatable ||
        s.uid == UserCalendars::kLocalAccount)
      continue;
    const auto backend = backendUnder(s);
    if (!backend) continue;
    // Returning here lets iCloud win from any position: if "Work" and then "iCloud" both qualify,
    // "Work" is noted as the first, but the loop goes on and returns "iCloud".
    if (unicode::caseFolded(s.displayName) == "icloud") return std::pair(&s, *backend);
    if (!first) first = std::pair(&s, *backend);
  }
  return first;
}

// Our own calendar's source uid: the stored one while it resolves; else, only when one was
// stored before, the one writable calendar titled "Dorvu"; else, when asked, a new calendar in
// the local account, or, when this computer's own account is missing or switched off and
// syncing is allowed, in an account that syncs. Nothing when there is none and none was to be
// made.
Result<std::optional<std::string>> ownCalendar(eds::EdsClient& client, const UserCalendars::Options& o, bool create,
                                               bool allowSync) {
  auto sources = client.sources();
  if (!sources) return fail(sources.error());
  const std::string stored = o.storedCalendarId ? o.storedCalendarId() : std::string();
  std::vector<const eds::EdsSource*> titled;
  bool hasLocal = false;
  for (const auto& s : *sources) {
    // The stored id settles the matter at once, even if the user has renamed the calendar since.
    // The list of titled calendars matters only when the loop ends without this match.
    if (s.isCalendar && !stored.empty() && s.uid == stored) return std::optional<std::string>(stored);
    if (s.isCalendar && s.writable && s.displayName == CalendarEntry::kCalendarName) titled.push_back(&s);
    hasLocal = hasLocal || (s.uid == UserCalendars::kLocalAccount && s.enabled);
  }
  // If stored id A is gone and B is the single writable calendar with our title, B is adopted and
  // its id stored. With two such calendars the choice would be a guess, and with no stored id the
  // title could be the user's own, so neither case adopts one.
  if (!stored.empty() && titled.size() == 1) {
    if (o.storeCalendarId) o.storeCalendarId(titled.front()->uid);
    return std::optional<std::string>(titled.front()->uid);
  }
  // For callers that only look, having no calendar is an ordinary empty answer and not an error.
  if (!create) return std::optional<std::string>();
  std::optional<std::pair<const eds::EdsSource*, std::string>> account;
  if (!hasLocal) {
    account = syncingAccount(*sources);
    if (!account)
      return fail(CalendarEntryError::NoCalendar,
                  i18n("There is no calendar account on this computer to put Dorvu's calendar in."),
                  "no local account in the calendar service, and none that syncs");
    // This check comes before anything is created, so a refusal leaves the service unchanged. The
    // account's display name travels with the error for the question put to the user.
    if (!allowSync)
      return fail(CalendarEntryError::WouldSync, CalendarEntry::syncQuestion(account->first->displayName).title,
                  "Dorvu's calendar would be made in the syncing account " + account->first->uid,
                  account->first->displayName);
  }
  // The uid is chosen here and not by the service, so the loop below can recognise the new source
  // in the registry.
  const std::string uid = "dorvu-" + Uuid::random().str();
  auto made =
      account
          ? client.createRemoteSource(*account->first, uid,
                                      eds::EdsClient::calendarKeyFile(CalendarEntry::kCalendarName, account->first->uid,
                                                                      account->second, UserCalendars::kCalendarColor))
          : client.createSource(
                uid, eds::EdsClient::calendarKeyFile(CalendarEntry::kCalendarName, UserCalendars::kLocalAccount,
                                                     "local", UserCalendars::kCalendarColor));
  if (!made) return fail(made.error());
  // The registry publishes the new source shortly after it answered.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.timeoutMs);
  // Looks every 50 ms until timeoutMs has passed. The time is checked after the look, so even a
  // timeout of zero gets one look.
  for (;;) {
    auto now = client.sources();
    if (!now) return fail(now.error());
    for (const auto& s : *now)
      if (s.uid == uid) {
        // The id is stored only once the registry lists the source; a timeout leaves the
        // previously stored id in place.
        if (o.storeCalendarId) o.storeCalendarId(uid);
        return std::optional<std::string>(uid);
      }
    if (std::chrono::steady_clock::now() > until)
      return fail(eds::EdsError::BadReply, i18n("The calendar service did not make Dorvu's calendar."),
                  uid + " never appeared");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A null pointer in a successful result means there is no calendar of ours. That can come from
// ownCalendar only when `create` is false, so callers passing false test for it before use.
Result<std::unique_ptr<eds::EdsCalendar>> openOwn(eds::EdsClient& client, const UserCalendars::Options& o, bool create,
                                                  bool allowSync = false) {
  auto uid = ownCalendar(client, o, create, allowSync);
  if (!uid) return fail(uid.error());
  if (!*uid) return std::unique_ptr<eds::EdsCalendar>();
  return client.openCalendar(**uid);
}

}  // namespace

std::vector<MeetingCalendar::Event> UserCalendars::events(double from, double to) {
  auto logLine = [this](const std::string& l) { log(l); };
  MeetingCalendar::Limits limits;
  // The clock starts before the service is contacted, so time spent there comes off the reader's
  // share: of 5 seconds, 2 spent on the service leave 3. The clamp keeps a negative or huge
  // setting within 0 to 3600 seconds.
  limits.deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(int64_t(std::clamp(m_options.readSeconds, 0.0, 3600.0) * 1000));
  limits.log = logLine;
  if (auto client = connectService(m_options, logLine, "MeetingCalendar: ")) {
    // An error in one calendar discards the texts already gathered, and the files are read
    // instead, so the result never mixes the two origins.
    auto texts = [&]() -> Result<std::vector<std::string>> {
      auto sources = client->sources();
      if (!sources) return fail(sources.error());
      const std::string own = m_options.storedCalendarId ? m_options.storedCalendarId() : std::string();
      // A calendar is read when it and the accounts above it are switched on.
      std::map<std::string, const eds::EdsSource*> byUid;
      for (const auto& s : *sources) byUid[s.uid] = &s;
      // Climbs from the calendar through its parents; an enabled calendar under a disabled account
      // counts as off. An empty or unknown parent ends the climb, and the depth limit ends it if
      // parents form a circle.
      auto switchedOn = [&](const eds::EdsSource& s) {
        const eds::EdsSource* at = &s;
        for (size_t depth = 0; at && depth < byUid.size() + 1; ++depth) {
          if (!at->enabled) return false;
          auto up = byUid.find(at->parent);
          at = up == byUid.end() || at->parent.empty() ? nullptr : up->second;
        }
        return true;
      };
      std::vector<std::string> out;
      for (const auto& s : *sources) {
        // Our own entries of recorded meetings are never offered as meetings.
        if (!s.isCalendar || !switchedOn(s) || (!own.empty() && s.uid == own)) continue;
        auto calendar = client->openCalendar(s.uid);
        if (!calendar) return fail(calendar.error());
        auto objects = (*calendar)->objectsInRange(from, to);
        if (!objects) return fail(objects.error());
        auto text = asCalendarText(**calendar, *objects);
        if (!text) return fail(text.error());
        out.push_back(std::move(*text));
      }
      return out;
    }();
    if (texts) {
      m_lastOrigin = CalendarOrigin::Service;
      return MeetingCalendar::eventsFromTexts(*texts, from, to, m_options.ownAddresses, limits);
    }
    log(std::string("MeetingCalendar: reading ") + kServiceName + " failed (" + detailOf(texts.error()) +
        "); reading the calendar files instead");
  }
  // Reached both without a client and after a failed read, so lastOrigin names the place the
  // returned events really came from.
  m_lastOrigin = CalendarOrigin::Files;
  return MeetingCalendar::events(m_options.folders, from, to, m_options.ownAddresses, limits);
}

Result<CalendarOrigin> UserCalendars::addEntry(const Transcript& t, bool allowSync) {
  auto logLine = [this](const std::string& l) { log(l); };
  if (auto client = connectService(m_options, logLine, "CalendarEntry: ")) {
    auto written = [&]() -> Result<void> {
      auto calendar = openOwn(*client, m_options, true, allowSync);
      if (!calendar) return fail(calendar.error());
      auto existing = findEntry(**calendar, t);
      if (!existing) return fail(existing.error());
      // Reusing the uid found makes the service replace the event, so adding the same meeting
      // twice leaves one entry.
      if (*existing) return (*calendar)->modify({CalendarEntry::eventText(t, (*existing)->uid)});
      // The uid is built from the transcript's id, so it is the same each time this meeting is
      // written.
      auto made = (*calendar)->create({CalendarEntry::eventText(t, "dorvu-" + t.id.str())});
      if (!made) return fail(made.error());
      return {};
    }();
    if (written) {
      // An entry written to our file while the service was away now lives in the service.
      if (CalendarEntry::entry(m_options.entryFile, t)) CalendarEntry::remove(m_options.entryFile, t);
      return CalendarOrigin::Service;
    }
    // The user is asked first; the file would put the entry where they did not choose.
    if (written.error().is(CalendarEntryError::WouldSync)) return fail(written.error());
    log(std::string("CalendarEntry: writing to ") + kServiceName + " failed (" + detailOf(written.error()) +
        "); writing the entry to " + m_options.entryFile.string());
  }
  // The fallback for a service that is absent or failed. Once a later call reaches the service,
  // the entry is written there and this copy removed.
  auto saved = CalendarEntry::add(m_options.entryFile, t);
  if (!saved) return fail(saved.error());
  return CalendarOrigin::Files;
}

// Works on both places and never makes a calendar. A service failure is only logged, and the file
// is still refreshed.
bool UserCalendars::refreshEntry(const Transcript& t) {
  bool wrote = false;
  auto logLine = [this](const std::string& l) { log(l); };
  if (auto client = connectService(m_options, logLine, "CalendarEntry: ")) {
    auto refreshed = [&]() -> Result<bool> {
      auto calendar = openOwn(*client, m_options, false);
      if (!calendar) return fail(calendar.error());
      if (!*calendar) return false;
      auto existing = findEntry(**calendar, t);
      if (!existing) return fail(existing.error());
      if (!*existing) return false;
      const auto wanted = CalendarEntry::fields(t);
      // Only title and notes are compared; when both are equal, the service is left alone and
      // nothing counts as written.
      if ((*existing)->fields.title == wanted.title && (*existing)->fields.notes == wanted.notes) return false;
      auto modified = (*calendar)->modify({CalendarEntry::eventText(t, (*existing)->uid)});
      if (!modified) return fail(modified.error());
      return true;
    }();
    if (refreshed) wrote = *refreshed;
    else log("CalendarEntry: refreshing the entry failed (" + detailOf(refreshed.error()) + ")");
  }
  // The file's refresh stands on the left of the || on purpose: the other way round, a rewrite in
  // the service would skip it.
  return CalendarEntry::refresh(m_options.entryFile, t) || wrote;
}

// A missing calendar or entry counts as done. The file's copy is removed whatever the service
// answered, since the entry may be in either place.
void UserCalendars::removeEntry(const Transcript& t) {
  auto logLine = [this](const std::string& l) { log(l); };
  if (auto client = connectService(m_options, logLine, "CalendarEntry: ")) {
    auto removed = [&]() -> Result<void> {
      auto calendar = openOwn(*client, m_options, false);
      if (!calendar) return fail(calendar.error());
      if (!*calendar) return {};
      auto existing = findEntry(**calendar, t);
      if (!existing) return fail(existing.error());
      if (!*existing) return {};
      return (*calendar)->remove((*existing)->uid);
    }();
    if (!removed) log("CalendarEntry: removing the entry failed (" + detailOf(removed.error()) + ")");
  }
  CalendarEntry::remove(m_options.entryFile, t);
}

// The service's entry is preferred. The file is asked when the service has none, fails or is away,
// because the entry may have been written during an outage.
std::optional<CalendarEntry::Fields> UserCalendars::entry(const Transcript& t) {
  auto logLine = [this](const std::string& l) { log(l); };
  if (auto client = connectService(m_options, logLine, "CalendarEntry: ")) {
    auto found = [&]() -> Result<std::optional<FoundEntry>> {
      auto calendar = openOwn(*client, m_options, false);
      if (!calendar) return fail(calendar.error());
      if (!*calendar) return std::optional<FoundEntry>();
      return findEntry(**calendar, t);
    }();
    if (found && *found) return (*found)->fields;
    if (!found) log("CalendarEntry: looking for the entry failed (" + detailOf(found.error()) + ")");
  }
  return CalendarEntry::entry(m_options.entryFile, t);
}

}  // namespace dorvu::meeting
