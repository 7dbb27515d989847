/*
 * Chooses what, if anything, to introduce or ask on the pill once a dictation has been pasted.
 * offer tries the candidates in a fixed order; a candidate checks its conditions, records that it
 * had its turn and hands a Prompt to the services. Several of them share one stored nudge date,
 * which spaces them out. Introductions that must wait for the paste toast go through
 * presentAfterPasteToast and check their conditions again after the delay. Callbacks that outlive
 * the call hold a weak reference to m_alive and do nothing once this object is gone.
 */
#include "dictation/after_paste.h"

#include <unicode/unistr.h>

#include "dictation/clipboard_keeper.h"
#include "dictation/run_loop.h"
#include "dictation/setting_keys.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/vocabulary_ledger.h"
#include "dictionary/vocabulary_prompt_policy.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "storage/stats_store.h"
#include "storage/voice_action_store.h"

namespace dorvu::dictation {

namespace {

using Command = text::DictationCommands::Command;

std::string commandTitle(Command c) {
  switch (c) {
    case Command::NewLine: return i18nc("Pill toast title", "Started a new line");
    case Command::NewParagraph: return i18nc("Pill toast title", "Started a new paragraph");
    case Command::BulletList:
    case Command::NextBullet: return i18nc("Pill toast title", "Made a bullet list");
    case Command::DeleteSentence: return i18nc("Pill toast title", "Removed the last sentence");
    case Command::Parenthesis: return i18nc("Pill toast title", "Put it in brackets");
  }
  return "";
}

constexpr int64_t kVocabularyThreshold = 5;
// The warm brown of the prompts that ask the user something of their own.
constexpr AccentColor kAskingTint{0.65, 0.36, 0.27};

}  // namespace

AfterPastePrompts::AfterPastePrompts(Services services) : m_s(std::move(services)) {}
// Ended here so that timers and toast buttons still waiting find out through isAlive that they
// must not touch this object.
AfterPastePrompts::~AfterPastePrompts() { m_alive.end(); }

void AfterPastePrompts::info(const std::string& line) const {
  if (m_s.log) m_s.log(LogLevel::Info, line);
}

// A missing hasPill counts as no pill, so nothing is offered; a missing toastAwaitsAnswer counts
// as no question waiting.
bool AfterPastePrompts::pillFree() const {
  return m_s.hasPill && m_s.hasPill() && !(m_s.toastAwaitsAnswer && m_s.toastAwaitsAnswer());
}

// Reads the seconds since the clock's epoch that noteNudge stores. A missing or non-numeric value
// means that there was no nudge yet.
std::optional<std::chrono::system_clock::time_point> AfterPastePrompts::lastNudgeDate() const {
  const auto v = m_s.defaults.value(settings::kLastNudgeDate);
  if (!v || !v->is_number()) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(v->get<double>())));
}

// Ends the voice commands introduction's chances for the rest of the local day, and reaches the
// vocabulary and testimonial policies as lastPromptDate.
void AfterPastePrompts::noteNudge() {
  m_s.defaults.put(settings::kLastNudgeDate, std::chrono::duration<double>(now().time_since_epoch()).count());
}

// A true result means that the turn is taken. For a delayed introduction that is when it is
// scheduled, so nothing further is tried for this paste even if its conditions no longer hold when
// the delay ends.
void AfterPastePrompts::offer(const AfterPaste& p) {
  if (p.command && offerDictationCommandsIntro(*p.command, p.undoToastVisible)) return;
  // A rewrite's paste is no dictation that the paste-last key gives back.
  if (!p.rewrite && offerKeptClipboardIntro(p.borrowID)) return;
  if (offerVoiceCommandsIntro(p.undoToastVisible, p.rewrite)) return;
  if (m_s.customModeNudge && m_s.customModeNudge(p.undoToastVisible, p.rewrite)) return;
  // Both are tried: the first writes the day's nudge, so the second then waits for another day.
  offerVocabularyPrompt(p.undoToastVisible, p.rewrite);
  offerTestimonialPrompt(p.undoToastVisible, p.rewrite);
}

