/*
 * Translates the paragraphs of a transcript one after another through a backend and stores the
 * results with the transcript. start opens a chain per transcript id, runChain collects the
 * paragraphs that still lack a translation, translateNext works through them, and finish saves the
 * rest and sets the problem text. Each chain carries a random token, and its steps go on only
 * while that token is still the one in m_generation and its cancel flag is unset. Finished texts
 * gather in m_pending and are written in batches; refused paragraphs are remembered in m_refused
 * and skipped by later chains.
 */
#include "transcripts/transcript_translator.h"

#include <mutex>
#include <unordered_map>

#include "platform/interface_text.h"
#include "platform/language/language_recognizer.h"
#include "platform/serial_queue.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "text/sentence_languages.h"
#include "transcripts/setting_keys.h"
#include "transcripts/translation_text.h"

namespace dorvu::transcripts {

// Kept as lazy texts and turned into words only when finish records a problem.
const LazyText TranscriptTranslator::kSomeRefused =
    i18ncLazy("Translation problem", "Some paragraphs couldn't be translated.");
const LazyText TranscriptTranslator::kAllRefused =
    i18ncLazy("Translation problem", "Couldn't translate on this computer.");

namespace {

// The order counts: it is the order of the target choices, and in detection the earlier language
// wins when two shares are equal.
const std::vector<std::string>& offeredLanguages() {
  static const std::vector<std::string> codes{"sv", "no", "da", "en", "de", "fr", "es",
                                              "it", "pt", "nl", "pl", "uk", "ru"};
  return codes;
}

// One cache for the process: detection reads hundreds of words, the key changes with the text.
struct DetectionCache {
  std::mutex mutex;
  // An empty answer means that detection found no reason to depart from the declared language. It
  // is stored too, so that the work is not repeated.
  std::unordered_map<std::string, std::string> answers;
};
DetectionCache& detectionCache() {
  static DetectionCache cache;
  return cache;
}

std::string domainName(const Error& e) {
  if (e.domain == typeid(TranslationError).name()) return "TranslationError";
  return e.domain;
}

}  // namespace

TranscriptTranslator::TranscriptTranslator(Services services) : m_services(std::move(services)) {
  // Filled in here so that later code can call warn without checking it.
  if (!m_services.warn) m_services.warn = [](const std::string& line) { DorvuLogger::shared().warn(line); };
}

TranscriptTranslator::~TranscriptTranslator() {
  // Ended first: posted and backend callbacks test it before they touch `this`. The flags set
  // after it tell work still under way to stop.
  m_alive.end();
  for (auto& [id, cancel] : m_cancel)
    if (cancel) cancel->store(true);
}

int TranscriptTranslator::addObserver(std::function<void()> changed) {
  const int token = m_nextToken++;
  m_observers[token] = std::move(changed);
  return token;
}

void TranscriptTranslator::notify() {
  auto observers = m_observers;
  for (auto& [token, o] : observers)
    if (o) o();
}

std::optional<std::string> TranscriptTranslator::savedTarget(const UserDefaults& defaults, const std::string& source) {
  const std::string saved = defaults.string(settings::translationTargetKey(source));
  // An empty value is what setTarget stores when translation is switched off, so it reads as no
  // target, as does a target equal to the source.
  if (saved.empty() || saved == source) return std::nullopt;
  return saved;
}

std::string TranscriptTranslator::declaredSource(const Transcript& t) {
  if (t.liveLanguage) return *t.liveLanguage;
  using K = TranscriptStatus::Kind;
  const auto k = t.status.kind;
  // While a new transcription has no finished piece, the language is taken from the previous
  // result, provided there is one and paragraphs are still present.
  const bool redoing = (k == K::Transcribing || k == K::Queued || k == K::Extracting) && t.piecesDone == 0;
  if (redoing && t.previous && !t.paragraphs.empty()) return t.previous->language;
  return t.language;
}

std::optional<std::string> TranscriptTranslator::detectedSource(const Transcript& t,
                                                                const std::string& declared) const {
  if (t.paragraphs.empty() || !m_services.recognizer) return std::nullopt;
  // The key changes when a paragraph is added or the last one changes length, which is how growing
  // text gets a fresh detection without hashing all of it.
  const std::string key = t.id.str() + "|" + declared + "|" + std::to_string(t.paragraphs.size()) + "|" +
                          std::to_string(unicode::graphemeCount(t.paragraphs.back().text));
  auto& cache = detectionCache();
  {
    // The lock covers only the lookup and, further down, the storing. Detection runs outside it,
    // so two callers may both compute an answer, and the later one is kept.
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.answers.find(key); it != cache.answers.end())
      return it->second.empty() ? std::nullopt : std::optional(it->second);
  }
  std::vector<const std::string*> taken;
  size_t words = 0;
  // Takes whole paragraphs from the end until at least 400 words are gathered: after 300 words a
  // paragraph of 150 is still added, and then it stops at 450. The latest speech decides, not the
  // opening.
  for (auto it = t.paragraphs.rbegin(); it != t.paragraphs.rend(); ++it) {
    if (words >= 400) break;
    taken.push_back(&it->text);
    words += unicode::splitWhitespace(it->text).size();
  }
  std::string joined;
  // The paragraphs were collected backwards, so they are walked in reverse to restore reading
  // order.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) joined += (joined.empty() ? "" : "\n") + **it;
  const auto shares = text::detectSentenceLanguages(joined, *m_services.recognizer);
  std::string answer;
  // The declared language is overruled only on strong evidence: 20 words or more, at most 0.2 of
  // them in the declared language and at least 0.7 in another. Declared "en" with shares of en 0.1
  // and sv 0.85 gives "sv"; with en 0.25 the declaration stands, and so it does with en 0.1, sv
  // 0.5 and no 0.4.
  if (shares.words >= 20) {
    const auto declaredShare = shares.shares.find(declared);
    if (declaredShare == shares.shares.end() || declaredShare->second <= 0.2) {
      std::optional<std::pair<std::string, double>> best;
      // Only offered languages can win, even if the recognizer gives another one a larger share.
      for (const auto& code : offeredLanguages()) {
        const auto s = shares.shares.find(code);
        if (s != shares.shares.end() && (!best || s->second > best->second)) best = *s;
      }
      if (best && best->first != declared && best->second >= 0.7) answer = best->first;
    }
  }
  std::lock_guard lock(cache.mutex);
  cache.answers[key] = answer;
  return answer.empty() ? std::nullopt : std::optional(answer);
}

