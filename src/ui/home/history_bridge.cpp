/*
 * Keeps a copy of the history and of the enabled dictionary entries for the pages. A history
 * notification leads to reload, which copies the entries and goes on into refreshDictionaryLists;
 * a dictionary change enters at that second step. Both end in published, so a reload is announced
 * once, with entries and word lists in place.
 */
#include "ui/home/history_bridge.h"

#include <algorithm>

#include "dictionary/dictionary_store.h"
#include "platform/serial_queue.h"
#include "platform/unicode_text.h"
#include "storage/history_store.h"

namespace dorvu::ui {

namespace {
// An empty part counts as absent, since find would report an empty string at position 0.
bool containsFolded(const std::string& text, const std::string& part) {
  return !part.empty() && unicode::fold(text).find(unicode::fold(part)) != std::string::npos;
}
}  // namespace

DictionaryMarks dictionaryMarks(const std::vector<DictionaryEntry>& entries, const HistoryEntry& dictation) {
  DictionaryMarks marks;
  for (const auto& e : entries) {
    if (!e.enabled || e.createdAt > dictation.timestamp) continue;
    if (!e.replacement) {
      marks.vocabulary.push_back(e.term);
      continue;
    }
    const auto spoken = e.allTerms();
    // One spoken form is enough. With "jay son" spoken and "JSON" as output, the raw text must
    // hold the first and the clean text the second; JSON in the clean text alone may have been
    // dictated as such.
    const bool said = std::any_of(spoken.begin(), spoken.end(),
                                  [&](const std::string& t) { return containsFolded(dictation.rawText, t); });
    if (said && containsFolded(dictation.cleanText, *e.replacement)) marks.replacements.push_back(*e.replacement);
  }
  return marks;
}

HistoryBridge::HistoryBridge(Deps deps) : m_deps(std::move(deps)) {
  reload();
  std::weak_ptr<bool> weak = m_alive;
  for (const char* name : {HistoryStore::kDidFinishLoading, HistoryStore::kDidChange}) {
    auto token = m_deps.notifications.addObserver(name, [this, weak](const Notification&) {
      if (isAlive(weak)) reload();
    });
    m_subscriptions.emplace_back(m_deps.notifications, token);
  }
  // The store tells before it changes; the lists are read one turn later, once the new entries
  // have landed.
  m_dictionaryToken = m_deps.dictionary.observe([this, weak, main = &m_deps.main] {
    main->post([this, weak] {
      if (isAlive(weak)) refreshDictionaryLists();
    });
  });
}

// Removing the observer does not take back tasks already posted to the main queue; ending the
// token makes those drop out when they run.
HistoryBridge::~HistoryBridge() {
  m_deps.dictionary.removeObserver(m_dictionaryToken);
  m_alive.end();
}

void HistoryBridge::reload() {
  m_animated = !(m_deps.reducedMotion && m_deps.reducedMotion());
  m_entries = m_deps.store.entries();
  // Raised before the publish, so an observer that compares revisions sees the new number together
  // with the new entries.
  ++m_entriesRevision;
  refreshDictionaryLists();
}

void HistoryBridge::refreshDictionaryLists() {
  std::vector<std::string> terms;
  std::vector<std::string> outputs;
  m_enabled.clear();
  for (const auto& e : m_deps.dictionary.entries()) {
    if (!e.enabled) continue;
    m_enabled.push_back(e);
    if (e.replacement) outputs.push_back(*e.replacement);
    else terms.push_back(e.term);
  }
  m_vocabularyTerms = std::move(terms);
  m_replacementOutputs = std::move(outputs);
  published();
}

void HistoryBridge::published() { m_observers.post("changed"); }

NotificationCenter::Token HistoryBridge::observe(std::function<void()> observer) {
  return m_observers.addObserver("changed", [observer = std::move(observer)](const Notification&) { observer(); });
}

void HistoryBridge::removeObserver(NotificationCenter::Token token) { m_observers.removeObserver(token); }

}  // namespace dorvu::ui
