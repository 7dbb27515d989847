/*
 * Keeps one process-wide list of spoken-to-written replacements behind a reader-writer lock:
 * changes take it exclusively, lookups and the count share it. Keys are lower-cased when stored,
 * removed and looked up, so the case of the input does not matter.
 */
#include "speech/textnorm/custom_rules.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace sonvexa::textnorm::custom_rules {

namespace {
struct CustomRule {
  std::string spoken;
  std::string written;
};
struct Store {
  std::shared_mutex lock;
  std::vector<CustomRule> rules;
};
Store& store() {
  static Store s;  // never torn down while another thread may still look rules up
  return s;
}
}  // namespace

void add_rule(std::string_view spoken, std::string_view written) {
  const std::string key = to_lower(spoken);
  Store& s = store();
  std::unique_lock guard(s.lock);
  // Replacing in place keeps at most one rule per key, so the first match in parse is the only
  // one.
  for (auto& r : s.rules) {
    if (r.spoken == key) {
      r.written = std::string(written);
      return;
    }
  }
  s.rules.push_back({key, std::string(written)});
}

bool remove_rule(std::string_view spoken) {
  const std::string key = to_lower(spoken);
  Store& s = store();
  std::unique_lock guard(s.lock);
  const size_t before = s.rules.size();
  std::erase_if(s.rules, [&](const CustomRule& r) { return r.spoken == key; });
  return s.rules.size() < before;
}

void clear_rules() {
  Store& s = store();
  std::unique_lock guard(s.lock);
  s.rules.clear();
}

size_t rule_count() {
  Store& s = store();
  std::shared_lock guard(s.lock);
  return s.rules.size();
}

Opt parse(std::string_view text) {
  const std::string lowered = to_lower(text);
  // The key is a view into `lowered`, which must therefore outlive the search.
  const std::string_view key = trim(lowered);
  Store& s = store();
  std::shared_lock guard(s.lock);
  for (const auto& r : s.rules)
    if (r.spoken == key) return r.written;
  return std::nullopt;
}

}  // namespace sonvexa::textnorm::custom_rules
