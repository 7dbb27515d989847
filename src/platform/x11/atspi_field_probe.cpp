// AT-SPI stays in this file so that only it sees GLib and D-Bus headers.
#include "platform/x11/atspi_field_probe.h"

#include <atspi/atspi.h>

#include <chrono>
#include <deque>
#include <mutex>

#include "platform/focus/atspi_session.h"

namespace dorvu::x11 {
namespace {

void clear(GError*& e) {
  if (e) g_error_free(e);
  e = nullptr;
}

AtspiAccessible* application(int pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return nullptr;
  GError* err = nullptr;
  const gint n = atspi_accessible_get_child_count(desktop, &err);
  clear(err);
  AtspiAccessible* found = nullptr;
  for (gint i = 0; i < n && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &err);
    clear(err);
    if (!app) continue;
    const guint appPid = atspi_accessible_get_process_id(app, &err);
    const bool match = !err && int(appPid) == pid;
    clear(err);
    if (match) found = app;
    else g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

bool focused(AtspiAccessible* a) {
  AtspiStateSet* states = atspi_accessible_get_state_set(a);
  if (!states) return false;
  const bool f = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
  g_object_unref(states);
  return f;
}

// Breadth first, within an element and time budget.
AtspiAccessible* focusedElement(AtspiAccessible* app) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  std::deque<AtspiAccessible*> queue{static_cast<AtspiAccessible*>(g_object_ref(app))};
  AtspiAccessible* found = nullptr;
  int visited = 0;
  while (!queue.empty() && !found && visited < 2000 && std::chrono::steady_clock::now() < deadline) {
    AtspiAccessible* a = queue.front();
    queue.pop_front();
    ++visited;
    if (a != app && focused(a)) {
      found = a;
      break;
    }
    GError* err = nullptr;
    const gint n = atspi_accessible_get_child_count(a, &err);
    clear(err);
    for (gint i = 0; i < n; ++i) {
      AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, &err);
      clear(err);
      if (c) queue.push_back(c);
    }
    g_object_unref(a);
  }
  for (auto* a : queue) g_object_unref(a);
  return found;
}

class AtspiFieldProbe final : public FieldProbe {
 public:
  std::optional<FieldLook> look(int pid) override {
    if (pid <= 0) return std::nullopt;
    std::lock_guard g(focus::atspiMutex());
    if (!focus::atspiReady()) return std::nullopt;
    AtspiAccessible* app = application(pid);
    if (!app) return std::nullopt;
    FieldLook out;
    out.pid = pid;
    AtspiAccessible* el = focusedElement(app);
    g_object_unref(app);
    if (!el) return out;
    GError* err = nullptr;
    // The element's identity is its bus name and object path.
    const AtspiObject* obj = ATSPI_OBJECT(el);
    out.element = std::string(obj->app && obj->app->bus_name ? obj->app->bus_name : "") + (obj->path ? obj->path : "");
    const AtspiRole role = atspi_accessible_get_role(el, &err);
    clear(err);
    out.password = role == ATSPI_ROLE_PASSWORD_TEXT;
    if (AtspiText* text = atspi_accessible_get_text_iface(el)) {
      out.text = true;
      const gint caret = atspi_text_get_caret_offset(text, &err);
      if (!err && caret >= 0) {
        out.caretOffset = caret;
        if (caret > 0 && !out.password) {
          gchar* before = atspi_text_get_text(text, caret - 1, caret, &err);
          if (!err && before && *before) out.before = std::string(before);
          g_free(before);
        }
      }
      clear(err);
      g_object_unref(text);
    }
    g_object_unref(el);
    return out;
  }
};

}  // namespace

std::unique_ptr<FieldProbe> atspiFieldProbe() { return std::make_unique<AtspiFieldProbe>(); }

std::optional<std::string> atspiSelectedText(int pid) {
  if (pid <= 0) return std::nullopt;
  std::lock_guard g(focus::atspiMutex());
  if (!focus::atspiReady()) return std::nullopt;
  AtspiAccessible* app = application(pid);
  if (!app) return std::nullopt;
  AtspiAccessible* el = focusedElement(app);
  g_object_unref(app);
  if (!el) return std::nullopt;
  std::optional<std::string> out;
  GError* err = nullptr;
  const AtspiRole role = atspi_accessible_get_role(el, &err);
  clear(err);
  AtspiText* text = role == ATSPI_ROLE_PASSWORD_TEXT ? nullptr : atspi_accessible_get_text_iface(el);
  if (text) {
    const gint n = atspi_text_get_n_selections(text, &err);
    clear(err);
    if (n > 0) {
      AtspiRange* range = atspi_text_get_selection(text, 0, &err);
      clear(err);
      if (range && range->end_offset > range->start_offset) {
        gchar* selected = atspi_text_get_text(text, range->start_offset, range->end_offset, &err);
        if (!err && selected && *selected) out = std::string(selected);
        clear(err);
        g_free(selected);
      }
      if (range) g_free(range);
    }
    g_object_unref(text);
  }
  g_object_unref(el);
  return out;
}

}  // namespace dorvu::x11