std::chrono::system_clock::time_point AfterPastePrompts::now() const {
  return m_s.now ? m_s.now() : std::chrono::system_clock::now();
}

// A toast that would cover the delivery's own paste toast waits 2.2 s, and only shows when no
// recording began meanwhile and no other toast waits for an answer.
bool AfterPastePrompts::presentAfterPasteToast(bool delayed, std::function<bool(AfterPastePrompts&)> action) {
  // Without a delay the caller gets the action's own answer, so a refusal lets offer go on to the
  // next candidate.
  if (!delayed) return action(*this);
  // Remembered so that a recording which both began and ended during the wait is noticed too;
  // asking only whether the program is idle would miss it.
  const uint64_t generation = m_s.recordingGeneration ? m_s.recordingGeneration() : 0;
  std::weak_ptr<bool> weak = m_alive;
  m_s.main.after(kAfterPasteToast, [this, weak, generation, action = std::move(action)] {
    // Comes before any use of a member, since the object may have been destroyed during the wait.
    if (!isAlive(weak)) return;
    AfterPastePrompts& self = *this;
    const bool idle = !self.m_s.idle || self.m_s.idle();
    const uint64_t now = self.m_s.recordingGeneration ? self.m_s.recordingGeneration() : 0;
    // The action's result is dropped, because offer has long returned.
    if (idle && now == generation && self.pillFree()) action(self);
  });
  return true;
}

// ---- dictation commands ----

bool AfterPastePrompts::offerDictationCommandsIntro(Command command, bool undoToastVisible) {
  // Checked here so that the turn is not taken for nothing, and again in
  // showDictationCommandsIntro because the pill or the setting may have changed during the wait.
  if (!pillFree() || m_s.defaults.get(settings::kDictationCommandsIntroShown)) return false;
  return presentAfterPasteToast(undoToastVisible,
                                [command](AfterPastePrompts& p) { return p.showDictationCommandsIntro(command); });
}

bool AfterPastePrompts::showDictationCommandsIntro(Command command) {
  if (!pillFree() || m_s.defaults.get(settings::kDictationCommandsIntroShown)) return false;
  // Unlike the other prompts this one notes no nudge, so it does not hold them back for the day.
  m_s.defaults.put(settings::kDictationCommandsIntroShown, true);
  std::string examples;
  int taken = 0;
  for (const auto& group : text::DictationCommands::phrases(m_s.language ? m_s.language() : "sv")) {
    // Counts groups rather than quoted phrases: the first five are looked at, and an empty one
    // among them uses up its place. With one of the five empty, four phrases are quoted.
    if (taken++ == 5) break;
    if (group.phrases.empty()) continue;
    if (!examples.empty()) examples += ", ";
    examples += i18nc("A spoken phrase quoted in a text", "\u201c%1\u201d", group.phrases.front());
  }
  Prompt p;
  p.title = commandTitle(command);
  p.text = i18nc("Pill toast detail", "Said on their own, %1 format your text. Turn them off in Settings, Recording.",
                 examples);
  p.seconds = 12;
  p.symbol = "text.alignleft";
  std::weak_ptr<bool> weak = m_alive;
  // The toast can outlive this object, so the button asks isAlive before it touches the settings.
  p.actions.push_back({i18nc("Pill toast button", "Turn Off"), [this, weak] {
                         if (isAlive(weak)) turnOffDictationCommands();
                       }});
  p.actions.push_back({i18nc("Pill toast button", "OK"), nullptr});
  if (m_s.prompt) m_s.prompt(p);
  return true;
}

void AfterPastePrompts::turnOffDictationCommands() {
  m_s.defaults.put(settings::kDictationCommandsEnabled, false);
  if (m_s.notice)
    m_s.notice(i18nc("Pill toast title", "Dictation commands off"),
               i18nc("Pill toast detail", "Turn them back on in Settings, Recording."), 3, "text.alignleft");
}

// ---- the clipboard that came back ----

