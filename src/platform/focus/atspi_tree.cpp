// AT-SPI is kept to this file so that only the focus library sees GLib and D-Bus headers.
#include <atspi/atspi.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/focus/accessible_walk.h"
#include "platform/focus/atspi_session.h"

namespace dorvu::focus {
namespace {

constexpr int kRequestTimeoutMs = 250;

class AtspiNode final : public AccessibleNode {
 public:
  explicit AtspiNode(AtspiAccessible* a) : m_a(a) {}  // takes the reference
  ~AtspiNode() override { g_object_unref(m_a); }
  AtspiNode(const AtspiNode&) = delete;
  AtspiNode& operator=(const AtspiNode&) = delete;

  std::optional<bool> isWebDocument() override {
    GError* err = nullptr;
    const AtspiRole role = atspi_accessible_get_role(m_a, &err);
    if (err) {
      g_error_free(err);
      return std::nullopt;
    }
    return role == ATSPI_ROLE_DOCUMENT_WEB;
  }

  std::optional<std::string> documentAddress() override {
    AtspiDocument* doc = atspi_accessible_get_document_iface(m_a);
    if (!doc) return std::nullopt;
    std::optional<std::string> out;
    // Firefox names the attribute "DocURL", Chromium "URI".
    for (std::string name : {"DocURL", "URI"}) {
      GError* err = nullptr;
      gchar* v = atspi_document_get_document_attribute_value(doc, name.data(), &err);
      if (err) g_error_free(err);
      if (v) {
        if (*v) out = std::string(v);
        g_free(v);
      }
      if (out) break;
    }
    g_object_unref(doc);
    return out;
  }

  std::vector<std::unique_ptr<AccessibleNode>> children() override {
    std::vector<std::unique_ptr<AccessibleNode>> out;
    GError* err = nullptr;
    const gint n = atspi_accessible_get_child_count(m_a, &err);
    if (err) {
      g_error_free(err);
      return out;
    }
    for (gint i = 0; i < n; ++i) {
      AtspiAccessible* c = atspi_accessible_get_child_at_index(m_a, i, &err);
      if (err) {
        g_error_free(err);
        err = nullptr;
        continue;
      }
      if (c) out.push_back(std::make_unique<AtspiNode>(c));
    }
    return out;
  }

  std::optional<std::unique_ptr<AccessibleNode>> firstWebDocument(std::chrono::milliseconds wait) override {
    AtspiCollection* collection = atspi_accessible_get_collection_iface(m_a);
    if (!collection) return std::nullopt;
    AtspiStateSet* anyState = atspi_state_set_new(nullptr);
    GArray* roles = g_array_new(FALSE, FALSE, sizeof(gint));
    const gint web = ATSPI_ROLE_DOCUMENT_WEB;
    g_array_append_val(roles, web);
    AtspiMatchRule* rule =
        atspi_match_rule_new(anyState, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, roles,
                             ATSPI_Collection_MATCH_ANY, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
    GError* err = nullptr;
    // The one request may take the whole walk's time; every other request keeps its own limit.
    atspi_set_timeout(int(wait.count()), int(wait.count()));
    GArray* matches =
        atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &err);
    atspi_set_timeout(kRequestTimeoutMs, kRequestTimeoutMs);
    g_object_unref(rule);
    g_array_unref(roles);
    g_object_unref(anyState);
    g_object_unref(collection);
    if (err) {
      g_error_free(err);
      if (matches) g_array_unref(matches);
      return std::nullopt;
    }
    std::unique_ptr<AccessibleNode> first;
    for (guint i = 0; matches && i < matches->len; ++i) {
      AtspiAccessible* a = g_array_index(matches, AtspiAccessible*, i);
      if (!a) continue;
      if (!first) first = std::make_unique<AtspiNode>(a);
      else g_object_unref(a);
    }
    if (matches) g_array_unref(matches);
    return first;
  }

 private:
  AtspiAccessible* m_a;
};

// Serialises every AT-SPI call of the walk on the process-wide lock.
class LockedNode final : public AccessibleNode {
 public:
  explicit LockedNode(std::unique_ptr<AccessibleNode> n) : m_n(std::move(n)) {}
  ~LockedNode() override {
    std::lock_guard lock(atspiMutex());
    m_n.reset();
  }
  std::optional<bool> isWebDocument() override {
    std::lock_guard lock(atspiMutex());
    return m_n->isWebDocument();
  }
  std::optional<std::string> documentAddress() override {
    std::lock_guard lock(atspiMutex());
    return m_n->documentAddress();
  }
  std::vector<std::unique_ptr<AccessibleNode>> children() override {
    std::vector<std::unique_ptr<AccessibleNode>> raw;
    {
      std::lock_guard lock(atspiMutex());
      raw = m_n->children();
    }
    std::vector<std::unique_ptr<AccessibleNode>> out;
    for (auto& c : raw) out.push_back(std::make_unique<LockedNode>(std::move(c)));
    return out;
  }
  std::optional<std::unique_ptr<AccessibleNode>> firstWebDocument(std::chrono::milliseconds wait) override {
    std::optional<std::unique_ptr<AccessibleNode>> found;
    {
      std::lock_guard lock(atspiMutex());
      found = m_n->firstWebDocument(wait);
    }
    if (found && *found) *found = std::make_unique<LockedNode>(std::move(*found));
    return found;
  }

 private:
  std::unique_ptr<AccessibleNode> m_n;
};

}  // namespace

std::timed_mutex& atspiMutex() {
  static std::timed_mutex m;
  return m;
}

bool atspiReady() {
  static const bool ready = [] {
    // Without a session bus libdbus would try to start one on the X display; the tab reader
    // must never launch daemons.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* a11y = std::getenv("AT_SPI_BUS_ADDRESS");
    if ((!bus || !*bus) && (!a11y || !*a11y)) return false;
    if (atspi_init() > 1) return false;
    atspi_set_timeout(kRequestTimeoutMs, kRequestTimeoutMs);
    return true;
  }();
  return ready;
}

std::unique_ptr<AccessibleNode> atspiApplication(int pid) {
  if (pid <= 0) return nullptr;
  std::lock_guard lock(atspiMutex());
  if (!atspiReady()) return nullptr;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return nullptr;
  std::unique_ptr<AccessibleNode> found;
  GError* err = nullptr;
  const gint n = atspi_accessible_get_child_count(desktop, &err);
  if (err) g_error_free(err);
  for (gint i = 0; !err && i < n && !found; ++i) {
    GError* e = nullptr;
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &e);
    if (e) {
      g_error_free(e);
      continue;
    }
    if (!app) continue;
    GError* pe = nullptr;
    const guint appPid = atspi_accessible_get_process_id(app, &pe);
    if (pe) g_error_free(pe);
    if (!pe && static_cast<int>(appPid) == pid) found = std::make_unique<LockedNode>(std::make_unique<AtspiNode>(app));
    else g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

}  // namespace dorvu::focus
