/*
 * Counts the words found in dictated text under their lower-cased form and settles which are
 * offered, kept or dropped. Text goes through characters(), which cuts it into user-perceived
 * characters, and finish(), which makes words from runs of letters and joiners; record() then
 * counts them in m_candidates. That map is the shared state: suggestions() ranks copies of its
 * records, while record(), reject(), setUnknownWord() and prune() alter it and then call changed()
 * before any persist(). Until the ledger is loaded, persist() does nothing and changed() sets the
 * flag that makes the load merge instead of replace.
 */
#include "dictionary/vocabulary_ledger.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "dictionary/internal/unicode_text.h"
#include "dictionary/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"

namespace dorvu {
namespace {

constexpr char32_t kHyphen = U'-';
constexpr char32_t kApostrophe = U'\'';
constexpr char32_t kRightQuote = U'\u2019';
// Compared after the outer joiners are stripped, while inner ones count: "it's" has four
// characters and is kept, "its" has three and is dropped.
constexpr size_t kMinWordCharacters = 4;
constexpr auto kShortLife = std::chrono::seconds(2'592'000);  // 30 days, for words said once
constexpr auto kLongLife = std::chrono::seconds(7'776'000);   // 90 days

bool isJoiner(char32_t c) { return c == kHyphen || c == kApostrophe || c == kRightQuote; }
bool isLetter(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0; }
bool isNumber(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

// A user-perceived character as the extraction sees it.
struct Character {
  icu::UnicodeString text;
  UChar32 first = 0;
  // The first scalar decides for the whole character, so "e" followed by a combining accent is one
  // letter.
  bool letter() const { return isLetter(first); }
  // A joiner counts only when it stands alone, not carrying combining marks.
  bool joiner() const { return text.countChar32() == 1 && isJoiner(static_cast<char32_t>(first)); }
  bool wordCharacter() const { return letter() || joiner(); }
};

// One iterator per thread, because it holds the text and position it works on. Creation is tried
// once per thread; after a failure this returns null on that thread and characters() falls back to
// single scalars.
icu::BreakIterator* characterBreaker() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_FAILURE(status) ? nullptr : std::move(made);
  }();
  return it.get();
}

std::vector<Character> characters(const icu::UnicodeString& u) {
  std::vector<Character> out;
  icu::BreakIterator* it = characterBreaker();
  if (it == nullptr) {
    // Without segmentation data every scalar is a character of its own.
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1))
      out.push_back({u.tempSubString(i, u.moveIndex32(i, 1) - i), u.char32At(i)});
    return out;
  }
  // The cached iterator refers to the string without owning it, so a new text must be set before
  // each walk; the previous one may be gone.
  it->setText(u);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
    out.push_back({u.tempSubString(start, end - start), u.char32At(start)});
  return out;
}

// Strips joiners from both ends and keeps the rest when it is a plausible word. A joiner never
// continues a character, so stripping whole characters is stripping the scalars.
void finish(std::vector<Character>& buffer, std::vector<std::string>& out) {
  auto begin = buffer.begin();
  auto end = buffer.end();
  while (begin != end && begin->joiner()) ++begin;
  while (end != begin && std::prev(end)->joiner()) --end;
  const bool keep = static_cast<size_t>(end - begin) >= kMinWordCharacters &&
                    std::all_of(begin, end, [](const Character& c) { return c.wordCharacter(); }) &&
                    std::any_of(begin, end, [](const Character& c) { return c.letter(); });
  if (keep) {
    icu::UnicodeString word;
    for (auto it = begin; it != end; ++it) word += it->text;
    std::string utf8;
    word.toUTF8String(utf8);
    out.push_back(std::move(utf8));
  }
  // Cleared whether or not the word was kept, so that the next word starts from an empty buffer.
  buffer.clear();
}

bool startsUpperCase(const std::string& form) {
  if (form.empty()) return false;
  size_t i = 0;
  return u_hasBinaryProperty(static_cast<UChar32>(decodeUtf8(form, i)), UCHAR_UPPERCASE) != 0;
}

// Text order of canonically equivalent forms; the raw bytes settle what normalisation cannot.
bool textBefore(const std::string& a, const std::string& b) {
  const std::string na = dictionary::text::nfc(a);
  const std::string nb = dictionary::text::nfc(b);
  if (na != nb) return na < nb;  // UTF-8 byte order is scalar order
  return a < b;
}

