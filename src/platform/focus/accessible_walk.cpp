#include "platform/focus/accessible_walk.h"

#include <deque>

#include "platform/focus/focused_app.h"

namespace dorvu::focus {

WalkResult findDocumentHost(std::unique_ptr<AccessibleNode> root, const WalkLimits& limits) {
  if (!root) return {};
  const auto start = limits.clock();
  // A busy browser answers the walk's many small requests too slowly for the time limit; its own
  // search of the tree is one request, which may take the walk's time.
  if (auto found = root->firstWebDocument(limits.maxTime); found && *found)
    if (auto address = (*found)->documentAddress()) return {true, hostOf(*address)};
  std::deque<std::unique_ptr<AccessibleNode>> queue;
  queue.push_back(std::move(root));
  int visited = 0;
  while (!queue.empty()) {
    if (visited >= limits.maxElements || limits.clock() - start >= limits.maxTime) return {};
    ++visited;
    auto node = std::move(queue.front());
    queue.pop_front();
    if (node->isWebDocument().value_or(false)) {
      if (auto address = node->documentAddress()) return {true, hostOf(*address)};
      continue;
    }
    for (auto& child : node->children()) queue.push_back(std::move(child));
  }
  return {};
}

}  // namespace dorvu::focus