std::string TranscriptTranslator::source(const Transcript& t) const {
  const std::string declared = declaredSource(t);
  return detectedSource(t, declared).value_or(declared);
}

std::vector<std::string> TranscriptTranslator::targetChoices(const Transcript& t) const {
  const std::string from = source(t);
  std::vector<std::string> out;
  for (const auto& code : offeredLanguages())
    if (code != from) out.push_back(code);
  return out;
}

// Decides whether a step may still act for this transcript. Stopping erases the generation, and a
// new chain replaces it, so late callbacks of an older chain fail here.
bool TranscriptTranslator::current(const Uuid& id, const Uuid& token) const {
  const auto it = m_generation.find(id);
  if (it == m_generation.end() || it->second != token) return false;
  const auto cancel = m_cancel.find(id);
  return cancel == m_cancel.end() || !isCancelled(cancel->second);
}

void TranscriptTranslator::start(const Uuid& id, bool again) {
  if (!m_services.backend) return;
  // Forgetting the refusals is what makes those paragraphs eligible again; a plain start leaves
  // them out.
  if (again) m_refused.erase(id);
  // At most one chain runs per transcript. A request during a run is only noted, and chainEnded
  // then starts a new chain that picks up what was added meanwhile.
  if (m_chains.count(id)) {
    m_again.insert(id);
    return;
  }
  const Uuid token = Uuid::random();
  // All of this is recorded before the post, so a second start that comes before the chain has
  // begun already finds it.
  m_generation[id] = token;
  m_cancel[id] = makeTranslationCancel();
  m_chains.insert(id);
  // The chain starts on the next turn of the interface thread, as a task would.
  std::weak_ptr<bool> alive = m_alive;
  m_services.main.post([this, alive, id, token] {
    if (!alive.lock()) return;
    runChain(id, token);
  });
}

