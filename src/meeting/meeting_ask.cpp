/*
 * Answers a typed question about one meeting with a language model and keeps the user's saved
 * questions. Asker runs answerNow on a worker: it finds a model and its context size, builds a
 * prompt from the transcript or, failing that, the notes, and parses the reply into an answer with
 * the names the meeting doesn't contain. The result returns through the main executor, where a
 * cancelled job or a destroyed Asker drops it. Saved questions are one string with a line for
 * each, which is why a question is put on a single line before it is kept. MeetingAskRequest holds
 * one pending question until it is taken for its transcript.
 */
#include "meeting/meeting_ask.h"

#include <algorithm>
#include <set>

#include "meeting/internal/notes_text_util.h"
#include "meeting/notes_requests.h"
#include "meeting/notes_template.h"
#include "meeting/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/log_sink.h"
#include "platform/serial_queue.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/regular_expression.h"
#include "text/fact_guard.h"

namespace dorvu::meeting::MeetingAsk {

namespace {

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty one is found at every position and the loop
// would not end.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
  return s;
}

// Keeps text from closing the tags it is placed in: "</notes>" inside the notes becomes "‹/notes›"
// and reads as plain text.
std::string angles(std::string s) { return replaceAll(replaceAll(std::move(s), "<", "‹"), ">", "›"); }

// A fragment that fits only inside system(): it starts with the full stop that ends the opening
// sentence there and stops just before the NOT_SAID that parse looks for.
const std::string& rules() {
  static const std::string r = internal::join(
      {". Each line there starts with the time it was said, as [m:ss].",
       "Rules:", "- Answer in the language of the question, in one to five short sentences or points.",
       "- Use only what the meeting says. Never add a name, number, date or decision it doesn't contain.",
       "- End every statement with the time it was said, copied as [m:ss]. Several times are fine.",
       "- \"I\" and \"me\" in the question is the person called You in the meeting.",
       "- When the meeting doesn't answer the question, reply with exactly "},
      "\n");
  return r;
}

std::string system(bool fromNotes) {
  return std::string("You answer one question about one meeting, using only ") +
         (fromNotes ? "the meeting's notes in <notes>" : "the meeting's transcript in <transcript>") + rules() +
         "NOT_SAID and nothing else.";
}

bool scandinavian(std::string_view code) {
  return code == "sv" || code == "da" || code == "no" || code == "nb" || code == "nn";
}

std::string lower(std::string_view s) { return unicode::lowercased(s); }

}  // namespace

std::vector<std::string> builtInSuggestions() {
  return {i18nc("Ask about a meeting: suggested question", "What was decided?"),
          i18nc("Ask about a meeting: suggested question", "What do I need to do?"),
          i18nc("Ask about a meeting: suggested question", "What did the others take on?"),
          i18nc("Ask about a meeting: suggested question", "What is still open?")};
}

std::string notSaidText() {
  return i18nc("Ask about a meeting: the answer when the meeting doesn't say", "That wasn't said in the meeting.");
}

bool fits(const std::string& systemText, const std::string& user, int contextSize) {
  // Estimates one token for three graphemes, rounded up: 10 graphemes count as 4 tokens. With a
  // system text of 3000 graphemes and a user text of 6000, the context must hold 1000 + 2000
  // tokens plus kAnswerTokens for the reply.
  auto tokens = [](const std::string& s) { return (unicode::graphemeCount(s) + 2) / 3; };
  return size_t(std::max(contextSize, 0)) >= tokens(systemText) + tokens(user) + size_t(kAnswerTokens);
}

std::optional<Prompt> prompt(const std::string& question, const std::optional<std::string>& notesInput,
                             const std::optional<std::string>& notes, int contextSize) {
  const std::string block = "\n\n<question>\n" + angles(question) + "\n</question>";
  if (notesInput) {
    // The input goes in as given, so it must bring the <transcript> tags the system text refers
    // to. When it is too long for the context, the notes below are tried instead.
    Prompt p{system(false), *notesInput + block, false};
    if (fits(p.system, p.user, contextSize)) return p;
  }
  if (notes && !notes->empty()) {
    Prompt p{system(true), "<notes>\n" + angles(*notes) + "\n</notes>" + block, true};
    if (fits(p.system, p.user, contextSize)) return p;
  }
  return std::nullopt;
}

std::optional<std::string> answerLanguage(std::string_view text, const LanguageGuess& guess) {
  static const std::set<std::string> supported = {"sv", "no", "nb", "nn", "da", "en", "de", "fr",
                                                  "es", "it", "pt", "nl", "pl", "uk", "ru"};
  if (!guess) return std::nullopt;
  auto best = guess(text);
  // Written as a negated comparison so that a confidence that is not a number is refused too;
  // exactly 0.6 is also not enough.
  if (!best || !(best->second > 0.6)) return std::nullopt;
  std::string code = best->first == "nb" || best->first == "nn" ? "no" : best->first;
  if (!supported.count(code)) return std::nullopt;
  return code;
}