bool AfterPastePrompts::keptClipboardIntroEligible() const {
  // The mere presence of a session id counts as an active session, whatever its value. Offering
  // and showing both use this check, so a session that starts during the delay stops the
  // introduction.
  return !m_s.defaults.get(settings::kKeptClipboardToastShown) &&
         afterDictating(m_s.defaults) == AfterDictating::KeepClipboard &&
         !m_s.defaults.contains(settings::kActiveSessionID) && pillFree();
}

bool AfterPastePrompts::offerKeptClipboardIntro(const Uuid& borrowID) {
  // Asks whether the clipboard is due to come back. Whether it did can only be known after the
  // delay, when showKeptClipboardIntro asks cameBackUnchanged.
  if (!keptClipboardIntroEligible() || !m_s.willGiveBack || !m_s.willGiveBack(borrowID)) return false;
  // Delayed even when no undo toast is visible, to leave time for the clipboard to return.
  return presentAfterPasteToast(true, [borrowID](AfterPastePrompts& p) { return p.showKeptClipboardIntro(borrowID); });
}

bool AfterPastePrompts::showKeptClipboardIntro(const Uuid& borrowID) {
  if (!keptClipboardIntroEligible()) return false;
  // Only while the undo window of this dictation is open and the user's clipboard really came
  // back, untouched since.
  if (!m_s.undoableBorrowID || m_s.undoableBorrowID() != borrowID) return false;
  // A missing service counts as a no, so the text never claims a return that nobody confirmed.
  if (!m_s.cameBackUnchanged || !m_s.cameBackUnchanged(borrowID)) return false;
  // Written only after every check has passed, so a refused attempt leaves the introduction for a
  // later dictation.
  m_s.defaults.put(settings::kKeptClipboardToastShown, true);
  noteNudge();
  info("Kept-clipboard introduction shown after a dictation");
  const auto shortcut = m_s.pasteLastShortcut ? m_s.pasteLastShortcut() : std::nullopt;
  Prompt p;
  p.title = i18nc("Pill toast title", "Your clipboard is back");
  // A text from the service replaces both texts below and is given the shortcut, which may be
  // empty.
  if (m_s.clipboardBackText) p.text = m_s.clipboardBackText(shortcut);
  else
    p.text = shortcut ? i18nc("Pill toast detail", "%1 pastes the dictation again.", *shortcut)
                      : i18nc("Pill toast detail", "Copy Last Dictation in the tray menu gets the dictation back.");
  p.seconds = 10;
  p.symbol = "doc.on.clipboard";
  std::weak_ptr<bool> weak = m_alive;
  p.actions.push_back({i18nc("Pill toast button", "Settings"), [this, weak] {
                         if (isAlive(weak) && m_s.openRecordingSettings) m_s.openRecordingSettings();
                       }});
  p.actions.push_back({i18nc("Pill toast button", "OK"), nullptr});
  if (m_s.prompt) m_s.prompt(p);
  return true;
}

// ---- voice commands ----

std::string AfterPastePrompts::examplePhrase(const std::string& stored) {
  // Makes a stored trigger presentable: "Search {text}" is shown as "Search …" if VoiceTrigger
  // accepts "Search". A phrase with no slot, or with one anywhere but at the end, is returned
  // exactly as stored, outer blanks included.
  const std::string phrase = unicode::trimWhitespace(stored);
  const std::string lower = unicode::lowercased(phrase);
  const bool slotAtEnd = lower.ends_with("{text}");
  // The slot is six ASCII bytes, so it can be cut from the phrase in its own case. The position is
  // counted from the end because lowercasing may change the length of the text before it.
  const std::string rest = slotAtEnd ? phrase.substr(0, phrase.size() - 6) : phrase;
  if (unicode::lowercased(rest).find("{text}") != std::string::npos) return stored;
  if (slotAtEnd && VoiceTrigger::of(rest)) return unicode::trimBlanks(rest) + " …";
  return stored;
}

