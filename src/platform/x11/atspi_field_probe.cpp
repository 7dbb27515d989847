// AT-SPI stays in this file so that only it sees GLib and D-Bus headers.
#include "platform/x11/atspi_field_probe.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>

#include "platform/focus/atspi_session.h"

namespace dorvu::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// The whole look at a field, the application's own search included, stays within this.
constexpr std::chrono::milliseconds kLookBudget{500};
constexpr int kMaxWalked = 2000;
// Every other request keeps the session's own limit.
constexpr int kRequestTimeoutMs = 250;
// What a look may take past its budget: the found field's own few requests.
constexpr std::chrono::milliseconds kFieldReads{4 * kRequestTimeoutMs};
// How much later than its deadline a bounded look is still waited for: its last request ends
// by the deadline, and the answer has to come back from the AT-SPI thread.
constexpr std::chrono::milliseconds kHandBack{20};

// Whether a request of the look on this thread failed or found no time left: what the look did
// not find may then be there, unlike on a look that went through.
thread_local bool t_lookCut = false;

void clear(GError*& e) {
  if (e) {
    g_error_free(e);
    t_lookCut = true;
  }
  e = nullptr;
}

// The limit each request of this thread has now.
thread_local int t_timeoutMs = kRequestTimeoutMs;

void setTimeout(int ms) {
  t_timeoutMs = ms;
  atspi_set_timeout(ms, ms);
}

// One request. libatspi answers one that got no reply in time with an empty value (a child count
// of -1, no text, no states) and no error, so a request that used up its whole limit is taken
// for one that failed, whichever it was.
template <class Request>
auto ask(Request&& request) {
  const auto from = Clock::now();
  auto answer = request();
  if (Clock::now() - from >= std::chrono::milliseconds(t_timeoutMs)) t_lookCut = true;
  return answer;
}

// A child count that came back without an answer.
gint counted(gint n) {
  if (n < 0) t_lookCut = true;
  return std::max(n, 0);
}

// Gives the next request what is left before `deadline`, at most a request's usual limit;
// false once nothing is left. A stopped or busy application then costs the look no more than
// its bound.
bool allow(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) {
    t_lookCut = true;
    return false;
  }
  setTimeout(int(std::min<std::chrono::milliseconds::rep>(left, kRequestTimeoutMs)));
  return true;
}

// The usual limit again once a bounded search is over.
struct UsualTimeout {
  ~UsualTimeout() { setTimeout(kRequestTimeoutMs); }
};

