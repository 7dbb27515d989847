#include "dictation/pasteboard_snapshot.h"

#include <algorithm>

namespace dorvu::dictation {
namespace {

const std::vector<std::string>& plainTypes() {
  static const std::vector<std::string> t{"UTF8_STRING",
                                          "text/plain;charset=utf-8",
                                          "STRING",
                                          "TEXT",
                                          "text/plain",
                                          "text/uri-list",
                                          "x-special/gnome-copied-files",
                                          "text/tab-separated-values"};
  return t;
}

const std::vector<std::string>& richTypes() {
  static const std::vector<std::string> t{"text/rtf", "application/rtf", "text/richtext", "text/html"};
  return t;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

PasteboardSnapshot::Group PasteboardSnapshot::groupOf(const std::string& target) {
  if (contains(plainTypes(), target)) return Group::Plain;
  if (contains(richTypes(), target)) return Group::Rich;
  return Group::Other;
}

PasteboardSnapshot PasteboardSnapshot::empty() {
  PasteboardSnapshot s;
  s.sourceWasEmpty = true;
  return s;
}

PasteboardSnapshot PasteboardSnapshot::capture(x11::Clipboard& clipboard, x11::Clipboard::Deadline by) {
  PasteboardSnapshot snap;
  const auto targets = clipboard.targets(by);
  if (!targets) return snap;  // no answer: nothing can be given back
  if (targets->empty()) {
    snap.sourceWasEmpty = true;
    return snap;
  }
  std::map<std::string, x11::Bytes> item;
  // A clipboard we gave back carries the password managers' marker without holding a password;
  // the markers are put on again at the next give-back.
  const bool givenBack = contains(*targets, x11::kGivenBackTarget);
  snap.isSecret = contains(*targets, x11::kConcealedTarget) && !givenBack;
  const auto isMarker = [givenBack](const std::string& t) {
    return givenBack && (t == x11::kGivenBackTarget || t == x11::kConcealedTarget);
  };
  // A format the owner refuses is skipped; one it has not answered by the deadline leaves the
  // copy incomplete, and nothing more is asked.
  bool ranOut = false;
  const auto readInTime = [&](const std::string& t) -> std::optional<x11::Bytes> {
    auto data = std::chrono::steady_clock::now() < by ? clipboard.read(t, by) : std::nullopt;
    if (!data && std::chrono::steady_clock::now() >= by) ranOut = true;
    return data;
  };
  for (const auto& t : *targets) {
    if (groupOf(t) != Group::Plain || isMarker(t)) continue;
    auto data = readInTime(t);
    if (ranOut) break;
    if (!data) continue;
    if (data->size() > kPlainLimit) {
      snap.leftSomethingOut = true;
      continue;
    }
    item[t] = std::move(*data);
  }
  size_t budget = kSharedBudget;
  for (Group pass : {Group::Rich, Group::Other}) {
    for (const auto& t : *targets) {
      if (ranOut) break;
      if (groupOf(t) != pass || isMarker(t)) continue;
      auto data = readInTime(t);
      if (!data) continue;
      if (data->size() > budget) {
        snap.leftSomethingOut = true;
        break;  // this pass ends; the next one still runs with what is left
      }
      budget -= data->size();
      item[t] = std::move(*data);
    }
  }
  if (ranOut) snap.leftSomethingOut = true;
  if (!item.empty()) snap.items.push_back(std::move(item));
  return snap;
}

std::vector<std::string> PasteboardSnapshot::orderedTypes(const std::map<std::string, x11::Bytes>& item) {
  std::vector<std::string> order;
  for (const auto* list : {&plainTypes(), &richTypes()})
    for (const auto& t : *list)
      if (item.count(t)) order.push_back(t);
  for (const auto& [t, _] : item)  // the map is already sorted by name
    if (groupOf(t) == Group::Other) order.push_back(t);
  return order;
}

bool PasteboardSnapshot::restore(x11::Clipboard& clipboard, const std::function<void(const std::string&)>& warn) const {
  if (!items.empty()) {
    // The X11 clipboard holds one item; a snapshot taken from it never has more.
    std::vector<x11::Format> formats;
    for (const auto& t : orderedTypes(items.front())) formats.emplace_back(t, items.front().at(t));
    // Clipboard histories would record the give-back as a new copy of what they hold already.
    const std::string_view hint = x11::kConcealedValue;
    formats.emplace_back(x11::kConcealedTarget, x11::Bytes(hint.begin(), hint.end()));
    formats.emplace_back(x11::kGivenBackTarget, x11::Bytes{});
    if (clipboard.write(std::move(formats))) return true;
    if (warn) warn("PasteboardSnapshot: restore failed after clearing — clipboard is now empty");
    return false;
  }
  if (sourceWasEmpty) {
    clipboard.write({});
    return true;
  }
  return false;
}

}  // namespace dorvu::dictation