bool AfterPastePrompts::voiceCommandsIntroEligible() const {
  // Needs both flags: the introduction must be pending and not yet shown.
  if (!m_s.defaults.get(settings::kVoiceCommandsIntroPending) ||
      m_s.defaults.get(settings::kVoiceCommandsIntroToastShown))
    return false;
  auto* store = m_s.voiceActions ? m_s.voiceActions() : nullptr;
  // With no example left that is both untouched and off there would be nothing to quote, so the
  // introduction waits.
  if (!store || store->untouchedOffExamples().empty()) return false;
  if (m_s.defaults.contains(settings::kActiveSessionID) || !pillFree()) return false;
  const auto last = lastNudgeDate();
  // Compares calendar days and not 24 hours: a nudge at 23:50 does not block one at 00:10.
  return !last || !onSameLocalDay(*last, now());
}

bool AfterPastePrompts::offerVoiceCommandsIntro(bool undoToastVisible, bool rewrite) {
  // A rewrite is turned away before the delay, as the delayed action is not told about it.
  if (rewrite || !voiceCommandsIntroEligible()) return false;
  return presentAfterPasteToast(undoToastVisible, [](AfterPastePrompts& p) { return p.showVoiceCommandsIntro(); });
}

bool AfterPastePrompts::showVoiceCommandsIntro() {
  if (!voiceCommandsIntroEligible()) return false;
  // Set together with the nudge before the prompt goes out, so neither depends on which button is
  // pressed or whether one is.
  m_s.defaults.put(settings::kVoiceCommandsIntroToastShown, true);
  noteNudge();
  info("Voice commands introduction shown after a dictation");
  std::string examples;
  int taken = 0;
  // voiceCommandsIntroEligible has just found the service, the store and at least one example, so
  // they are used here without another check.
  for (const auto& action : m_s.voiceActions()->untouchedOffExamples()) {
    // The fourth pass finds taken at 3 and stops, so at most three phrases are quoted.
    if (taken++ == 3) break;
    if (!examples.empty()) examples += ", ";
    examples += i18nc("A spoken phrase quoted in a text", "\u201c%1\u201d", examplePhrase(action.phrase));
  }
  Prompt p;
  p.title = i18nc("Pill toast title", "New in Dorvu: voice commands");
  p.text = i18nc("Pill toast detail", "%1 and more. They're off until you say so.", examples);
  p.seconds = 10;
  p.symbol = "bolt";
  std::weak_ptr<bool> weak = m_alive;
  p.actions.push_back({i18nc("Pill toast button", "Later"), nullptr});
  p.actions.push_back({i18nc("Pill toast button", "Show Me"), [this, weak] {
                         if (isAlive(weak) && m_s.openVoiceActions) m_s.openVoiceActions();
                       }});
  if (m_s.prompt) m_s.prompt(p);
  return true;
}

// ---- a testimonial ----

