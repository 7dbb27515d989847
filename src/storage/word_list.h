#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/record_values.h"
#include "storage/timed_word.h"

namespace dorvu {

// A paragraph's timed words, used like std::optional<std::vector<TimedWord>>, that may also hold
// the stored JSON array still unread. Transcripts of an hour carry tens of thousands of words
// that the list of transcripts never shows, so the store leaves them as the bytes it read and
// each list is read on its first access instead.
//
// Reading is thread-safe and happens once for every copy of the list. Elements that cannot be
// read are left out one by one, named in `losses()` and logged; the others are kept. Until the
// list is replaced, the stored bytes stay its saved form, so a record whose words were never
// read, or held an unreadable word, is written back exactly as it was read.
//
// Only const access is offered: a list changes by assigning a new one.
class WordList {
 public:
  WordList() = default;
  WordList(std::nullopt_t) {}
  WordList(std::vector<TimedWord> words) : m_words(std::move(words)) {}
  WordList(std::optional<std::vector<TimedWord>> words) : m_words(std::move(words)) {}

  // The JSON array `json`, which lies inside the buffer `owner` keeps alive. `where` names the
  // list in the log ("paragraphs[3] of <id>").
  static WordList stored(std::shared_ptr<const void> owner, std::string_view json, std::string where);

  // True for a stored list, even one none of whose elements can be read.
  bool has_value() const { return m_stored != nullptr || m_words.has_value(); }
  explicit operator bool() const { return has_value(); }
  // Reads a stored list first. Must not be called without a value.
  const std::vector<TimedWord>& operator*() const;
  const std::vector<TimedWord>* operator->() const { return &**this; }
  const std::vector<TimedWord>& value() const { return **this; }

  void reset() {
    m_stored.reset();
    m_words.reset();
  }

  // The stored JSON array while the list was not replaced; nothing otherwise.
  std::optional<std::string_view> storedJson() const;
  // Whether a stored list has been read (always true for a list that was assigned).
  bool isRead() const;
  // Names such as "words[2]" of elements a stored list had to leave out; reads the list.
  std::vector<std::string> losses() const;

  // Compares the words; stored lists are read first.
  bool operator==(const WordList& other) const;

 private:
  struct Stored;
  std::shared_ptr<Stored> m_stored;  // shared by copies, so that the list is read only once
  std::optional<std::vector<TimedWord>> m_words;
};

}  // namespace dorvu