// Guards the upper end only, which is enough because counts are never negative.
int64_t saturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  return a + b;
}

}  // namespace

int64_t VocabularyCandidate::totalCount() const {
  int64_t total = 0;
  for (const auto& [form, count] : forms) total = saturatingAdd(total, count);
  return total;
}

// With "KAFKA" 2, "Kafka" 3 and "kafka" 3, the second replaces the first by count and then beats
// the third by its capital. A record without forms gives an empty string.
std::string VocabularyCandidate::displayForm() const {
  const std::pair<const std::string, int64_t>* best = nullptr;
  for (const auto& entry : forms) {
    if (best == nullptr) {
      best = &entry;
      continue;
    }
    if (entry.second != best->second) {
      if (entry.second > best->second) best = &entry;
      continue;
    }
    const bool upper = startsUpperCase(entry.first);
    const bool bestUpper = startsUpperCase(best->first);
    if (upper != bestUpper) {
      if (upper) best = &entry;
      continue;
    }
    if (textBefore(entry.first, best->first)) best = &entry;
  }
  return best ? best->first : std::string();
}

VocabularyCandidates::VocabularyCandidates(Deps deps)
    : m_deps(std::move(deps)),
      // On the main executor, where the ledger lives; before the load the hand-over saves.
      m_unsaved(m_deps.unsaved, i18ncLazy("Records not yet saved", "the words suggested for your dictionary").text,
                [this, alive = m_alive.weak()] {
                  if (isAlive(alive)) persist();
                }),
      m_io(std::make_unique<SerialQueue>("app.dorvu.vocabulary.io")) {}

// The token ends first, so results that queued file work still posts to the main executor find it
// ended and leave this object alone. The queue goes next, while the members its work uses still
// exist.
VocabularyCandidates::~VocabularyCandidates() {
  m_alive.end();
  m_io.reset();
}

// Also called on the io queue, by readLedger(), so a clock passed in must allow calls from there.
VocabularyCandidate::Time VocabularyCandidates::now() const {
  return m_deps.clock ? m_deps.clock() : std::chrono::system_clock::now();
}

// The flag is never reset; applyLoad() reads it to merge the stored records under the ones in
// memory and to write the result.
void VocabularyCandidates::changed() {
  if (!m_loaded) m_mutatedBeforeLoad = true;
}

std::vector<std::string> VocabularyCandidates::candidateWords(std::string_view text) {
  // Invalid bytes become U+FFFD, which ends a word like any other non-word character.
  const icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::vector<std::string> out;
  std::vector<Character> buffer;
  for (auto& c : characters(u)) {
    if (c.wordCharacter()) {
      buffer.push_back(std::move(c));
    } else if (isNumber(c.first)) {
      // A number inside a word spoils what came before it: "mp3player" gives only "player".
      buffer.clear();
    } else {
      finish(buffer, out);
    }
  }
  // A word at the very end of the text has no character after it to close it.
  finish(buffer, out);
  return out;
}

void VocabularyCandidates::record(std::string_view text, const std::unordered_set<std::string>& knownTerms,
                                  bool persist) {
  const auto words = candidateWords(text);
  if (words.empty()) return;
  const auto t = now();
  for (const auto& word : words) {
    std::string key = dictionary::text::lower(word);
    // The terms must be lower-cased the same way as the key, or a known word is counted all the
    // same.
    if (knownTerms.contains(key)) continue;
    auto it = m_candidates.find(key);
    if (it == m_candidates.end()) {
      VocabularyCandidate c;
      c.forms[word] = 1;
      c.lastSeen = t;
      m_candidates.emplace(std::move(key), std::move(c));
      continue;
    }
    // A spelling new to the record starts at 0 here. "Kafka" followed by "kafka" gives one record,
    // "kafka", with two forms of 1 and a total of 2.
    auto& count = it->second.forms[word];
    count = saturatingAdd(count, 1);
    it->second.lastSeen = t;
  }
  changed();
  // The parameter hides the method of the same name, hence "this->".
  if (persist) this->persist();
}

void VocabularyCandidates::reject(std::string_view word) {
  std::string key = dictionary::text::lower(word);
  auto it = m_candidates.find(key);
  if (it == m_candidates.end()) {
    VocabularyCandidate c;
    // The form is stored even with count 0, so that displayForm() has something to return.
    c.forms[std::string(word)] = 0;
    c.lastSeen = now();
    it = m_candidates.emplace(std::move(key), std::move(c)).first;
  }
  it->second.rejected = true;
  changed();
  persist();
}