AtspiAccessible* application(int pid, Clock::time_point deadline) {
  if (!allow(deadline)) return nullptr;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return nullptr;
  GError* err = nullptr;
  const gint n = counted(ask([&] { return atspi_accessible_get_child_count(desktop, &err); }));
  clear(err);
  AtspiAccessible* found = nullptr;
  for (gint i = 0; i < n && !found && allow(deadline); ++i) {
    AtspiAccessible* app = ask([&] { return atspi_accessible_get_child_at_index(desktop, i, &err); });
    clear(err);
    if (!app) continue;
    const guint appPid = ask([&] { return atspi_accessible_get_process_id(app, &err); });
    const bool match = !err && int(appPid) == pid;
    clear(err);
    if (match) found = app;
    else g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

bool hasState(AtspiAccessible* a, AtspiStateType state) {
  AtspiStateSet* states = ask([&] { return atspi_accessible_get_state_set(a); });
  if (!states) return false;
  const bool has = atspi_state_set_contains(states, state);
  g_object_unref(states);
  return has;
}

// The application's active window: the focus is in it, and a browser's other windows and its
// toolbars' many elements need not be looked through. The application itself when no window
// says it is active.
AtspiAccessible* activeWindow(AtspiAccessible* app, Clock::time_point deadline) {
  GError* err = nullptr;
  const gint n = allow(deadline) ? counted(ask([&] { return atspi_accessible_get_child_count(app, &err); })) : 0;
  clear(err);
  for (gint i = 0; i < n && allow(deadline); ++i) {
    AtspiAccessible* w = ask([&] { return atspi_accessible_get_child_at_index(app, i, &err); });
    clear(err);
    if (!w) continue;
    if (allow(deadline) && hasState(w, ATSPI_STATE_ACTIVE)) return w;
    g_object_unref(w);
  }
  return static_cast<AtspiAccessible*>(g_object_ref(app));
}

// The focused element below `root`, found by the application in one request (toolkits on the
// ATK bridge, browsers among them, search their own tree): nothing when it cannot search or did
// not answer, a null pointer when nothing below has the focus.
std::optional<AtspiAccessible*> searchFocused(AtspiAccessible* root, Clock::time_point deadline) {
  if (!allow(deadline)) return std::nullopt;
  AtspiCollection* collection = ask([&] { return atspi_accessible_get_collection_iface(root); });
  if (!collection) return std::nullopt;
  GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
  const AtspiStateType focusedState = ATSPI_STATE_FOCUSED;
  g_array_append_val(wanted, focusedState);
  AtspiStateSet* states = atspi_state_set_new(wanted);
  AtspiMatchRule* rule =
      atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                           ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
  GError* err = nullptr;
  // The search may take all that is left: it is the one request that does the walk.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  const int wait = int(std::max<std::chrono::milliseconds::rep>(left, 1));
  setTimeout(wait);
  GArray* matches = ask([&] {
    return atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &err);
  });
  g_object_unref(rule);
  g_object_unref(states);
  g_array_unref(wanted);
  g_object_unref(collection);
  if (err) {
    g_error_free(err);
    if (matches) g_array_unref(matches);
    return std::nullopt;
  }
  AtspiAccessible* found = nullptr;
  for (guint i = 0; matches && i < matches->len; ++i) {
    AtspiAccessible* a = g_array_index(matches, AtspiAccessible*, i);
    if (!a) continue;
    if (!found) found = a;
    else g_object_unref(a);
  }
  if (matches) g_array_unref(matches);
  return found;
}

// Breadth first below `root`, for toolkits that cannot search (Qt), within the element budget
// and the deadline.
AtspiAccessible* walkToFocused(AtspiAccessible* root, Clock::time_point deadline) {
  std::deque<AtspiAccessible*> queue{static_cast<AtspiAccessible*>(g_object_ref(root))};
  AtspiAccessible* found = nullptr;
  int visited = 0;
  while (!queue.empty() && !found && visited < kMaxWalked && allow(deadline)) {
    AtspiAccessible* a = queue.front();
    queue.pop_front();
    ++visited;
    if (a != root && hasState(a, ATSPI_STATE_FOCUSED)) {
      found = a;
      break;
    }
    GError* err = nullptr;
    const gint n = allow(deadline) ? counted(ask([&] { return atspi_accessible_get_child_count(a, &err); })) : 0;
    clear(err);
    for (gint i = 0; i < n && allow(deadline); ++i) {
      AtspiAccessible* c = ask([&] { return atspi_accessible_get_child_at_index(a, i, &err); });
      clear(err);
      if (c) queue.push_back(c);
    }
    g_object_unref(a);
  }
  for (auto* a : queue) g_object_unref(a);
  return found;
}

// The focused element of the application with this process id (a reference the caller drops);
// nothing when the application is not on the bus, a null pointer when no focused element was
// found in time. Every request of it ends by `deadline`.
std::optional<AtspiAccessible*> findFocused(int pid, Clock::time_point deadline) {
  UsualTimeout restore;
  AtspiAccessible* app = application(pid, deadline);
  if (!app) return std::nullopt;
  AtspiAccessible* window = activeWindow(app, deadline);
  g_object_unref(app);
  auto found = searchFocused(window, deadline);
  AtspiAccessible* el = found ? *found : walkToFocused(window, deadline);
  g_object_unref(window);
  return el;
}

// The element's identity: its bus name and object path.
std::string identity(AtspiAccessible* el) {
  const AtspiObject* obj = ATSPI_OBJECT(el);
  return std::string(obj->app && obj->app->bus_name ? obj->app->bus_name : "") + (obj->path ? obj->path : "");
}

bool isPassword(AtspiAccessible* el) {
  GError* err = nullptr;
  const AtspiRole role = ask([&] { return atspi_accessible_get_role(el, &err); });
  const bool password = !err && role == ATSPI_ROLE_PASSWORD_TEXT;
  clear(err);
  return password;
}

// The first selected range, when one holds any text.
std::optional<AtspiRange> selection(AtspiText* text) {
  GError* err = nullptr;
  const gint n = ask([&] { return atspi_text_get_n_selections(text, &err); });
  clear(err);
  if (n <= 0) return std::nullopt;
  AtspiRange* range = ask([&] { return atspi_text_get_selection(text, 0, &err); });
  clear(err);
  std::optional<AtspiRange> out;
  if (range && range->end_offset > range->start_offset && range->start_offset >= 0) out = *range;
  if (range) g_free(range);
  return out;
}

std::optional<std::string> textBetween(AtspiText* text, gint from, gint to) {
  GError* err = nullptr;
  gchar* got = ask([&] { return atspi_text_get_text(text, from, to, &err); });
  std::optional<std::string> out;
  if (!err && got) out = std::string(got);
  clear(err);
  g_free(got);
  return out;
}

class AtspiFieldProbe final : public FieldProbe {
 public:
  using FieldProbe::look;
  std::optional<FieldLook> look(int pid, bool withValue) override {
    if (pid <= 0) return std::nullopt;
    const auto deadline = Clock::now() + kLookBudget;
    // A look that could not start by its deadline (another ran long) is one that got no answer.
    return focus::askAtspiThread<std::optional<FieldLook>>(
               [pid, withValue, deadline] { return lookAt(pid, withValue, deadline); }, deadline,
               deadline + kFieldReads)
        .value_or(std::nullopt);
  }

  std::optional<std::string> focusedElement(int pid, std::chrono::milliseconds within) override {
    if (pid <= 0) return std::nullopt;
    const auto deadline = Clock::now() + within;
    // A look at a slow application may keep the AT-SPI thread: it is not waited for past the bound.
    return focus::askAtspiThread<std::optional<std::string>>(
               [pid, deadline]() -> std::optional<std::string> {
                 if (!focus::atspiReady()) return std::nullopt;
                 const auto focused = findFocused(pid, deadline);
                 if (!focused) return std::nullopt;
                 if (!*focused) return std::string();
                 std::string id = identity(*focused);
                 g_object_unref(*focused);
                 return id;
               },
               deadline, deadline + kHandBack)
        .value_or(std::nullopt);
  }

 private:
  // On the AT-SPI thread.
  static std::optional<FieldLook> lookAt(int pid, bool withValue, Clock::time_point deadline) {
    if (!focus::atspiReady()) return std::nullopt;
    const auto focused = findFocused(pid, deadline);
    if (!focused) return std::nullopt;
    FieldLook out;
    out.pid = pid;
    AtspiAccessible* el = *focused;
    if (!el) return out;
    out.element = identity(el);
    out.password = isPassword(el);
    if (AtspiText* text = atspi_accessible_get_text_iface(el)) {
      out.text = true;
      GError* err = nullptr;
      // A paste replaces the selection, so it goes where the selection begins; GTK puts the
      // caret at the selection's other end.
      const auto selected = out.password ? std::nullopt : selection(text);
      const gint caret = selected ? selected->start_offset : atspi_text_get_caret_offset(text, &err);
      if (!err && caret >= 0) {
        out.caretOffset = caret;
        if (caret > 0 && !out.password)
          if (auto before = textBetween(text, caret - 1, caret); before && !before->empty()) out.before = before;
      }
      clear(err);
      if (withValue) {
        const gint count = atspi_text_get_character_count(text, &err);
        if (!err && count >= 0) {
          out.length = count;
          if (!out.password && count <= kMaxValueCharacters) out.value = textBetween(text, 0, count);
        }
        clear(err);
      }
      g_object_unref(text);
    }
    g_object_unref(el);
    return out;
  }
};

}  // namespace