void TranscriptTranslator::chainEnded(const Uuid& id, const Uuid& token) {
  const auto it = m_generation.find(id);
  if (it == m_generation.end() || it->second != token) return;  // a stale chain touches nothing
  m_chains.erase(id);
  if (m_again.erase(id)) start(id, false);
}

void TranscriptTranslator::runChain(const Uuid& id, const Uuid& token) {
  TranscriptStore* store = m_services.store ? m_services.store() : nullptr;
  auto loaded = store ? store->transcript(id) : std::nullopt;
  if (!m_services.backend || !loaded || !loaded->translation || !current(id, token)) return chainEnded(id, token);
  const Transcript& t = *loaded;
  auto run = std::make_shared<Run>();
  run->id = id;
  run->token = token;
  run->source = source(t);
  run->target = t.translation->target;
  if (run->source == run->target) return chainEnded(id, token);

  // Leftover texts are cleared only once the transcript is done. Until then paragraphs may still
  // change, and a text without a match now proves little.
  if (t.status.kind == TranscriptStatus::Kind::Done) {
    std::set<std::string> keys;
    for (const auto& p : t.paragraphs) keys.insert(TranscriptTranslation::key(p));
    bool stale = false;
    for (const auto& [key, text] : t.translation->texts) stale = stale || !keys.count(key);
    if (stale)
      if (auto again = store->transcript(id)) {
        if (again->translation)
          std::erase_if(again->translation->texts, [&](const auto& entry) { return !keys.count(entry.first); });
        store->save(*again);
      }
  }

  const auto& refused = m_refused[id];
  // Only the gaps become work, so a chain that was stopped continues where the saved texts end.
  for (const auto& p : t.paragraphs) {
    const std::string key = TranscriptTranslation::key(p);
    if (t.translation->texts.count(key) || refused.count(key) || p.text.empty()) continue;
    run->work.push_back({key, p.text});
  }
  if (run->work.empty()) return chainEnded(id, token);
  m_running[id] = Progress{0, int(run->work.size())};
  notify();
  translateNext(run, 0);
}

void TranscriptTranslator::translateNext(std::shared_ptr<Run> run, size_t index) {
  const Uuid id = run->id;
  const Uuid token = run->token;
  // Checked before each paragraph and again when its answer arrives, since the chain may be
  // stopped or replaced in between.
  if (!current(id, token)) return chainEnded(id, token);
  if (index >= run->work.size()) {
    // finish has to come before chainEnded: that one may start a new chain at once, and the
    // changed token would make finish return without saving.
    finish(id, token);
    return chainEnded(id, token);
  }
  const WorkItem& item = run->work[index];
  const std::string text = TranslationText::withoutFillers(item.text, run->source);
  std::weak_ptr<bool> alive = m_alive;
  m_services.backend->translate(
      text, run->source, run->target,
      [this, alive, run, index](Result<std::string> result) {
        if (!alive.lock()) return;
        const Uuid id = run->id;
        if (!current(id, run->token)) return chainEnded(id, run->token);
        const WorkItem& item = run->work[index];
        const int position = int(index) + 1;
        if (result) {
          auto& pending = m_pending[id];
          // Waiting texts for another target are thrown away, so a batch holds one target language
          // only.
          if (pending.target != run->target) pending = Pending{run->target, {}};
          pending.texts[item.key] = *result;
          m_running[id] = Progress{position, int(run->work.size())};
          // writePending removes the entry that `pending` refers to, so `pending` must not be used
          // after this line.
          if (pending.texts.size() >= kBatch) writePending(id);
          notify();
        } else {
          // A refusal does not end the chain. The key is kept so that later chains pass over it
          // until start is called with `again` or the target is set anew.
          m_refused[id].insert(item.key);
          const Error& e = result.error();
          m_services.warn("TranscriptTranslator: " + id.str() + " " + run->source + "\u2192" + run->target +
                          " refused a paragraph (" + std::to_string(position) + " of " +
                          std::to_string(run->work.size()) + "): " + (e.detail.empty() ? e.message : e.detail) + " [" +
                          domainName(e) + " " + std::to_string(e.code) + "]");
        }
        translateNext(run, index + 1);
      },
      m_cancel[id]);
}