bool AfterPastePrompts::offerTestimonialPrompt(bool undoToastVisible, bool rewrite) {
  TestimonialPromptPolicy::Context c;
  // The debug setting supplies the minimum counts and leaves the earlier ask and the last nudge
  // unread. The session, toast, rewrite and pill conditions still go to the policy.
  if (m_s.defaults.get(settings::kDebugForceTestimonialPrompt)) {
    c.dictationCount = TestimonialPromptPolicy::kMinimumDictations;
    c.activeDays = TestimonialPromptPolicy::kMinimumActiveDays;
  } else {
    auto* stats = m_s.stats ? m_s.stats() : nullptr;
    // Without statistics there are no counts to judge, so the question is left for another time.
    if (!stats) return false;
    c.dictationCount = stats->dictationCount();
    c.activeDays = stats->activeDayCount();
    c.alreadyAsked = m_s.defaults.get(settings::kTestimonialPromptShown);
    c.lastPromptDate = lastNudgeDate();
  }
  c.now = now();
  c.sessionIsActive = m_s.defaults.contains(settings::kActiveSessionID);
  // The toast is a matter for the policy here and not a reason to delay: this prompt is shown at
  // once or not at all for this paste.
  c.undoToastVisible = undoToastVisible;
  c.isRewriteMode = rewrite;
  c.hasVisibleSurface = m_s.hasPill && m_s.hasPill();
  if (!TestimonialPromptPolicy::shouldPrompt(c)) return false;
  // The one ask is not used up where nobody sees it: a question standing on the pill waits for
  // its answer, and the ask comes after a later dictation.
  if (!pillFree() || !m_s.prompt) return false;
  m_s.defaults.put(settings::kTestimonialPromptShown, true);
  noteNudge();
  const bool idle = !m_s.idle || m_s.idle();
  // A missing idle service counts as idle; the tone still needs the sounds setting.
  if (idle && m_s.defaults.get(settings::kSoundsEnabled) && m_s.noticeTone) m_s.noticeTone();
  const std::string n = std::to_string(c.dictationCount);
  Prompt p;
  p.title = i18nc("Pill toast title", "Would you tell us how it's going?");
  p.text = i18ncp(
      "Pill toast detail", "%1 dictation in. A few honest lines would help a lot, including what Dorvu gets wrong.",
      "%1 dictations in. A few honest lines would help a lot, including what Dorvu gets wrong.", c.dictationCount);
  p.symbol = "quote.bubble";
  p.tint = kAskingTint;
  std::weak_ptr<bool> weak = m_alive;
  p.actions.push_back({i18nc("Pill toast button", "No thanks"), nullptr});
  p.actions.push_back({i18nc("Pill toast button", "Sure"), [this, weak] {
                         if (isAlive(weak) && m_s.shareTestimonial) m_s.shareTestimonial();
                       }});
  m_s.prompt(p);
  info("Testimonial prompt shown after " + n + " dictations across " + std::to_string(c.activeDays) + " active days");
  return true;
}

// ---- a word for the dictionary ----

bool AfterPastePrompts::offerVocabularyPrompt(bool undoToastVisible, bool rewrite) {
  // Both services are needed: the ledger supplies the words, and the spelling checker says whether
  // they are unknown.
  auto* vocabulary = m_s.vocabulary ? m_s.vocabulary() : nullptr;
  auto* spelling = m_s.spelling ? m_s.spelling() : nullptr;
  // A question standing on the pill keeps the word, and the day's nudge, for a later dictation.
  if (!vocabulary || !spelling || !pillFree()) return false;
  int64_t threshold = kVocabularyThreshold;
  // Replaces the usual five only when it is stored as an integer; a fraction or a text is ignored.
  if (const auto v = m_s.defaults.value(settings::kDebugVocabPromptThreshold); v && v->is_number_integer())
    threshold = v->get<int64_t>();
  const auto candidates = vocabulary->suggestions(threshold);
  if (candidates.empty()) return false;
  const std::string language = m_s.language ? m_s.language() : "sv";
  auto* dictionary = m_s.dictionary ? m_s.dictionary() : nullptr;
  // Without a dictionary the set is empty, and no candidate counts as already known.
  const auto known = dictionary ? dictionary->knownTerms(language) : std::unordered_set<std::string>{};
  // Taken once, so that all candidates are judged against the same time even if the checker is
  // slow.
  const auto moment = now();
  // Stops at the first candidate the policy accepts, so one paste leads to at most one question. A
  // refused candidate only passes the turn to the next.
  for (const auto& [key, candidate] : candidates) {
    const std::string word = candidate.displayForm();
    // A checker that does not answer leaves the word for another time.
    const auto unknown = vocabulary->confirmedVerdict(key, language, *spelling);
    // An empty verdict is not the same as false: it skips the word here, while false goes to the
    // policy as a word the checker knows.
    if (!unknown) continue;
    VocabularyPromptPolicy::Context c;
    c.count = candidate.totalCount();
    c.isUnknownWord = *unknown;
    c.wasRejected = candidate.rejected;
    // Looked up by the ledger's key and not by the displayed word, so knownTerms has to give its
    // terms in the same form as the keys.
    c.alreadyInDictionary = known.count(key) > 0;
    c.lastPromptDate = lastNudgeDate();
    c.now = moment;
    c.sessionIsActive = m_s.defaults.contains(settings::kActiveSessionID);
    c.isRewriteMode = rewrite;
    c.undoToastVisible = undoToastVisible;
    c.hasVisibleSurface = m_s.hasPill && m_s.hasPill();
    if (!VocabularyPromptPolicy::shouldPrompt(c)) continue;
    noteNudge();
    showVocabularyPrompt(word, key, c.count);
    return true;
  }
  return false;
}