std::unique_ptr<FieldProbe> atspiFieldProbe() { return std::make_unique<AtspiFieldProbe>(); }

namespace {
FieldSelection selectionAt(int pid, Clock::time_point deadline);
}  // namespace

FieldSelection atspiSelection(int pid) {
  if (pid <= 0) return {};
  const auto deadline = Clock::now() + kLookBudget;
  // Not read in time, or never started behind a slow look: the field did not answer.
  return focus::askAtspiThread<FieldSelection>([pid, deadline] { return selectionAt(pid, deadline); }, deadline,
                                               deadline + kFieldReads)
      .value_or(FieldSelection{FieldSelection::State::TimedOut, {}});
}

namespace {

// On the AT-SPI thread.
FieldSelection selectionAt(int pid, Clock::time_point deadline) {
  FieldSelection out;
  if (!focus::atspiReady()) return out;
  t_lookCut = false;
  const auto focused = findFocused(pid, deadline);
  // An application not found, or no focused element in it, says only that the bus cannot read
  // it when every request went through in time.
  if (!focused || !*focused) {
    if (t_lookCut) out.state = FieldSelection::State::TimedOut;
    return out;
  }
  AtspiAccessible* el = *focused;
  if (isPassword(el)) {
    out.state = FieldSelection::State::Password;
  } else if (AtspiText* text = ask([&] { return atspi_accessible_get_text_iface(el); })) {
    if (const auto range = selection(text)) {
      if (auto selected = textBetween(text, range->start_offset, range->end_offset); selected && !selected->empty()) {
        out.state = FieldSelection::State::Selected;
        out.text = std::move(*selected);
      }
    }
    // Nothing selected in a field the user types into is an answer; a page's text may keep its
    // selection in an element below the one with the focus.
    if (out.state == FieldSelection::State::Unreadable && hasState(el, ATSPI_STATE_EDITABLE))
      out.state = FieldSelection::State::NothingSelected;
    g_object_unref(text);
  }
  g_object_unref(el);
  // A selection that a failed request may have hidden is not taken for none.
  if (t_lookCut && out.state != FieldSelection::State::Selected && out.state != FieldSelection::State::Password)
    out.state = FieldSelection::State::TimedOut;
  return out;
}

}  // namespace

}  // namespace dorvu::x11