void TranscriptTranslator::writePending(const Uuid& id) {
  const auto it = m_pending.find(id);
  if (it == m_pending.end()) return;
  // Moved out and erased before the store is touched, so the same batch cannot be written twice.
  Pending pending = std::move(it->second);
  m_pending.erase(it);
  if (pending.texts.empty()) return;
  TranscriptStore* store = m_services.store ? m_services.store() : nullptr;
  // The transcript is read afresh, so the texts join its present state and not the one the chain
  // began with. If it is gone, the batch is dropped.
  auto t = store ? store->transcript(id) : std::nullopt;
  if (!t) return;
  // Texts for an old target are never merged into a translation with a new one.
  if (t->translation && t->translation->target == pending.target)
    for (auto& [key, text] : pending.texts) t->translation->texts[key] = std::move(text);
  store->save(*t);
}

void TranscriptTranslator::finish(const Uuid& id, const Uuid& token) {
  if (!current(id, token)) return;
  m_running.erase(id);
  writePending(id);
  TranscriptStore* store = m_services.store ? m_services.store() : nullptr;
  std::set<std::string> keys;
  if (auto t = store ? store->transcript(id) : std::nullopt)
    for (const auto& p : t->paragraphs) keys.insert(TranscriptTranslation::key(p));
  size_t refused = 0;
  // Counts only refusals whose paragraph is still in the transcript; a key left over from changed
  // text no longer matters. With 10 different keys, 3 refusals give the "some" text and 10 the
  // "all" text.
  for (const auto& key : m_refused[id]) refused += keys.count(key);
  if (refused == 0) {
    m_failed.erase(id);
  } else if (refused < keys.size()) {
    m_failed[id] = i18n(kSomeRefused);
  } else {
    m_failed[id] = i18n(kAllRefused);
  }
  notify();
}

void TranscriptTranslator::endChain(const Uuid& id) {
  if (auto c = m_cancel.find(id); c != m_cancel.end()) {
    // The flag is shared with the backend call, so it is set before this side lets go of it.
    if (c->second) c->second->store(true);
    m_cancel.erase(c);
  }
  m_chains.erase(id);
  m_generation.erase(id);
  m_again.erase(id);
  // Texts already translated are saved even when the chain is broken off, so a later start need
  // not ask for them again.
  writePending(id);
  m_running.erase(id);
}

void TranscriptTranslator::stop(const Uuid& id) {
  // Read before endChain clears both, so observers are told only if something was going on.
  const bool working = m_chains.count(id) || m_running.count(id);
  endChain(id);
  if (working) notify();
}

void TranscriptTranslator::setTarget(const std::optional<std::string>& target, const Uuid& id) {
  TranscriptStore* store = m_services.store ? m_services.store() : nullptr;
  auto before = store ? store->transcript(id) : std::nullopt;
  if (!before) return;
  // Comes before the target changes, because the waiting texts can only be merged while the stored
  // translation still has their target.
  endChain(id);
  m_failed.erase(id);
  m_refused.erase(id);
  // Loaded again because endChain may just have saved new texts, which saving `before` would
  // overwrite.
  if (auto t = store->transcript(id)) {
    if (!target) {
      t->translation.reset();
    } else if (!t->translation || t->translation->target != *target) {
      t->translation = TranscriptTranslation{*target, {}};
    }
    store->save(*t);
  }
  // Remembered under the transcript's stored language, not the detected one. No target is stored
  // as an empty string.
  if (m_services.defaults)
    m_services.defaults->set(settings::translationTargetKey(before->language), target.value_or(""));
  notify();
  // Only after the save, since the chain reads its target from the store.
  if (target) start(id, false);
}

}  // namespace dorvu::transcripts