void AfterPastePrompts::showVocabularyPrompt(const std::string& word, const std::string& key, int64_t count) {
  if (!m_s.prompt) return;
  // Read before it is set: the first question explains what adding the word does, and later ones
  // use the short text.
  const bool before = m_s.defaults.get(settings::kVocabularyPromptShown);
  m_s.defaults.put(settings::kVocabularyPromptShown, true);
  const std::string n = std::to_string(count);
  Prompt p;
  p.title = word;
  p.text = before ? i18ncp("Pill toast detail", "Said %1 time. Add it?", "Said %1 times. Add it?", count)
                  : i18ncp("Pill toast detail", "You've said this %1 time. Add it so Dorvu gets it right?",
                           "You've said this %1 times. Add it so Dorvu gets it right?", count);
  p.symbol = "character.book.closed";
  p.tint = kAskingTint;
  const bool idle = !m_s.idle || m_s.idle();
  if (idle && m_s.defaults.get(settings::kSoundsEnabled) && m_s.noticeTone) m_s.noticeTone();
  std::weak_ptr<bool> weak = m_alive;
  // The ledger is looked up when the button is pressed and not captured with the prompt, since a
  // pointer kept that long could go stale.
  p.actions.push_back({i18nc("Pill toast button", "No"), [this, weak, key] {
                         auto* v = isAlive(weak) && m_s.vocabulary ? m_s.vocabulary() : nullptr;
                         if (v) v->reject(key);
                       }});
  // Only opens the dictionary with the word. Unlike the other two buttons, it does not reject the
  // key.
  p.actions.push_back({i18nc("Pill toast button", "Edit…"), [this, weak, word] {
                         if (isAlive(weak) && m_s.openDictionary) m_s.openDictionary(word);
                       }});
  // Takes copies of the word and the key, because the references passed in end with the loop in
  // offerVocabularyPrompt.
  p.actions.push_back({i18nc("Pill toast button", "Add"), [this, weak, word, key] {
                         if (isAlive(weak)) addToDictionary(word, key);
                       }});
  m_s.prompt(p);
  // The word itself never goes into the log.
  info("Vocabulary prompt shown for a " + std::to_string(icu::UnicodeString::fromUTF8(word).countChar32()) +
       "-char word said " + n + " times");
}

void AfterPastePrompts::addToDictionary(const std::string& word, const std::string& key) {
  auto* dictionary = m_s.dictionary ? m_s.dictionary() : nullptr;
  if (dictionary) {
    DictionaryEntry e;
    e.id = Uuid::random();
    e.term = word;
    e.spacing = DictionaryEntry::SpacingRule::KeepSpaces;
    e.matchCase = false;
    e.enabled = true;
    e.createdAt = m_s.now ? m_s.now() : std::chrono::system_clock::now();
    // Works on a copy that is set back as a whole. The entries must be set before save, or the new
    // term would not be among those stored.
    auto entries = dictionary->entries();
    entries.push_back(std::move(e));
    dictionary->setEntries(std::move(entries));
    dictionary->save();
  }
  // The same call as for No, made here for an accepted word: in the ledger it marks the question
  // as answered.
  if (auto* v = m_s.vocabulary ? m_s.vocabulary() : nullptr) v->reject(key);
  if (m_s.notice)
    m_s.notice(i18nc("Pill toast title", "Added to dictionary"),
               i18nc("Pill toast detail", "Dorvu will listen for \u201c%1\u201d", word), 2, "");
  if (m_s.refreshStatusPanel) m_s.refreshStatusPanel();
}

}  // namespace dorvu::dictation