Answer parse(const std::string& reply, const Transcript& t, const std::optional<std::string>& notes, bool fromNotes,
             const LanguageGuess& guess) {
  const std::string trimmed = unicode::trimWhitespace(reply);
  // NOT_SAID anywhere in the reply counts, so a reply that wraps it in other words still becomes
  // the fixed sentence, with no names to report.
  if (trimmed.empty() || trimmed.find("NOT_SAID") != std::string::npos) return {notSaidText(), {}, fromNotes};
  // A name counts as said when it occurs in the transcript, in the user's own notes or in the
  // generated notes, whichever of them the prompt used.
  std::vector<std::string> parts = {t.fullText()};
  for (const auto& n : t.notes) parts.push_back(n.text);
  parts.push_back(notes.value_or(""));
  const std::string source = internal::join(parts, "\n\n");
  static const auto marks = RegularExpression::compile("\\[\\d{1,2}:\\d{2}(?::\\d{2})?\\]");
  // Time marks such as [12:34] or [1:02:03] are taken out for the language guess and the name
  // check only; the answer returned keeps them.
  const std::string cleaned = marks ? marks->replacingMatches(trimmed, "") : trimmed;
  std::string language = t.language;
  if (auto detected = answerLanguage(cleaned, guess)) {
    // A guess of "da" for a meeting in "sv" is not believed, as short texts in these languages are
    // easily confused, and "sv" stays. A guess of "en" for the same meeting is used.
    if (!(scandinavian(*detected) && scandinavian(t.language))) language = *detected;
  }
  return {trimmed, text::FactGuard::namesNotSaid(cleaned, source, t.language, language), fromNotes};
}

