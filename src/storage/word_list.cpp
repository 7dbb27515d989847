/*
 * Puts off parsing a stored JSON word list until its words or losses are first asked for. Copies
 * share one `Stored` block, in which `readOnce()` parses the bytes under a once flag, collects the
 * words and notes what it left out. `storedJson()` and `isRead()` look at that block without
 * causing a read.
 */
#include "storage/word_list.h"

#include <atomic>
#include <mutex>

#include "storage/dorvu_logger.h"
#include "storage/internal/record_json.h"
#include "platform/json_depth.h"

namespace dorvu {

struct WordList::Stored {
  // `json` is only a view into memory that `owner` keeps alive, so the two belong together. Both
  // stay after the read, since storedJson() still hands out the bytes.
  std::shared_ptr<const void> owner;
  std::string_view json;
  std::string where;
  std::once_flag once;
  std::atomic<bool> read{false};
  std::vector<TimedWord> words;
  std::vector<std::string> losses;

  void readOnce() {
    std::call_once(once, [this] {
      // A word list is an array of flat records: anything deeper is damage.
      jsonread::Json list = parseUntrustedJson(json, 8);
      if (list.is_discarded() || !list.is_array()) {
        losses.push_back("words");
      } else {
        words.reserve(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
          auto w = recordjson::guarded([&] { return recordjson::readTimedWord(list[i]); });
          if (w) words.push_back(std::move(*w));
          else losses.push_back("words[" + std::to_string(i) + "]");
        }
      }
      if (!losses.empty()) {
        std::string names;
        for (const auto& l : losses) names += (names.empty() ? "" : ", ") + l;
        DorvuLogger::shared().warn("Transcript: left out unreadable " + names + " of " + where +
                                   "; the stored words are kept as they are");
      }
      // Set last, so that isRead() turns true only once the words and losses are complete.
      read = true;
    });
  }
};

WordList WordList::stored(std::shared_ptr<const void> owner, std::string_view json, std::string where) {
  WordList w;
  w.m_stored = std::make_shared<Stored>();
  w.m_stored->owner = std::move(owner);
  w.m_stored->json = json;
  w.m_stored->where = std::move(where);
  return w;
}

const std::vector<TimedWord>& WordList::operator*() const {
  if (m_stored) {
    m_stored->readOnce();
    return m_stored->words;
  }
  return *m_words;
}

std::optional<std::string_view> WordList::storedJson() const {
  if (!m_stored) return std::nullopt;
  return m_stored->json;
}

bool WordList::isRead() const { return !m_stored || m_stored->read; }

std::vector<std::string> WordList::losses() const {
  if (!m_stored) return {};
  m_stored->readOnce();
  return m_stored->losses;
}

bool WordList::operator==(const WordList& other) const {
  if (has_value() != other.has_value()) return false;
  if (!has_value()) return true;
  // Copies that share one stored block are equal without being parsed.
  if (m_stored && m_stored == other.m_stored) return true;
  return **this == *other;
}

}  // namespace dorvu
