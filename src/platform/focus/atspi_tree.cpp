// AT-SPI is kept to this file so that only the focus library sees GLib and D-Bus headers.
#include <atspi/atspi.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/focus/accessible_walk.h"
#include "platform/focus/atspi_session.h"

namespace dorvu::focus {
namespace {

constexpr int kRequestTimeoutMs = 250;
// Finding the application: the desktop's list and each application's process, and the wait
// behind another look.
constexpr int kApplicationBound = 1500;

class AtspiNode final : public AccessibleNode {
 public:
  explicit AtspiNode(AtspiAccessible* a) : m_a(a) {}  // takes the reference
  ~AtspiNode() override {
    postToAtspiThread([a = m_a] { g_object_unref(a); });
  }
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

// An element's requests, each made on the AT-SPI thread. A request that has not ended by its
// bound is answered as one the element did not answer.
class ThreadNode final : public AccessibleNode {
 public:
  // Wraps an element made on the AT-SPI thread.
  explicit ThreadNode(std::shared_ptr<AccessibleNode> n) : m_n(std::move(n)) {}
  std::optional<bool> isWebDocument() override {
    return ask<std::optional<bool>>([n = m_n] { return n->isWebDocument(); }, kCallBound).value_or(std::nullopt);
  }
  std::optional<std::string> documentAddress() override {
    return ask<std::optional<std::string>>([n = m_n] { return n->documentAddress(); }, kCallBound)
        .value_or(std::nullopt);
  }
  std::vector<std::unique_ptr<AccessibleNode>> children() override {
    using Nodes = std::vector<std::shared_ptr<AccessibleNode>>;
    auto raw = ask<Nodes>(
        [n = m_n] {
          Nodes out;
          for (auto& c : n->children()) out.push_back(std::move(c));
          return out;
        },
        kCallBound);
    std::vector<std::unique_ptr<AccessibleNode>> out;
    if (raw)
      for (auto& c : *raw) out.push_back(std::make_unique<ThreadNode>(std::move(c)));
    return out;
  }
  std::optional<std::unique_ptr<AccessibleNode>> firstWebDocument(std::chrono::milliseconds wait) override {
    using Found = std::optional<std::shared_ptr<AccessibleNode>>;
    auto found = ask<Found>(
        [n = m_n, wait]() -> Found {
          auto f = n->firstWebDocument(wait);
          if (!f) return std::nullopt;
          return std::shared_ptr<AccessibleNode>(std::move(*f));
        },
        wait + kCallBound);
    if (!found || !*found) return std::nullopt;
    if (!**found) return std::unique_ptr<AccessibleNode>();
    return std::unique_ptr<AccessibleNode>(std::make_unique<ThreadNode>(std::move(**found)));
  }

 private:
  // A few requests of 250 ms each, and the wait behind another look.
  static constexpr std::chrono::milliseconds kCallBound{1000};

  template <class T>
  static std::optional<T> ask(std::function<T()> work, std::chrono::milliseconds bound) {
    const auto until = AtspiClock::now() + bound;
    return askAtspiThread<T>(std::move(work), until, until);
  }

  // Shared with the work on the AT-SPI thread, which may outlive a caller that gave up.
  std::shared_ptr<AccessibleNode> m_n;
};

}  // namespace

std::unique_ptr<AccessibleNode> atspiApplication(int pid) {
  if (pid <= 0) return nullptr;
  const auto until = AtspiClock::now() + std::chrono::milliseconds(kApplicationBound);
  auto found = askAtspiThread<std::shared_ptr<AccessibleNode>>(
      [pid]() -> std::shared_ptr<AccessibleNode> {
        if (!atspiReady()) return nullptr;
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return nullptr;
        std::shared_ptr<AccessibleNode> found;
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
          if (!pe && static_cast<int>(appPid) == pid) found = std::make_shared<AtspiNode>(app);
          else g_object_unref(app);
        }
        g_object_unref(desktop);
        return found;
      },
      until, until);
  if (!found || !*found) return nullptr;
  return std::make_unique<ThreadNode>(std::move(*found));
}

}  // namespace dorvu::focus
