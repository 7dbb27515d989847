#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace dorvu::app {

// The action words one part of the program answers, each with what it does. The menus, the
// status panel, the pill and the command palette send words by name ("toggleRecording",
// "setLanguage:sv"); one table both runs a word and says, without running it, whether the word is
// answered, so that what is answered and what is run cannot drift apart. `Args` are what every
// handler of the table is handed besides the word (the menu item's represented object, say).
template <class... Args>
class ActionWords {
 public:
  // Whole words.
  ActionWords& on(std::initializer_list<std::string_view> words, std::function<void(Args...)> run) {
    for (std::string_view word : words)
      m_entries.push_back({std::string(word), false, [run](std::string_view, Args... args) {
                             run(args...);
                             return true;
                           }});
    return *this;
  }

  // A word with an argument after its prefix ("setLanguage:" + "sv"). `run` gets the argument and
  // answers false when it names nothing, so that a later part may take the word.
  ActionWords& onPrefix(std::string_view prefix, std::function<bool(std::string_view argument, Args...)> run) {
    m_entries.push_back({std::string(prefix), true, std::move(run)});
    return *this;
  }

  bool answers(std::string_view action) const { return find(action) != nullptr; }

  // False for a word no entry answers, or one whose argument its entry refused.
  bool perform(std::string_view action, Args... args) const {
    const Entry* entry = find(action);
    if (!entry) return false;
    return entry->run(entry->prefix ? action.substr(entry->word.size()) : std::string_view(), args...);
  }

 private:
  struct Entry {
    std::string word;
    bool prefix = false;
    std::function<bool(std::string_view, Args...)> run;
  };

  const Entry* find(std::string_view action) const {
    for (const Entry& e : m_entries)
      if (e.prefix ? action.starts_with(e.word) : action == e.word) return &e;
    return nullptr;
  }

  std::vector<Entry> m_entries;
};

}  // namespace dorvu::app
