/*
 * Translates a transcript's subtitle cues part by part through an asynchronous send function, with
 * one run per transcript at a time. `translate()` sets up the run and `sendPart()` sends a part;
 * its reply is checked, sent back once for correction if lines look wrong, and stored by
 * `completePart()`, which goes on to the next part or finishes. Replies are posted to the main
 * executor, and the maps have no lock, so the public methods belong on that thread too. Completed
 * parts survive a stop or an error, and a later run with the same key resumes after them.
 */
#include "subtitles/cloud_subtitle_translator.h"

#include <algorithm>
#include <functional>
#include <sstream>

#include "ai/claude_cleanup.h"
#include "ai/cloud_task_bodies.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "text/word_similarity.h"

namespace dorvu::subtitles {

using Cue = SubtitleBuilder::Cue;
using Part = SubtitleTextRules::Part;
using Rules = SubtitleTextRules;

// The state of one translation, held by shared pointer in the pending callbacks. It has its own
// copy of the transcript, so later edits to the caller's do not reach a run under way.
struct CloudSubtitleTranslator::Run {
  Transcript transcript;
  std::string key;
  SubtitleTranslation::Target target;
  Completion done;
  Direction direction;
  std::vector<Cue> cues;
  std::vector<Part> parts;
  std::vector<std::string> names;
  std::set<std::string> vocabulary;
  std::vector<Cue> translated;
  // Indexes into `cues`, counted from 0 over the whole transcript, of lines still wrong after
  // their fix.
  std::vector<size_t> marks;
  bool oldTask = false;  // the cloud function does not know the context task
};

// What one request was built from, kept so that its reply can be checked against the same texts
// and names. `k` is the part's index, and `range` is half open: the cue at `range.second` belongs
// to the next part.
struct CloudSubtitleTranslator::Sent {
  size_t k = 0;
  bool askedAgain = false;
  Part range;
  std::vector<std::string> texts;
  std::vector<std::string> names;
  std::string numbered;
};

namespace {

// Flattens a cue to text for hashing. 17 digits tell any two different doubles apart, the
// separators and the line count keep neighbouring fields from running together, and a missing
// speaker or name gets a marker of its own, so that no name differs from an empty one.
std::string describe(const Cue& c) {
  std::ostringstream out;
  out.precision(17);
  out << c.start << '\x1f' << c.end << '\x1f' << (c.speaker ? int(*c.speaker) : -1) << '\x1f' << c.who.value_or("\x01")
      << '\x1f' << c.lines.size();
  for (const auto& l : c.lines) out << '\x1f' << l;
  return out.str();
}

}  // namespace

CloudSubtitleTranslator::CloudSubtitleTranslator(Executor& main, Send send, Lexicon lexicon, Log log)
    : m_main(main), m_send(std::move(send)), m_lexicon(std::move(lexicon)), m_log(std::move(log)) {
  if (!m_log)
    m_log = [](bool warning, const std::string& line) {
      if (warning) DorvuLogger::shared().warn(line);
      else DorvuLogger::shared().info(line);
    };
}

CloudSubtitleTranslator::~CloudSubtitleTranslator() { m_alive.end(); }

// The returned function holds a reference to `client`, which must therefore outlive the translator
// that uses it. The same goes for the checker in spellingLexicon().
CloudSubtitleTranslator::Send CloudSubtitleTranslator::cloudSend(ai::ClaudeCleanup& client) {
  return [&client](const Request& request, const Direction& direction, std::function<void(ai::CleanupOutcome)> done) {
    client.send(makeSubtitleTaskBody(request, direction), kRequestTimeout, std::move(done));
  };
}

CloudSubtitleTranslator::Lexicon CloudSubtitleTranslator::spellingLexicon(platform::SpellChecker& checker) {
  return [&checker](const std::string& word, const std::string& language) {
    return text::isKnownWord(word, language, checker);
  };
}

Error CloudSubtitleTranslator::error(const ai::CleanupError& e) {
  return Error::of(e.kind, e.text(), e.transportDescription, e.pillText());
}

// Covers the cues, the target language and the context, so a change to any of them leads to a new
// key and earlier results are no longer found. The hashes are fit for maps in memory only, as
// std::hash may give other values in another run of the program.
std::string CloudSubtitleTranslator::runKey(const Transcript& transcript, const std::vector<Cue>& cues,
                                            const std::string& code) {
  std::string all;
  for (const auto& c : cues) all += describe(c) + '\x1e';
  return transcript.id.str() + "|" + code + "|" + std::to_string(std::hash<std::string>{}(all)) + "|" +
         std::to_string(std::hash<std::string>{}(transcript.context));
}

// Keeps each cue's timing and speaker and replaces only its lines. It stops at the shorter of the
// two inputs, so surplus cues or lines are dropped.
std::vector<Cue> CloudSubtitleTranslator::translatedCues(const std::vector<Cue>& cues,
                                                         const std::vector<std::string>& lines) {
  std::vector<Cue> out;
  for (size_t i = 0; i < cues.size() && i < lines.size(); ++i) {
    Cue c = cues[i];
    c.lines = SubtitleBuilder::lines(lines[i]);
    out.push_back(std::move(c));
  }
  return out;
}

// A finished translation without marks is stored with an empty list, which is reported as none
// here.
std::optional<std::vector<size_t>> CloudSubtitleTranslator::flagged(const std::string& key) const {
  const auto it = m_flagged.find(key);
  if (it == m_flagged.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::string CloudSubtitleTranslator::key(const Transcript& transcript, const std::vector<Cue>& cues,
                                         const std::string& language) const {
  return runKey(transcript, cues, language);
}

// Builds the cues anew to get the key, so a translation is found only while the transcript still
// yields the same cues.
std::optional<std::vector<Cue>> CloudSubtitleTranslator::finished(const Transcript& transcript,
                                                                  const std::string& language) const {
  const auto it = m_finished.find(runKey(transcript, SubtitleBuilder::cues(transcript), language));
  if (it == m_finished.end()) return std::nullopt;
  return it->second;
}

int CloudSubtitleTranslator::parts(const std::vector<Cue>& cues) const { return int(Rules::parts(cues).size()); }

int CloudSubtitleTranslator::addObserver(std::function<void()> changed) {
  const int token = m_nextToken++;
  m_observers[token] = std::move(changed);
  return token;
}

void CloudSubtitleTranslator::removeObserver(int token) { m_observers.erase(token); }

void CloudSubtitleTranslator::notify() {
  // Works on a copy, because an observer may add or remove observers while it is called. One
  // removed during the round is still called in that round.
  auto observers = m_observers;
  for (auto& [token, o] : observers)
    if (o) o();
}

void CloudSubtitleTranslator::translate(const Transcript& transcript, const std::string& language,
                                        const std::string& name, Completion done) {
  // A second call for the same transcript is ignored, even for another language, and its `done` is
  // never called.
  if (m_running.count(transcript.id)) return;
  auto run = std::make_shared<Run>();
  run->transcript = transcript;
  run->target = {language, name};
  run->done = std::move(done);
  run->direction = {transcript.language, run->target, transcript.context};
  run->cues = SubtitleBuilder::cues(transcript);
  run->parts = Rules::parts(run->cues);
  run->key = runKey(transcript, run->cues, language);
  std::vector<std::string> texts;
  for (const auto& c : run->cues) texts.push_back(Rules::cueText(c));
  run->names = Rules::names(transcript.vocabulary, texts, transcript.language);
  for (const auto& v : Rules::trimmedUniqueStrings(transcript.vocabulary)) run->vocabulary.insert(v);
  size_t k = 0;
  // An earlier run with this key was stopped or failed: take over its cues and marks and go on
  // with the first part it did not complete.
  if (const auto it = m_partial.find(run->key); it != m_partial.end()) {
    run->translated = it->second.cues;
    k = it->second.parts;
    run->marks = it->second.marked;
  }
  m_stopped.erase(transcript.id);
  m_running[transcript.id] = Progress{int(k), int(run->parts.size()), run->target, false};
  notify();
  // With no parts to send, the run finishes at once, and `done` is called before translate()
  // returns.
  if (k < run->parts.size()) {
    sendPart(run, k, false);
  } else {
    finishRun(run);
  }
}

// Only leaves a request to stop. The reply under way is still awaited, and the run ends before its
// next part or repeat is sent. A stop during the last part comes too late if that part succeeds:
// the run then finishes normally.
void CloudSubtitleTranslator::stop(const Uuid& transcript) {
  const auto it = m_running.find(transcript);
  if (it == m_running.end()) return;
  m_stopped.insert(transcript);
  it->second.stopping = true;
  notify();
}

void CloudSubtitleTranslator::sendPart(std::shared_ptr<Run> run, size_t k, bool askedAgain) {
  auto sent = std::make_shared<Sent>();
  sent->k = k;
  sent->askedAgain = askedAgain;
  sent->range = run->parts[k];
  for (size_t i = sent->range.first; i < sent->range.second; ++i) sent->texts.push_back(Rules::cueText(run->cues[i]));
  sent->numbered = SubtitleTranslation::numbered(sent->texts);
  sent->names = Rules::partNames(sent->texts, run->names);
  Request request = Request::lines(sent->numbered);
  if (!run->oldTask) {
    const auto [before, after] = Rules::surroundings(sent->range, run->cues);
    request.kind = Request::Kind::Context;
    request.before = before;
    request.after = after;
    request.names = sent->names;
  }
  // The translator may be gone when the reply arrives, so its members are not touched before
  // `alive` has been checked on the main executor. The executor is captured by reference for the
  // same reason, and must outlive the pending requests.
  std::weak_ptr<bool> alive = m_alive;
  Executor& main = m_main;
  m_send(request, run->direction, [this, alive, &main, run, sent](ai::CleanupOutcome outcome) mutable {
    // The reply may come on any thread: it is handled on the interface thread only.
    main.post([this, alive, run, sent, outcome = std::move(outcome)]() mutable {
      if (!alive.lock()) return;
      handlePartReply(run, sent, std::move(outcome));
    });
  });
}

void CloudSubtitleTranslator::handlePartReply(std::shared_ptr<Run> run, std::shared_ptr<Sent> sent,
                                              ai::CleanupOutcome outcome) {
  const Uuid id = run->transcript.id;
  if (auto* e = std::get_if<ai::CleanupError>(&outcome)) {
    // The switch to the old task lasts for the rest of this run, while a new run tries the context
    // task first again. The part is sent again with `askedAgain` unchanged, so this does not use
    // up its one repeat.
    if (e->kind == ai::CleanupErrorKind::TaskUnknown && !run->oldTask) {
      m_log(true, "SubtitleTranslator: the server has no subtitles_context, using the old task");
      run->oldTask = true;
      if (m_stopped.count(id)) return endRun(run, SubtitleTranslator::failure(Failure::Cancelled));
      return sendPart(run, sent->k, sent->askedAgain);
    }
    return endRun(run, error(*e));
  }
  const std::string& reply = std::get<std::string>(outcome);
  auto lines = SubtitleTranslation::readLines(reply, sent->texts);
  if (!lines) {
    // The second unreadable reply ends the run. Numbered lines in it mean that the model answered
    // in the right form but with lines that do not match; without any, it did not translate at
    // all.
    if (sent->askedAgain) {
      if (SubtitleTranslation::hasNumberedLine(reply))
        return endRun(run, SubtitleTranslator::failure(Failure::LinesDidNotMatch));
      return endRun(run, SubtitleTranslator::failure(Failure::NotTranslated, run->direction.source));
    }
    m_log(true, "SubtitleTranslator: part " + std::to_string(sent->k + 1) +
                    " came back with the wrong lines, trying it again");
    if (m_stopped.count(id)) return endRun(run, SubtitleTranslator::failure(Failure::Cancelled));
    return sendPart(run, sent->k, true);
  }
  auto redo = check(*run, *sent, *lines);
  // The old task gets no fix request: its lines are accepted as they came and nothing is marked,
  // even if the check found something.
  if (redo.empty() || run->oldTask) return completePart(run, *sent, *lines, {});
  Request fix;
  fix.kind = Request::Kind::Fix;
  fix.numbered = sent->numbered;
  fix.translation = SubtitleTranslation::numbered(*lines);
  fix.redo = redo;
  fix.names = sent->names;
  std::weak_ptr<bool> alive = m_alive;
  Executor& main = m_main;
  m_send(fix, run->direction,
         [this, alive, &main, run, sent, lines = *lines, redo](ai::CleanupOutcome outcome) mutable {
           main.post([this, alive, run, sent, lines = std::move(lines), redo = std::move(redo),
                      outcome = std::move(outcome)]() mutable {
             if (!alive.lock()) return;
             handleFixReply(run, sent, std::move(lines), std::move(redo), std::move(outcome));
           });
         });
}

std::vector<SubtitleTranslation::Redo> CloudSubtitleTranslator::check(const Run& run, const Sent& sent,
                                                                      const std::vector<std::string>& lines) const {
  std::vector<SubtitleTranslation::Redo> redo;
  for (size_t i = 0; i < lines.size() && i < sent.texts.size(); ++i) {
    auto names = Rules::missingNames(sent.texts[i], lines[i], sent.names, run.vocabulary);
    auto words = Rules::untranslatedWords(sent.texts[i], lines[i], sent.names, run.direction, m_lexicon);
    if (!names.empty() || !words.empty()) redo.push_back({int(i) + 1, std::move(words), std::move(names)});
  }
  return redo;
}

void CloudSubtitleTranslator::handleFixReply(std::shared_ptr<Run> run, std::shared_ptr<Sent> sent,
                                             std::vector<std::string> lines,
                                             std::vector<SubtitleTranslation::Redo> redo, ai::CleanupOutcome outcome) {
  // A failed fix does not end the run. The first translation of the part is kept, and the check
  // below marks its faulty lines.
  if (std::holds_alternative<ai::CleanupError>(outcome)) {
    m_log(true, "SubtitleTranslator: the fix failed, " + std::to_string(redo.size()) + " lines kept and marked");
  } else {
    std::vector<int> asked;
    for (const auto& r : redo) asked.push_back(r.line);
    // Only the lines that were asked for are passed in, and a number outside the part is skipped,
    // so the write stays within `lines`.
    for (const auto& [n, text] : SubtitleTranslation::readFixReply(std::get<std::string>(outcome), asked))
      if (n >= 1 && size_t(n) <= lines.size()) lines[size_t(n - 1)] = text;
  }
  std::vector<int> marks;
  // Checks all lines again, not just the corrected ones. There is no second fix: whatever is still
  // wrong gets marked.
  for (const auto& r : check(*run, *sent, lines)) marks.push_back(r.line);
  if (!marks.empty())
    m_log(false, "SubtitleTranslator: " + std::to_string(marks.size()) + " lines still wrong after their fix, marked");
  completePart(run, *sent, lines, marks);
}

void CloudSubtitleTranslator::completePart(std::shared_ptr<Run> run, const Sent& sent,
                                           const std::vector<std::string>& lines, const std::vector<int>& marks) {
  for (int m : marks) run->marks.push_back(sent.range.first + size_t(m) - 1);
  const std::vector<Cue> partCues(run->cues.begin() + long(sent.range.first),
                                  run->cues.begin() + long(sent.range.second));
  for (auto& c : translatedCues(partCues, lines)) run->translated.push_back(std::move(c));
  // Saved before the stop check, so a stopped run keeps this part. `sent.k + 1` is both the number
  // of parts done and the index of the next one to send.
  m_partial[run->key] = Partial{run->translated, sent.k + 1, run->marks};
  const Uuid id = run->transcript.id;
  if (auto it = m_running.find(id); it != m_running.end()) {
    it->second.done = int(sent.k + 1);
    notify();
  }
  if (sent.k + 1 < run->parts.size()) {
    if (m_stopped.count(id)) return endRun(run, SubtitleTranslator::failure(Failure::Cancelled));
    return sendPart(run, sent.k + 1, false);
  }
  finishRun(run);
}

void CloudSubtitleTranslator::finishRun(std::shared_ptr<Run> run) {
  const Uuid id = run->transcript.id;
  m_running.erase(id);
  m_stopped.erase(id);
  m_finished[run->key] = run->translated;
  m_flagged[run->key] = run->marks;
  // Marks are also kept by transcript and language code, apart from the key. A clean result
  // removes the entry, so marks from an earlier translation do not linger.
  auto& byTarget = m_flaggedByTranscript[id];
  if (run->marks.empty()) {
    byTarget.erase(run->target.code);
  } else {
    byTarget[run->target.code] = run->marks;
  }
  m_partial.erase(run->key);
  notify();
  // The run is already out of `m_running`, so `done` may start a new translation of the same
  // transcript. Moving it out of the run first ensures that it is called only once.
  auto done = std::move(run->done);
  if (done) done(run->translated);
}

// Ends a run on failure or stop. `m_partial` is left alone, which is what lets the next run
// resume.
void CloudSubtitleTranslator::endRun(std::shared_ptr<Run> run, Error error) {
  const Uuid id = run->transcript.id;
  m_running.erase(id);
  m_stopped.erase(id);
  notify();
  auto done = std::move(run->done);
  if (done) done(fail(std::move(error)));
}

}  // namespace dorvu::subtitles