std::vector<std::string> quickPicks(std::string_view s) {
  std::vector<std::string> out;
  // The reverse of stored() as long as no question contains a line break. Empty lines are dropped,
  // so an empty setting gives an empty list.
  for (auto& piece : internal::split(s, "\n"))
    if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

std::string stored(const std::vector<std::string>& picks) { return internal::join(picks, "\n"); }

std::vector<std::string> savedQuickPicks(const UserDefaults& defaults) {
  return quickPicks(defaults.get(settings::kMeetingAskSavedQuestions));
}

void saveQuickPicks(UserDefaults& defaults, const std::vector<std::string>& picks) {
  const auto& key = settings::kMeetingAskSavedQuestions.key();
  // A value of another type is copied aside before put() overwrites it. The replace handler lets
  // dump() write invalid UTF-8 instead of throwing.
  if (const auto value = defaults.value(settings::kMeetingAskSavedQuestions); value && !value->is_string()) {
    const std::string text = value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string aside = defaults.setAsideData(key, std::vector<uint8_t>(text.begin(), text.end()));
    platformLog(LogLevel::Warn, "MeetingAsk: the saved questions could not be read; kept under " + aside);
  }
  defaults.put(settings::kMeetingAskSavedQuestions, stored(picks));
}

std::string normalized(std::string_view question) {
  std::vector<std::string> pieces;
  std::string piece;
  for (size_t i = 0; i < question.size();) {
    // decode() moves `i` past one character, so the bytes from `at` to `i` are that character,
    // copied unchanged. A line break becomes a space: "a\nb" gives "a b".
    const size_t at = i;
    if (unicode::isLineBreak(unicode::decode(question, i))) {
      pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.append(question.substr(at, i - at));
    }
  }
  pieces.push_back(std::move(piece));
  return unicode::trimSpacesTabs(internal::join(pieces, " "));
}

bool canKeep(std::string_view question, const std::vector<std::string>& picks) {
  const std::string n = normalized(question);
  if (n.empty()) return false;
  const std::string l = lower(n);
  // The built-in questions are compared in the interface's language and without case, so "WHAT WAS
  // DECIDED?" is refused in an English interface.
  for (const auto& b : builtInSuggestions())
    if (lower(b) == l) return false;
  for (const auto& p : picks)
    if (lower(p) == l) return false;
  return true;
}

std::vector<std::string> keeping(std::string_view question, std::vector<std::string> picks) {
  if (!canKeep(question, picks)) return picks;
  picks.push_back(normalized(question));
  // Keeps the newest six: the seventh question pushes out the first.
  if (picks.size() >= 7) picks.erase(picks.begin(), picks.end() - 6);
  return picks;
}

std::vector<std::string> removing(std::string_view question, std::vector<std::string> picks) {
  // Normalised the same way as in keeping(), so the text as typed finds the form that was stored.
  const std::string l = lower(normalized(question));
  std::erase_if(picks, [&](const std::string& p) { return lower(p) == l; });
  return picks;
}

bool isQuickPick(std::string_view question, const std::vector<std::string>& picks) {
  const std::string l = lower(normalized(question));
  return std::any_of(picks.begin(), picks.end(), [&](const std::string& p) { return lower(p) == l; });
}

std::vector<std::string> suggestions(const std::vector<std::string>& picks, const std::vector<std::string>& asked) {
  std::set<std::string> done;
  for (const auto& a : asked) done.insert(lower(a));
  std::vector<std::string> out;
  const std::vector<std::string> builtIn = builtInSuggestions();
  // Built-in questions come first, then the saved ones in their order.
  for (const auto* list : {&builtIn, &picks})
    for (const auto& q : *list)
      if (!done.count(lower(q))) out.push_back(q);
  return out;
}

// Blocks while the model generates, so Asker calls it on a worker. Each missing requirement
// returns its own failure, and the model's server is needed only once a prompt has been found that
// fits.
Result answerNow(const std::string& question, const Transcript& t, const Services& s, const ai::CancelFlag& cancel) {
  auto model = s.installedModel ? s.installedModel() : std::nullopt;
  if (!model) return ai::LocalNotesFailure::NoModel;
  auto context = ai::LocalNotesEngine::contextSize(*model, s.hardware ? s.hardware() : LocalHardware::current());
  if (!context) return ai::LocalNotesFailure::NoLongerFits;
  std::optional<std::string> notes;
  // The last summary stands in for the transcript when that doesn't fit, and parse() also takes it
  // as a source of names.
  if (!t.summaries.empty()) notes = t.summaries.back().text;
  std::optional<std::string> input;
  if (s.notesInput) input = s.notesInput(NotesRequests::meetingNotesBody(t, NotesTemplate::standard(), t.language));
  auto p = prompt(question, input, notes, *context);
  if (!p) return ai::LocalNotesFailure::TooLong;
  if (!s.generate) return ai::LocalNotesFailure::NoServer;
  auto reply = s.generate(p->system, p->user, kAnswerTokens, kTimeoutSeconds, cancel);
  if (auto* failure = std::get_if<ai::LocalNotesFailure>(&reply)) return *failure;
  return parse(std::get<std::string>(reply), t, notes, p->fromNotes, s.guessLanguage);
}

Asker::Asker(Executor& main, Services services) : m_main(main), m_services(std::move(services)) {}

Asker::~Asker() {
  // Answers already posted to the main executor find this ended and are dropped. The wait after it
  // lets questions still running on the workers finish first.
  m_alive.end();
  m_workers.waitIdle();
}

std::shared_ptr<Asker::Job> Asker::answer(std::string question, Transcript t, std::function<void(Result)> done) {
  auto job = std::make_shared<Job>();
  // The worker gets its own copies of the services and the transcript, so it uses no member of the
  // Asker while it runs.
  m_workers.run([services = m_services, alive = m_alive.weak(), &main = m_main, job, question = std::move(question),
                 t = std::move(t), done = std::move(done)]() mutable {
    Result result = answerNow(question, t, services, job->flag());
    main.post([alive, job, result = std::move(result), done = std::move(done)]() mutable {
      // Tested on the main executor, right before delivery, because the job can be cancelled
      // between the post and this call. `done` is then not called at all.
      if (!isAlive(alive) || job->cancelled()) return;  // a question stopped meanwhile drops its answer
      if (done) done(std::move(result));
    });
  });
  return job;
}

}  // namespace dorvu::meeting::MeetingAsk

namespace dorvu::meeting {

bool MeetingAskRequest::request(const std::string& question, const Uuid& transcriptID) {
  const std::string trimmed = unicode::trimWhitespace(question);
  if (trimmed.empty()) return false;
  // Replaces a question still pending, even one for another transcript.
  m_pending = Pending{Uuid::random(), transcriptID, trimmed};
  changed();
  return true;
}

std::optional<std::string> MeetingAskRequest::take(const Uuid& transcriptID) {
  // A question for another transcript stays pending for whoever shows that one.
  if (!m_pending || m_pending->transcriptID != transcriptID) return std::nullopt;
  std::string q = std::move(m_pending->question);
  // Cleared before the observers are told, so one that calls take() again gets nothing.
  m_pending.reset();
  changed();
  return q;
}

int MeetingAskRequest::observe(std::function<void()> changed) {
  const int token = m_nextObserver++;
  m_observers.emplace(token, std::move(changed));
  return token;
}

void MeetingAskRequest::stopObserving(int token) { m_observers.erase(token); }

void MeetingAskRequest::changed() {
  // An observer may take the request, or stop observing, while it is told: the ones still
  // registered are told in turn, each from a copy of its own.
  std::vector<int> tokens;
  for (const auto& [token, _] : m_observers) tokens.push_back(token);
  for (int token : tokens) {
    auto it = m_observers.find(token);
    if (it == m_observers.end()) continue;
    // The copy keeps the function alive while it runs, even if it calls stopObserving() on its own
    // token.
    auto observer = it->second;
    if (observer) observer();
  }
}

}  // namespace dorvu::meeting