// The verdict does not affect suggestions(); a false one makes the next prune() drop the record,
// unless it is rejected.
void VocabularyCandidates::setUnknownWord(bool unknown, std::string_view word) {
  auto it = m_candidates.find(dictionary::text::lower(word));
  if (it == m_candidates.end()) return;
  it->second.unknownWord = unknown;
  changed();
  persist();
}

std::vector<std::pair<std::string, VocabularyCandidate>> VocabularyCandidates::suggestions(int64_t minCount) const {
  // Total and normalised key are worked out once per record, not at every comparison of the sort.
  struct Ranked {
    int64_t total;
    std::string normalised;
    VocabularyLedger::const_iterator record;
  };
  std::vector<Ranked> ranked;
  for (auto it = m_candidates.begin(); it != m_candidates.end(); ++it) {
    const int64_t total = it->second.totalCount();
    if (!it->second.rejected && total >= minCount) ranked.push_back({total, dictionary::text::nfc(it->first), it});
  }
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.total != b.total) return a.total > b.total;
    if (a.normalised != b.normalised) return a.normalised < b.normalised;
    // Different keys can normalise alike; the raw key then keeps the order definite.
    return a.record->first < b.record->first;
  });
  std::vector<std::pair<std::string, VocabularyCandidate>> out;
  out.reserve(ranked.size());
  for (const auto& r : ranked) out.emplace_back(r.record->first, r.record->second);
  return out;
}

void VocabularyCandidates::seedFromHistory(const std::vector<HistoryEntry>& entries,
                                           const std::unordered_set<std::string>& knownTerms) {
  if (m_deps.defaults.get(settings::kVocabularyCandidatesSeeded)) return;
  if (entries.empty()) return;
  m_deps.defaults.put(settings::kVocabularyCandidatesSeeded, true);
  for (const auto& e : entries) record(e.cleanText, knownTerms, false);
  // One write for the whole history. Before the load it does nothing, and applyLoad() writes what
  // record() counted.
  persist();
  m_deps.log.info("VocabularyCandidates: seeded from " + std::to_string(entries.size()) + " history entries \u2192 " +
                  std::to_string(m_candidates.size()) + " candidates");
}

void VocabularyCandidates::prune(VocabularyCandidate::Time now) {
  const size_t before = m_candidates.size();
  std::vector<VocabularyLedger::iterator> open;  // records kept that are not rejected
  for (auto it = m_candidates.begin(); it != m_candidates.end();) {
    const auto& c = it->second;
    // Kept at any age and outside the cap: once erased, the word would get a fresh record when
    // dictated again and could be offered once more.
    if (c.rejected) {
      ++it;
      continue;
    }
    const auto age = now - c.lastSeen;
    // A word counted once and last seen 31 days ago goes; counted twice, it stays until more than
    // 90 days have passed.
    const bool stale = (age > kShortLife && c.totalCount() < 2) || age > kLongLife;
    // A record without a verdict does not count as known.
    const bool known = c.unknownWord.has_value() && !*c.unknownWord;
    if (stale || known) {
      it = m_candidates.erase(it);
    } else {
      // Erasing from a std::map leaves iterators to other elements valid, so those collected here
      // can be used after the loop.
      open.push_back(it);
      ++it;
    }
  }
  // Rejected records do not use up the cap: of 5,200 records with 300 rejected, 4,900 are open and
  // nothing is cut.
  if (m_candidates.size() > kMaxCandidates && open.size() > kMaxCandidates) {
    // Stable on the key order, so that the cut is the same from run to run.
    std::stable_sort(open.begin(), open.end(),
                     [](const auto& a, const auto& b) { return a->second.totalCount() > b->second.totalCount(); });
    // The lowest totals are at the end by now; with 5,003 open records the last three go.
    for (size_t i = kMaxCandidates; i < open.size(); ++i) m_candidates.erase(open[i]);
  }
  const size_t after = m_candidates.size();
  if (after == before) return;
  m_deps.log.info("VocabularyCandidates: pruned " + std::to_string(before - after) + " stale candidates");
  changed();
  persist();
}

}  // namespace dorvu
