/*
 * Runs the editor of one custom mode through three phases: Describe, Writing and Result. A
 * description goes out in the author request, the answer fills in the mode, and previews then show
 * its rules at work on past dictations, examples or a test dictation. A new mode lives only in
 * memory until createMode() stores it, while changes to the name, look or rules of an existing one
 * go to the store straight away through persistMode(). Answers return through the post service
 * holding the model weakly; author answers are matched by a token, previews by the instruction
 * they were made with.
 */
#include "modes/mode_editor_model.h"

#include <algorithm>
#include <ctime>

#include "modes/app_mode_bindings.h"
#include "modes/custom_mode_notices.h"
#include "modes/mode_app_ranking.h"
#include "modes/mode_display.h"
#include "modes/mode_names.h"
#include "modes/mode_presets.h"
#include "modes/mode_preview_cache.h"
#include "modes/mode_store.h"
#include "modes/modes_bridge.h"
#include "modes/modes_page_text.h"
#include "modes/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/setting_keys.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "text/digit_runs.h"
#include "text/spoken_digits.h"

namespace dorvu {

namespace {

constexpr size_t kSampleCharacters = 600;
constexpr size_t kRulesCharacters = 3000;
constexpr size_t kHistorySamples = 5;
// Reaching this only sets m_slow for the page to show; the request goes on until its answer or the
// authorWait timer ends the Writing phase.
constexpr double kSlowAfter = 10;
constexpr LazyText kTimedOut =
    i18ncLazy("Custom modes: error shown under the description field",
              "Writing your mode took longer than usual. Your description is kept. Try again.");
constexpr LazyText kLocalModePreview =
    i18ncLazy("Mode editor: preview problem", "Local Mode is on, so nothing is sent.");

std::string trimmed(std::string_view s) { return unicode::trimWhitespace(s); }

// Decodes to UTF-32 first because the test is per code point: "å" is two bytes in UTF-8, and
// neither byte alone is a letter. Empty text, or text of punctuation only, gives false.
bool hasLetterOrNumber(const std::string& s) {
  const std::u32string u = unicode::toUtf32(s);
  return std::any_of(u.begin(), u.end(), unicode::isLetterOrNumber);
}

// The requests take a missing language where the setting says "auto"; a real code such as "sv"
// passes through unchanged.
std::optional<std::string> sentLanguage(const std::string& language) {
  if (language == "auto") return std::nullopt;
  return language;
}

// The text a preview is made from: spoken numbers as digits, trimmed, at most 600 characters.
std::string previewText(const std::string& text, const std::string& language) {
  // The cut comes last so that the limit counts the text really sent. Cutting first could split a
  // spoken number before it is turned into digits.
  return unicode::prefixCharacters(trimmed(text::SpokenDigits::apply(text, language).text), kSampleCharacters);
}

std::string previewErrorText(const ai::CleanupError& e) {
  using K = ai::CleanupErrorKind;
  switch (e.kind) {
    case K::ServerUnavailable:
      return i18nc("Mode editor: preview problem", "Dorvu's server had a problem. Try again in a moment.");
    case K::AuthorDailyLimit:
      return i18nc("Mode editor: preview problem", "That's today's limit for trying modes. Try again tomorrow.");
    case K::LocalMode: return i18n(kLocalModePreview);
    case K::Network:
      return i18nc("Mode editor: preview problem", "Couldn't reach Dorvu's server. Try again when you're online.");
    // Kinds without a case of their own end here, so a kind added later compiles and shows this
    // general text until it gets a case.
    default: return i18nc("Mode editor: preview problem", "The preview didn't work this time. Try again.");
  }
}

// "14:05" today, "Mon 14:05" (or "mån 14:05") on another day, in local time.
std::string sampleTime(ModeEditorModel::Clock::time_point at, ModeEditorModel::Clock::time_point now, bool swedish) {
  // Indexed by tm_wday, where 0 is Sunday, so both lists must start with Sunday.
  static const char* en[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* sv[] = {"sön", "mån", "tis", "ons", "tors", "fre", "lör"};
  const std::time_t t = ModeEditorModel::Clock::to_time_t(at);
  const std::time_t n = ModeEditorModel::Clock::to_time_t(now);
  std::tm tm{}, tn{};
  localtime_r(&t, &tm);
  localtime_r(&n, &tn);
  char clock[8];
  std::snprintf(clock, sizeof clock, "%02d:%02d", tm.tm_hour, tm.tm_min);
  // The year has to match as well as the day of the year: 1 January has tm_yday 0 in every year.
  if (tm.tm_year == tn.tm_year && tm.tm_yday == tn.tm_yday) return clock;
  return std::string(swedish || interface_text::language() == "sv" ? sv[tm.tm_wday] : en[tm.tm_wday]) + " " + clock;
}

// The order is the order of preference in freshAccent(), whose % 6 relies on there being six
// entries.
constexpr ModeAccent kAccents[] = {ModeAccent::Slate,  ModeAccent::Grey, ModeAccent::Amber,
                                   ModeAccent::Purple, ModeAccent::Teal, ModeAccent::Blue};

// A new mode without a preset takes the first accent no stored mode uses.
ModeAccent freshAccent(const std::vector<CustomMode>& modes) {
  for (auto a : kAccents)
    if (std::none_of(modes.begin(), modes.end(), [&](const CustomMode& m) { return m.accent == a; })) return a;
  // With every accent taken, the number of modes picks one in turn: 6 modes give index 0 (Slate),
  // 7 give index 1 (Grey).
  return kAccents[modes.size() % 6];
}

}  // namespace

// ---- construction ----

ModeEditorModel::ModeEditorModel(Services services) : m_s(std::move(services)) {
  // Read once here; consentToApps() writes the setting and this copy together, so the two agree
  // while the editor is open.
  m_appsConsented = m_s.defaults.get(settings::kModeAppsAIConsented);
}

ModeEditorModel::~ModeEditorModel() = default;

// The model has to live in a shared_ptr, since its callbacks use weak_from_this(). A preset brings
// its symbol, accent and description, but nothing is sent until startPresetIfPending() runs;
// without a preset, the draft that keepDraft() left in the settings comes back as the description.
std::shared_ptr<ModeEditorModel> ModeEditorModel::makeNew(std::optional<ai::ModePreset> preset, Services services,
                                                          const std::vector<HistoryEntry>& history) {
  std::shared_ptr<ModeEditorModel> m(new ModeEditorModel(std::move(services)));
  m->m_isNew = true;
  m->m_phase = Phase::Describe;
  // The id is needed before the mode is stored: name checks and app lookups use it to leave this
  // mode itself out, and createMode() stores the mode under the same id.
  m->m_mode.id = Uuid::random();
  m->m_mode.createdAt = m->now();
  if (preset) {
    m->m_mode.symbol = ModePresets::symbol(*preset);
    m->m_mode.accent = ModePresets::accent(*preset);
    m->m_descriptionText = ModePresets::description(*preset, m->language());
  } else {
    m->m_mode.symbol = "text.bubble";
    m->m_mode.accent = freshAccent(m->m_s.store.modes());
    m->m_descriptionText = m->m_s.defaults.get(settings::kCustomModeDraftDescription);
  }
  m->m_preset = preset;
  m->buildSamples(history);
  return m;
}

std::shared_ptr<ModeEditorModel> ModeEditorModel::makeExisting(const CustomMode& mode, Services services,
                                                               const std::vector<HistoryEntry>& history) {
  std::shared_ptr<ModeEditorModel> m(new ModeEditorModel(std::move(services)));
  m->m_isNew = false;
  m->m_mode = mode;
  m->m_nameDraft = mode.name;
  m->m_phase = Phase::Result;
  m->m_descriptionText = mode.userDescription;
  // setDescription() compares against this copy to tell whether the description differs from the
  // one saved with the mode.
  m->m_savedDescription = mode.userDescription;
  m->buildSamples(history);
  // Opens on something that can be shown without a request: the first sample if its preview for
  // these rules is cached, otherwise the first example. The samples must be built before this, as
  // the lookup needs the first one's text.
  if (!mode.examples.empty()) {
    const bool cached =
        !m->m_samples.empty() && m->m_s.cache.lookup(mode.instruction, m->m_samples.front().text).has_value();
    if (!cached) m->m_exampleIndex = 0;
  }
  m->loadCachedPreviews();
  return m;
}

void ModeEditorModel::buildSamples(const std::vector<HistoryEntry>& history) {
  const auto now = this->now();
  for (const auto& e : historySamples(history)) {
    // Counts the samples kept, not the entries read, so entries skipped below for lack of a letter
    // or number don't use up one of the five places.
    if (m_samples.size() == kHistorySamples) break;
    const std::string lang = e.languageDetected && !e.languageDetected->empty() ? *e.languageDetected : language();
    const std::string text =
        unicode::prefixCharacters(trimmed(m_s.bridge.dictionaryApplied(e.rawText, lang)), kSampleCharacters);
    if (!hasLetterOrNumber(text)) continue;
    // The first entry kept gets "Last dictation", even if entries before it were skipped.
    std::string source = m_samples.empty() ? i18nc("Mode editor: where a sample comes from", "Last dictation")
                                           : i18nc("Mode editor: where a sample comes from", "Earlier dictation");
    if (e.appBundleID) source += " \u00b7 " + appNameOf(*e.appBundleID);
    source += " \u00b7 " + sampleTime(e.timestamp, now, m_s.swedishTimes);
    m_samples.push_back({e.id, PreviewSample::Kind::History, text, source, lang});
  }
}

// ---- plumbing ----

int ModeEditorModel::observe(std::function<void()> observer) {
  // The number is raised before use, so a later observer gets a new token and a stale token can't
  // remove it.
  m_observers.emplace(++m_nextObserver, std::move(observer));
  return m_nextObserver;
}

void ModeEditorModel::removeObserver(int token) { m_observers.erase(token); }

void ModeEditorModel::changed() {
  // Works on a copy because an observer may add or remove observers while it runs, which would
  // disturb iteration over m_observers itself. One removed during the round is still called in
  // that round.
  const auto observers = m_observers;
  for (const auto& [token, observer] : observers) observer();
}

std::string ModeEditorModel::language() const { return m_s.bridge.dictationLanguage(); }

std::string ModeEditorModel::appNameOf(const std::string& app) const { return m_s.appName ? m_s.appName(app) : app; }

void ModeEditorModel::say(const std::string& line) const {
  if (m_s.announce) m_s.announce(line);
}

ModeEditorModel::Clock::time_point ModeEditorModel::now() const { return m_s.now ? m_s.now() : Clock::now(); }

// ---- the page's own edits ----

void ModeEditorModel::setNameDraft(const std::string& text) {
  // The limit counts graphemes, so a letter with a combining accent uses one place. Only the draft
  // changes here; commitName() checks it and moves it into the mode.
  std::string cut = unicode::graphemeCount(text) > ModeNames::kMaxCharacters
                        ? unicode::prefixCharacters(text, ModeNames::kMaxCharacters)
                        : text;
  if (cut == m_nameDraft) return;
  m_nameDraft = std::move(cut);
  changed();
}

void ModeEditorModel::setRulesExpanded(bool expanded) {
  if (expanded == m_rulesExpanded) return;
  m_rulesExpanded = expanded;
  changed();
}

void ModeEditorModel::setSymbol(const std::string& symbol) {
  m_mode.symbol = symbol;
  persistMode();
  changed();
}

void ModeEditorModel::setAccent(ModeAccent accent) {
  m_mode.accent = accent;
  persistMode();
  changed();
}

void ModeEditorModel::setInstruction(const std::string& text) {
  const std::string cut = unicode::prefixCharacters(text, kRulesCharacters);
  // Compared after the cut, so typing past the limit neither saves nor notifies. Empty rules are
  // accepted here, but persistMode() then keeps the stored ones.
  if (cut == m_mode.instruction) return;
  m_mode.instruction = cut;
  persistMode();
  changed();
}

void ModeEditorModel::setListening(bool listening) {
  if (listening == m_listening) return;
  m_listening = listening;
  changed();
}

void ModeEditorModel::showRecentDictations() {
  // currentSample() prefers a test, then an example, so both must go before the history sample can
  // show and before its preview is asked for.
  m_test.reset();
  m_exampleIndex.reset();
  previewCurrentSample();
  changed();
}

void ModeEditorModel::retryPreview() {
  const auto sample = currentSample();
  if (!sample) return;
  if (sample->kind != PreviewSample::Kind::Example) m_previews.erase(sample->id);
  // Goes straight to runPreview(), which does not look in the cache as previewCurrentSample()
  // does, so a retry really asks again.
  runPreview(*sample);
}

// ---- the description and writing ----

void ModeEditorModel::setDescription(const std::string& text) {
  auto [kept, cut] = limitedDescription(text);
  if (kept != m_descriptionText) m_descriptionText = kept;
  m_trimmedNotice = cut;
  // Once the text stops matching, the preset is dropped for good: typing the original text back
  // does not restore it, and the description then goes out without a preset key.
  if (m_preset && ModePresets::matching(m_descriptionText) != m_preset) m_preset.reset();
  // Both sides are trimmed, so a space added at the end does not count as a change.
  if (!m_isNew) m_descriptionChanged = trimmed(m_descriptionText) != trimmed(m_savedDescription);
  m_flowError.reset();
  changed();
}

void ModeEditorModel::dictateDescription() {
  if (m_phase != Phase::Describe) return;
  std::weak_ptr<ModeEditorModel> weak = weak_from_this();
  ModeCapture capture{ModeCaptureKind::description(), [weak](std::optional<std::string> text) {
                        if (auto self = weak.lock()) self->appendDictatedDescription(text);
                      }};
  // A false return means the capture did not start, so the callback is not relied on and the user
  // gets the busy toast instead.
  if (!m_s.bridge.startCapture(std::move(capture))) showBusyToast();
}

void ModeEditorModel::appendDictatedDescription(const std::optional<std::string>& text) {
  if (!text || text->empty()) return;
  // Dictated text is added after what is already there, with a space between, or replaces a blank
  // field. Going through setDescription() applies the length limit to the joined text and updates
  // the preset and the notice.
  if (trimmed(m_descriptionText).empty()) setDescription(*text);
  else setDescription(m_descriptionText + " " + *text);
}

void ModeEditorModel::choosePreset(ai::ModePreset preset) {
  m_preset = preset;
  m_descriptionText = ModePresets::description(preset, language());
  m_mode.symbol = ModePresets::symbol(preset);
  m_mode.accent = ModePresets::accent(preset);
  m_trimmedNotice = false;
  changed();
  // Comes after the preset and its text are set, since write() reads both to work out the preset
  // key. In Local Mode write() returns at once, and the choice stays on the page in the Describe
  // phase.
  write();
}

void ModeEditorModel::startPresetIfPending() {
  // pageShown() calls this each time the page appears. m_startedPreset limits the automatic start
  // to one, so coming back after a cancelled writing does not send the description again.
  if (!m_isNew || m_phase != Phase::Describe || m_startedPreset || !m_preset) return;
  m_startedPreset = true;
  choosePreset(*m_preset);
}

bool ModeEditorModel::canWrite() const {
  return m_phase == Phase::Describe && isDescriptionLongEnough(m_descriptionText);
}

std::optional<std::string> ModeEditorModel::presetKeyForDescription() const {
  if (!m_preset || ModePresets::matching(m_descriptionText) != m_preset) return std::nullopt;
  return ModePresets::rawValue(*m_preset);
}

// Sends the description with the text of the first sample, so that the answer can bring a finished
// preview along. The answer, the slow timer and the timeout each check the token and the phase
// before they touch anything, because any of them may run after the writing has ended.
void ModeEditorModel::write() {
  if (!isDescriptionLongEnough(m_descriptionText) || m_phase == Phase::Writing || m_s.bridge.localModeEnabled()) return;
  const std::string description = m_descriptionText;
  const std::string lang = language();
  const std::optional<PreviewSample> sample =
      m_samples.empty() ? std::nullopt : std::optional<PreviewSample>(m_samples.front());
  const auto presetKey = presetKeyForDescription();
  // Has to come before the token is copied below: answers and timers of an earlier request then
  // carry an old token and are ignored.
  newToken();
  const uint64_t token = m_token;
  m_phase = Phase::Writing;
  m_slow = false;
  m_flowError.reset();
  say(i18nc("VoiceOver announcement", "Writing your mode"));
  changed();
  std::weak_ptr<ModeEditorModel> weak = weak_from_this();
  m_s.after(kSlowAfter, [weak, token] {
    auto self = weak.lock();
    if (!self || self->m_token != token || self->m_phase != Phase::Writing) return;
    self->m_slow = true;
    self->changed();
  });
  // stopWriting() takes a new token, so an answer that arrives after this timeout is dropped
  // instead of replacing the page the user has gone back to.
  m_s.after(authorWait, [weak, token] {
    auto self = weak.lock();
    if (!self || self->m_token != token || self->m_phase != Phase::Writing) return;
    self->stopWriting(i18n(kTimedOut));
  });
  // Copied out of m_s because the completion may run when the model no longer exists. It touches
  // the model only inside the posted function, after the weak pointer has been locked.
  auto post = m_s.post;
  m_s.author(description, sentLanguage(lang), sample ? std::optional<std::string>(sample->text) : std::nullopt,
             presetKey, [weak, token, post, description, sample](ai::AuthorOutcome outcome) {
               post([weak, token, description, sample, outcome = std::move(outcome)] {
                 auto self = weak.lock();
                 if (!self || self->m_token != token || self->m_phase != Phase::Writing) return;
                 if (const auto* e = std::get_if<ai::CleanupError>(&outcome))
                   return self->stopWriting(ModesPageText::descriptionError(*e));
                 self->applyWritten(description, std::get<ai::AuthorResult>(outcome), sample);
               });
             });
}

void ModeEditorModel::stopWriting(const std::string& message) {
  // Done first so that the remaining timer and a late answer no longer match. The description
  // stays in its field, and keepDraft() also saves it in the settings, so closing the editor after
  // an error doesn't lose it.
  newToken();
  m_phase = Phase::Describe;
  m_slow = false;
  m_flowError = message;
  keepDraft();
  say(message);
  changed();
}

void ModeEditorModel::applyWritten(const std::string& descriptionSent, const ai::AuthorResult& result,
                                   const std::optional<PreviewSample>& sample) {
  const std::string used = result.presetDescription.value_or(descriptionSent);
  // Judged by the text that was sent, since the rules were written from that text and not from
  // what the field may hold now.
  const bool presetStill = m_preset && ModePresets::matching(descriptionSent) == m_preset;
  // Built on a copy of the current mode, so the id and the accent carry over, and m_mode is
  // replaced in one step when everything is filled in.
  CustomMode m = m_mode;
  const auto check = checkedModeName(result.mode.name, m_s.store.modes(), m.id);
  m.name = check.outcome == ModeNameCheck::Outcome::Accepted ? check.name : result.mode.name;
  // With a preset chosen, an answer of "text.bubble", the symbol a mode without a preset starts
  // with, does not replace the preset's own symbol. Any other symbol in the answer does.
  if (!(m_preset && result.mode.symbol == "text.bubble")) m.symbol = result.mode.symbol;
  m.userDescription = used;
  m.instruction = result.mode.instruction;
  // A second copy of the rules as written. rulesEdited() compares with it and
  // restoreAuthoredRules() goes back to it, so hand edits must change only `instruction`.
  m.authoredInstruction = result.mode.instruction;
  m.examples.clear();
  for (const auto& e : result.mode.examples) m.examples.push_back({e.said, e.written});
  m.appBindings = ModePresets::suggestedApps(
      presetStill ? m_preset : std::nullopt, descriptionSent,
      [this](const std::string& app) { return isAppBoundElsewhere(app); },
      [this](const std::string& app) { return isAppInstalled(app); });
  m.createdAt = now();
  m.lastUsedAt.reset();
  if (result.mode.authorPromptVersion) m.authorPromptVersion = *result.mode.authorPromptVersion;
  else m.authorPromptVersion.reset();
  m_mode = std::move(m);
  if (result.presetDescription) m_descriptionText = *result.presetDescription;
  m_nameDraft = m_mode.name;
  m_authorNotice = result.mode.quality == ai::AuthoredMode::Quality::AsWritten
                       ? std::optional<std::string>(ModesPageText::previewUnphrased)
                       : std::nullopt;
  // The old previews and the selection belong to the previous rules. They are cleared before a new
  // preview is added below, or it would be wiped too.
  m_previews.clear();
  m_exampleIndex.reset();
  m_test.reset();
  m_sampleIndex = 0;
  m_phase = Phase::Result;
  m_s.defaults.remove(settings::kCustomModeDraftDescription);
  // A preview that came with the answer saves a second request. Either way m_mode must already
  // hold the new rules, as both paths read its instruction.
  if (sample) {
    if (result.preview) acceptPreview(*sample, sample->text, *result.preview, m_mode.instruction);
    else runPreview(*sample);
  }
  say(i18nc("VoiceOver announcement", "Mode ready: %1", m_mode.name));
  changed();
}

void ModeEditorModel::acceptPreview(const PreviewSample& sample, const std::string& textSent,
                                    const std::string& preview, const std::string& instruction) {
  // As in a custom mode's dictation: a preview may leave a number out, never change one.
  if (text::DigitRuns::sameNumbers(textSent, preview, sample.language, true)) {
    m_previews[sample.id] = PreviewState::rewritten(preview);
    // Cached under the sample's own text, not under textSent, because the lookups use the sample's
    // text. Refused previews are not cached; they stay in m_previews as failed until
    // retryPreview() or new rules clear them.
    m_s.cache.store(instruction, sample.text, preview);
  } else {
    m_previews[sample.id] = PreviewState::failed(ModesPageText::previewNumberGuard);
  }
}

void ModeEditorModel::cancelWriting() {
  if (m_phase != Phase::Writing) return;
  // The answer and the timers still hold the old token, so they do nothing when they come. Unlike
  // stopWriting(), this shows no error and announces nothing.
  newToken();
  m_phase = Phase::Describe;
  m_slow = false;
  changed();
}

// Clears the name, rules, examples, apps and previews but keeps the description, the preset, the
// symbol and the accent, so the user can adjust the text and write again.
void ModeEditorModel::startOver() {
  newToken();
  m_phase = Phase::Describe;
  m_previews.clear();
  m_test.reset();
  m_exampleIndex.reset();
  m_conflict.reset();
  m_authorNotice.reset();
  m_mode.name.clear();
  m_nameDraft.clear();
  m_mode.instruction.clear();
  m_mode.examples.clear();
  m_mode.appBindings.clear();
  changed();
}

void ModeEditorModel::rewriteRules() {
  if (m_isNew || !isDescriptionLongEnough(m_descriptionText) || m_rewriting || m_s.bridge.localModeEnabled()) return;
  // The phase stays Result during a rewrite, so this flag, not the phase, keeps a second one from
  // starting. The answer clears it, and so does editorClosed(), whose new token makes the answer
  // be ignored.
  m_rewriting = true;
  m_flowError.reset();
  const std::string description = m_descriptionText;
  std::optional<PreviewSample> sample;
  // Sends the dictation on screen so that its preview can be renewed in place. A test or an
  // example is not sent; the first history sample stands in for it.
  if (const auto shown = currentSample(); shown && shown->kind == PreviewSample::Kind::History) sample = shown;
  else if (!m_samples.empty()) sample = m_samples.front();
  newToken();
  const uint64_t token = m_token;
  changed();
  std::weak_ptr<ModeEditorModel> weak = weak_from_this();
  auto post = m_s.post;
  m_s.author(description, sentLanguage(language()), sample ? std::optional<std::string>(sample->text) : std::nullopt,
             std::nullopt, [weak, token, post, description, sample](ai::AuthorOutcome outcome) {
               post([weak, token, description, sample, outcome = std::move(outcome)] {
                 auto self = weak.lock();
                 if (!self || self->m_token != token) return;
                 self->m_rewriting = false;
                 if (const auto* e = std::get_if<ai::CleanupError>(&outcome)) {
                   self->m_flowError = ModesPageText::descriptionError(*e);
                   return self->changed();
                 }
                 const auto& r = std::get<ai::AuthorResult>(outcome);
                 // Only the rules, examples, prompt version and description change; the name,
                 // symbol, accent and apps stay as the user has them.
                 self->m_mode.instruction = r.mode.instruction;
                 self->m_mode.authoredInstruction = r.mode.instruction;
                 self->m_mode.examples.clear();
                 for (const auto& e : r.mode.examples) self->m_mode.examples.push_back({e.said, e.written});
                 if (r.mode.authorPromptVersion) self->m_mode.authorPromptVersion = *r.mode.authorPromptVersion;
                 else self->m_mode.authorPromptVersion.reset();
                 self->m_mode.userDescription = description;
                 self->m_savedDescription = description;
                 self->m_descriptionChanged = false;
                 self->m_authorNotice = r.mode.quality == ai::AuthoredMode::Quality::AsWritten
                                            ? std::optional<std::string>(ModesPageText::previewUnphrased)
                                            : std::nullopt;
                 self->persistMode();
                 self->m_previews.clear();
                 self->m_test.reset();
                 // Shows whatever can be seen at once: the sample that was sent if a preview came
                 // back for it, otherwise the first example, which carries its own rewriting. With
                 // neither, the selection stays where it was.
                 if (sample && r.preview) {
                   self->m_exampleIndex.reset();
                   const auto& list = self->m_samples;
                   const auto it = std::find_if(list.begin(), list.end(),
                                                [&](const PreviewSample& s) { return s.id == sample->id; });
                   self->m_sampleIndex = it == list.end() ? 0 : int(it - list.begin());
                   self->acceptPreview(*sample, sample->text, *r.preview, self->m_mode.instruction);
                 } else if (!self->m_mode.examples.empty()) {
                   self->m_exampleIndex = 0;
                 }
                 self->say(i18nc("VoiceOver announcement", "Rules rewritten"));
                 self->changed();
               });
             });
}

void ModeEditorModel::keepDescription() {
  // Accepts the edited description without writing new rules; the instruction and the examples
  // stay as they are.
  m_mode.userDescription = m_descriptionText;
  m_savedDescription = m_descriptionText;
  m_descriptionChanged = false;
  persistMode();
  changed();
}

void ModeEditorModel::restoreAuthoredRules() {
  if (!m_mode.authoredInstruction) return;
  m_mode.instruction = *m_mode.authoredInstruction;
  persistMode();
  changed();
}

void ModeEditorModel::keepDraft() {
  if (!m_isNew || m_saved) return;
  // A preset's text is not kept, since makeNew() would bring it back later as if the user had
  // written it. Blank text or a chosen preset also removes an older draft.
  if (!trimmed(m_descriptionText).empty() && !m_preset)
    m_s.defaults.put(settings::kCustomModeDraftDescription, m_descriptionText);
  else m_s.defaults.remove(settings::kCustomModeDraftDescription);
}

// ---- samples and previews ----

PreviewSample ModeEditorModel::exampleSample(int index) const {
  PreviewSample s;
  // The id doubles as the key in m_previews, next to history ids and "test-" ids, and
  // exampleIndexOf() reads the index back out of it.
  s.id = "example-" + std::to_string(index);
  s.kind = PreviewSample::Kind::Example;
  // The index must be within the examples; currentSample() checks this before it calls.
  s.text = m_mode.examples[size_t(index)].said;
  s.source = m_samples.empty() ? i18nc("Mode editor: where a sample comes from",
                                       "Example \u00b7 your history has nothing to try it on yet")
                               : i18nc("Mode editor: where a sample comes from", "Example");
  s.language = language();
  return s;
}

std::optional<int> ModeEditorModel::exampleIndexOf(const PreviewSample& sample) const {
  if (sample.kind != PreviewSample::Kind::Example || !sample.id.starts_with("example-")) return std::nullopt;
  // "example-" is 8 characters, so "example-2" leaves "2". The digit check comes before std::stoi,
  // which throws on text that is not a number.
  const std::string digits = sample.id.substr(8);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int i = std::stoi(digits);
  // The index may be too high once a rewrite has left fewer examples, and then counts as no
  // example.
  if (i < 0 || size_t(i) >= m_mode.examples.size()) return std::nullopt;
  return i;
}

// The order decides what the page shows: a test first, then a chosen example, then the history
// sample. An example index out of range falls through to the history, and without history the
// first example is used, so nullopt means there is nothing at all to show.
std::optional<PreviewSample> ModeEditorModel::currentSample() const {
  if (m_test) return m_test;
  if (m_exampleIndex && *m_exampleIndex >= 0 && size_t(*m_exampleIndex) < m_mode.examples.size())
    return exampleSample(*m_exampleIndex);
  if (m_sampleIndex >= 0 && size_t(m_sampleIndex) < m_samples.size()) return m_samples[size_t(m_sampleIndex)];
  if (!m_mode.examples.empty()) return exampleSample(0);
  return std::nullopt;
}

std::optional<PreviewState> ModeEditorModel::currentPreview() const {
  const auto sample = currentSample();
  if (!sample) return std::nullopt;
  const auto it = m_previews.find(sample->id);
  if (const auto index = exampleIndexOf(*sample)) {
    // An answer from retryPreview() takes precedence over the example's own rewriting.
    if (it != m_previews.end()) return it->second;
    // An example brings its own rewriting: no request.
    return PreviewState::rewritten(m_mode.examples[size_t(*index)].written);
  }
  if (it != m_previews.end()) return it->second;
  return std::nullopt;
}

void ModeEditorModel::stepSample(int by) {
  if (m_samples.empty()) return;
  const int count = int(m_samples.size());
  m_test.reset();
  m_exampleIndex.reset();
  // In C++ the remainder keeps the sign, so count is added before the second %. With 5 samples,
  // one step back from 0 gives -1, then 4, the last one; one step on from 4 gives 0.
  m_sampleIndex = ((m_sampleIndex + by) % count + count) % count;
  previewCurrentSample();
  say(i18nc("VoiceOver announcement", "Dictation %1 of %2", m_sampleIndex + 1, count));
  changed();
}

void ModeEditorModel::nextExample() {
  if (m_mode.examples.empty()) return;
  m_test.reset();
  // Wraps after the last: with 3 examples, 2 goes to 0. When no example was showing, it starts at
  // the first.
  m_exampleIndex = m_exampleIndex ? (*m_exampleIndex + 1) % int(m_mode.examples.size()) : 0;
  changed();
}

void ModeEditorModel::previewCurrentSample() {
  const auto sample = currentSample();
  // An entry in any state stops here, loading and failed included, so paging back and forth
  // neither doubles a request nor repeats a failed one; retryPreview() is the way to ask again.
  if (!sample || sample->kind == PreviewSample::Kind::Example || m_previews.count(sample->id)) return;
  if (const auto cached = m_s.cache.lookup(m_mode.instruction, sample->text)) {
    m_previews[sample->id] = PreviewState::rewritten(*cached);
    return changed();
  }
  runPreview(*sample);
}

void ModeEditorModel::runPreview(const PreviewSample& sample) {
  // Both checks end in a failed preview that explains itself, so nothing is sent for blank rules
  // or in Local Mode.
  if (hasNoRules()) {
    m_previews[sample.id] = PreviewState::failed(needsRulesNotice());
    return changed();
  }
  if (m_s.bridge.localModeEnabled()) {
    m_previews[sample.id] = PreviewState::failed(i18n(kLocalModePreview));
    return changed();
  }
  m_previews[sample.id] = PreviewState::loading();
  const std::string textSent = previewText(sample.text, sample.language);
  // The instruction is captured to recognise an answer made with older rules. No token is used, as
  // previews for several samples may be under way at once, each stored under its sample's id.
  const std::string instruction = m_mode.instruction;
  std::weak_ptr<ModeEditorModel> weak = weak_from_this();
  auto post = m_s.post;
  changed();
  m_s.preview(m_mode, textSent, sentLanguage(sample.language), m_s.bridge.vocabulary(),
              [weak, post, sample, textSent, instruction](ai::CleanupOutcome outcome) {
                post([weak, sample, textSent, instruction, outcome = std::move(outcome)] {
                  auto self = weak.lock();
                  if (!self) return;
                  if (self->m_mode.instruction != instruction) {
                    // Rules changed meanwhile: the page asks again for the new ones.
                    const auto it = self->m_previews.find(sample.id);
                    // Only a loading entry is removed, so that the page does not wait for ever;
                    // one that already has a result stays.
                    if (it != self->m_previews.end() && it->second.kind == PreviewState::Kind::Loading) {
                      self->m_previews.erase(it);
                      self->changed();
                    }
                    return;
                  }
                  if (const auto* e = std::get_if<ai::CleanupError>(&outcome))
                    self->m_previews[sample.id] = PreviewState::failed(previewErrorText(*e));
                  else self->acceptPreview(sample, textSent, std::get<std::string>(outcome), instruction);
                  self->changed();
                });
              });
}

void ModeEditorModel::loadCachedPreviews() {
  // Makes no request. The cache is looked up by instruction as well as text, so previews made with
  // other rules are not found.
  for (const auto& s : m_samples)
    if (const auto cached = m_s.cache.lookup(m_mode.instruction, s.text))
      m_previews[s.id] = PreviewState::rewritten(*cached);
}

std::optional<ModeCapture> ModeEditorModel::testCapture() {
  // Returns nothing in Local Mode, where no preview could be made, and outside Result, where there
  // are no finished rules to test.
  if (m_s.bridge.localModeEnabled() || m_phase != Phase::Result) return std::nullopt;
  std::weak_ptr<ModeEditorModel> weak = weak_from_this();
  return ModeCapture{ModeCaptureKind::test(displayName(), m_mode.accent), [weak](std::optional<std::string> text) {
                       if (auto self = weak.lock()) self->testDictationFinished(text);
                     }};
}

void ModeEditorModel::testListeningStarted() {
  m_listening = true;
  m_exampleIndex.reset();
  m_test.reset();
  changed();
}

void ModeEditorModel::testDictationFinished(const std::optional<std::string>& text) {
  // Cleared whatever the outcome, so a dictation without text doesn't leave the page listening.
  m_listening = false;
  // A text that arrives when the page is no longer showing is dropped, and no preview is asked
  // for.
  if (m_isShowing && text && !trimmed(*text).empty()) {
    PreviewSample s;
    // A random id gives each test its own preview entry, so a late answer for an earlier test
    // doesn't show up under the new one.
    s.id = "test-" + Uuid::random().str();
    s.kind = PreviewSample::Kind::Test;
    s.language = language();
    s.text = previewText(*text, s.language);
    s.source = i18nc("Mode editor: where a sample comes from", "Test \u00b7 not saved to History");
    m_exampleIndex.reset();
    m_test = s;
    runPreview(s);
  }
  changed();
}

void ModeEditorModel::showBusyToast() {
  m_s.bridge.showToast(i18nc("Pill toast title", "Dorvu is busy"),
                       i18nc("Pill toast detail", "Finish the dictation in progress, then try again."), {}, 3);
}

bool ModeEditorModel::hasNoRules() const { return trimmed(m_mode.instruction).empty(); }

std::string ModeEditorModel::needsRulesNotice() const {
  return m_isNew ? i18nc("Tooltip", "A mode needs rules before it can be saved.")
                 : i18nc("Tooltip", "A mode needs rules. Until it has some, it keeps the ones it had.");
}

bool ModeEditorModel::rulesEdited() const {
  return m_mode.authoredInstruction && *m_mode.authoredInstruction != m_mode.instruction;
}

// ---- name ----

std::string ModeEditorModel::displayName() const {
  const std::string name = trimmed(m_mode.name);
  return name.empty() ? i18nc("Mode editor: title of a mode without a name", "New mode") : name;
}

std::string ModeEditorModel::applyName(const std::string& name) {
  // The mode's own id is passed so that its current name does not count as taken by another mode.
  const auto check = checkedModeName(name, m_s.store.modes(), m_mode.id);
  switch (check.outcome) {
    case ModeNameCheck::Outcome::Accepted:
      m_nameError.reset();
      m_mode.name = check.name;
      persistMode();
      break;
    // A refused or empty name leaves m_mode.name alone, and the return value is then the old name.
    // Only a refusal sets an error; emptying the field quietly brings the old name back.
    case ModeNameCheck::Outcome::Refused: m_nameError = check.message; break;
    case ModeNameCheck::Outcome::Empty: m_nameError.reset(); break;
  }
  changed();
  return m_mode.name;
}

bool ModeEditorModel::commitName() {
  if (m_phase == Phase::Result && m_nameDraft != m_mode.name) {
    // The draft is set to the name that holds, so refused text leaves the field. A second call
    // then finds draft and name equal, clears the error and returns true, so pageRemoved()
    // followed by editorClosed() warns about the same refusal only once.
    m_nameDraft = applyName(m_nameDraft);
    changed();
    return !m_nameError.has_value();
  }
  m_nameError.reset();
  return true;
}

bool ModeEditorModel::commitNameOrWarn() {
  if (commitName()) return true;
  if (m_nameError) m_s.bridge.showToast(i18nc("Pill toast title", "The name wasn't changed"), *m_nameError, {}, 4);
  return false;
}

// ---- apps ----

bool ModeEditorModel::isAppInstalled(const std::string& app) const { return !m_s.isInstalled || m_s.isInstalled(app); }

bool ModeEditorModel::isAppBoundElsewhere(const std::string& app) const {
  return AppModeBindings::holder(app, m_s.store.modes(), m_s.store.builtInBindings(), ModeRef::custom(m_mode.id))
      .has_value();
}

void ModeEditorModel::toggleApp(const std::string& app) {
  auto& apps = m_mode.appBindings;
  if (std::find(apps.begin(), apps.end(), app) != apps.end()) {
    if (!m_isNew) {
      const Uuid id = m_mode.id;
      m_s.store.updateModes([app, id](std::vector<CustomMode>& modes) { modes = removingApp(app, id, modes); });
    }
    std::erase(apps, app);
    if (m_conflict && m_conflict->app == app) m_conflict.reset();
    return changed();
  }
  // For an existing mode the app waits in m_pendingApp, because binding would take effect at once.
  // A new mode may list apps before consent, since nothing is stored yet and createMode() refuses
  // while appsAwaitingConsent() returns any.
  if (!m_isNew && !m_appsConsented) {
    m_pendingApp = app;
    return changed();
  }
  const ModeRef self = ModeRef::custom(m_mode.id);
  // Must be looked up before bind(), which hands the app to this mode.
  const auto holder = AppModeBindings::holder(app, m_s.store.modes(), m_s.store.builtInBindings(), self);
  apps.push_back(app);
  if (!m_isNew) {
    m_s.store.bind(app, self);
    // The store's list is taken over after binding, so the editor shows what was really saved.
    if (const CustomMode* stored = m_s.store.mode(m_mode.id)) m_mode.appBindings = stored->appBindings;
  }
  // Keeps the previous holder so that undoConflict() can give the app back. Only the latest
  // conflict is remembered; adding an app that nobody held clears it.
  if (holder) m_conflict = Conflict{app, appNameOf(app), *holder, ModeDisplay::of(*holder, m_s.store.modes()).name};
  else m_conflict.reset();
  changed();
}

std::optional<std::vector<std::string>> ModeEditorModel::appsAwaitingConsent() const {
  if (m_appsConsented) return std::nullopt;
  if (m_pendingApp) return std::vector<std::string>{*m_pendingApp};
  if (m_isNew && !m_mode.appBindings.empty()) return m_mode.appBindings;
  return std::nullopt;
}

void ModeEditorModel::consentToApps() {
  m_s.defaults.put(settings::kModeAppsAIConsented, true);
  m_appsConsented = true;
  // m_appsConsented has to be true by now, or toggleApp() would just make the app pending again.
  // The exchange empties m_pendingApp before that call.
  if (const auto pending = std::exchange(m_pendingApp, std::nullopt)) return toggleApp(*pending);
  changed();
}

void ModeEditorModel::declineApps() {
  // A pending app was never bound, so forgetting it is enough. Otherwise the apps of a new mode
  // are emptied, after which createMode() no longer waits for consent.
  if (m_pendingApp) {
    m_pendingApp.reset();
    return changed();
  }
  useInNoApp();
}

void ModeEditorModel::useInNoApp() {
  // Copied because the list is cleared before the store update needs it. All the apps leave the
  // store in a single update.
  const auto remembered = m_mode.appBindings;
  m_mode.appBindings.clear();
  m_conflict.reset();
  if (!m_isNew) {
    const Uuid id = m_mode.id;
    m_s.store.updateModes([remembered, id](std::vector<CustomMode>& modes) {
      for (const auto& app : remembered) modes = removingApp(app, id, modes);
    });
  }
  changed();
}

void ModeEditorModel::pickOtherApp() {
  const auto picked = m_s.pickApplication ? m_s.pickApplication() : std::nullopt;
  if (!picked || picked->empty() || *picked == m_s.ownApp) return;
  const auto& apps = m_mode.appBindings;
  // An app already in the list must stop here, since toggleApp() would remove it.
  if (std::find(apps.begin(), apps.end(), *picked) != apps.end()) return;
  toggleApp(*picked);
}

void ModeEditorModel::undoConflict() {
  if (!m_conflict) return;
  const Conflict c = *std::exchange(m_conflict, std::nullopt);
  std::erase(m_mode.appBindings, c.app);
  // For a new mode the store was not touched when the app was added, so the previous holder still
  // has it.
  if (!m_isNew) m_s.store.bind(c.app, c.from);
  changed();
}

// Takes over app changes made outside the editor, for instance when another mode took an app, and
// drops a conflict whose app is no longer in this mode's list. It notifies only if something
// differed.
void ModeEditorModel::syncBindings() {
  if (m_isNew) return;
  const CustomMode* stored = m_s.store.mode(m_mode.id);
  if (!stored) return;
  bool change = false;
  if (stored->appBindings != m_mode.appBindings) {
    m_mode.appBindings = stored->appBindings;
    change = true;
  }
  if (m_conflict &&
      std::find(m_mode.appBindings.begin(), m_mode.appBindings.end(), m_conflict->app) == m_mode.appBindings.end()) {
    m_conflict.reset();
    change = true;
  }
  if (change) changed();
}

// ---- saving ----

CustomMode ModeEditorModel::modeWithKeptRules() const {
  CustomMode m = m_mode;
  // The page may show an empty rules field, but the stored mode keeps its last rules, as
  // needsRulesNotice() tells the user.
  if (hasNoRules())
    if (const CustomMode* stored = m_s.store.mode(m_mode.id)) m.instruction = stored->instruction;
  return m;
}

void ModeEditorModel::persistMode() {
  if (m_isNew) return;
  // The whole mode is replaced below, so fields changed elsewhere are read back first; otherwise
  // an edit of the colour would undo a newer app binding or time of use.
  if (const CustomMode* stored = m_s.store.mode(m_mode.id)) {
    // These change outside the editor.
    m_mode.lastUsedAt = stored->lastUsedAt;
    m_mode.appBindings = stored->appBindings;
  }
  const CustomMode kept = modeWithKeptRules();
  m_s.store.updateModes([kept](std::vector<CustomMode>& modes) { CustomMode::replace(kept, modes); });
  m_s.bridge.modesChanged();
}

std::optional<CustomMode> ModeEditorModel::createMode() {
  // Besides the phase, this requires rules and settled consent for the apps; m_saved keeps a
  // second press from storing the mode again.
  if (!m_isNew || m_saved || m_phase != Phase::Result || hasNoRules() || appsAwaitingConsent()) return std::nullopt;
  const auto check = checkedModeName(m_mode.name, m_s.store.modes(), m_mode.id);
  if (check.outcome == ModeNameCheck::Outcome::Accepted) m_mode.name = check.name;
  CustomMode toStore = m_mode;
  toStore.userDescription = m_descriptionText;
  toStore.createdAt = now();
  const auto apps = toStore.appBindings;
  // One change, so the store writes its file once.
  m_s.store.updateModes([toStore, apps](std::vector<CustomMode>& modes) {
    // The apps are taken from the custom modes already stored before the new one is added. In the
    // other order the new mode would lose them too.
    for (auto& m : modes)
      for (const auto& app : apps) std::erase(m.appBindings, app);
    CustomMode::appendIfMissing(toStore, modes);
  });
  // From here on keepDraft() does nothing, so closing the page does not bring the stored mode's
  // description back as a draft.
  m_saved = true;
  m_s.defaults.remove(settings::kCustomModeDraftDescription);
  m_s.bridge.modesChanged();
  changed();
  if (const CustomMode* stored = m_s.store.mode(toStore.id)) return *stored;
  return toStore;
}

std::optional<CustomMode> ModeEditorModel::createAndAnnounce(const ShowSaved& showSaved) {
  // Runs before createMode(), so a refused name stops the saving with m_nameError set, and an
  // accepted one is already in m_mode.
  if (!commitName()) return std::nullopt;
  auto made = createMode();
  if (!made) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& app : made->appBindings) names.push_back(appNameOf(app));
  const auto [title, text] =
      ModeToasts::savedToast(made->name, names, !m_s.defaults.get(settings::kCommandPaletteShortcutOff));
  if (showSaved) showSaved(made->id, title, text);
  say(title + ". " + text);
  return made;
}

// ---- the rows at the bottom ----

std::vector<std::string> ModeEditorModel::boundAppNames() const {
  std::vector<std::string> names;
  for (const auto& app : m_mode.appBindings) names.push_back(appNameOf(app));
  return names;
}

std::string ModeEditorModel::whereUsedSummary() const {
  const auto names = boundAppNames();
  if (names.empty()) return i18nc("Summary of where the mode is used", "No app \u00b7 switch by hand");
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
  return i18nc("Summary of where the mode is used, followed by app names", "Used in %1", joined);
}

void ModeEditorModel::deleteMode(const std::function<void()>& leave) {
  // leave() may remove the page, and pageRemoved() commits the draft. With draft and name equal,
  // that neither renames the mode just deleted nor warns about it.
  m_nameDraft = m_mode.name;
  m_nameError.reset();
  const CustomMode* stored = m_s.store.mode(m_mode.id);
  // A copy, because `stored` points into the list the mode is about to be removed from, and the
  // undo needs the mode later.
  const CustomMode deleted = stored ? *stored : m_mode;
  const auto& modes = m_s.store.modes();
  const auto it = std::find_if(modes.begin(), modes.end(), [&](const CustomMode& m) { return m.id == deleted.id; });
  // Taken before the removal so that the undo can put the mode back in the same place.
  const long position = long(it - modes.begin());
  const auto names = boundAppNames();
  const Uuid id = deleted.id;
  m_s.store.updateModes([id](std::vector<CustomMode>& list) { CustomMode::remove(id, list); });
  const bool wasManual = m_s.bridge.modeDeleted(id);
  m_s.bridge.modesChanged();
  if (leave) leave();
  // The undo reaches the store and the bridge directly: this model is gone by then.
  ModeStore* store = &m_s.store;
  ModesBridge* bridge = &m_s.bridge;
  // Captures no part of the model: the mode by value and the store and bridge as pointers, which
  // must outlive the toast. A mode that was the manual choice becomes it again only after it is
  // back in the store.
  ModeToastAction undo{i18nc("Pill toast button", "Undo"), true, [store, bridge, deleted, position, wasManual] {
                         store->insert(deleted, position);
                         if (wasManual) bridge->restoreManualMode(deleted.id);
                         bridge->modesChanged();
                       }};
  m_s.bridge.showToast(i18nc("Custom mode toast (title, then text)", "Deleted %1", deleted.name),
                       ModesPageText::deletedAppsText(names, m_s.bridge.autoModeEnabled()), {undo}, 10);
}

void ModeEditorModel::duplicateMode(const std::function<void(const Uuid&)>& open) {
  if (!commitName()) return;
  if (ModeLimits::decision(m_s.store.modes()) == ModeLimits::Decision::Cap) {
    m_s.bridge.showToast(i18nc("Pill toast title: the most custom modes Dorvu keeps", "50 modes"),
                         ModeLimits::capMessage(), {}, 4);
    return;
  }
  CustomMode copy = modeWithKeptRules();
  copy.id = Uuid::random();
  // The 5 places are for " copy", a space and four letters, so a name of full length still ends up
  // within the limit.
  const std::string joined = i18nc("Name of a copy of a custom mode", "%1 copy",
                                   unicode::prefixCharacters(m_mode.name, ModeNames::kMaxCharacters - 5));
  // No id is passed, since the copy has no stored name of its own to leave out.
  const auto check = checkedModeName(joined, m_s.store.modes(), std::nullopt);
  copy.name = check.outcome == ModeNameCheck::Outcome::Accepted ? check.name : joined;
  // An app belongs to one mode at a time, so the copy starts without any and the original keeps
  // its own.
  copy.appBindings.clear();
  copy.createdAt = now();
  copy.lastUsedAt.reset();
  m_s.store.updateModes([copy](std::vector<CustomMode>& modes) { CustomMode::appendIfMissing(copy, modes); });
  m_s.bridge.modesChanged();
  if (open) open(copy.id);
}

// ---- the page on screen ----

void ModeEditorModel::pageShown() {
  m_nameDraft = m_mode.name;
  m_isShowing = true;
  std::weak_ptr<ModeEditorModel> weak = weak_from_this();
  // `this` marks whose test this is, and clearHotkeyTest() is given the same pointer when the page
  // goes. The callback locks a weak pointer and offers no capture once the model is gone.
  m_s.bridge.installHotkeyTest(this, [weak]() -> std::optional<ModeCapture> {
    if (auto self = weak.lock()) return self->testCapture();
    return std::nullopt;
  });
  changed();
  // Last, because it may start writing at once, and the page should first have been told of its
  // opening state.
  startPresetIfPending();
}

void ModeEditorModel::pageRemoved() {
  commitNameOrWarn();
  m_isShowing = false;
  m_s.bridge.clearHotkeyTest(this);
  keepDraft();
}

void ModeEditorModel::editorClosed() {
  commitNameOrWarn();
  // This is the difference from pageRemoved(), which lets a request carry on. Here its answer is
  // made stale, so the phase and the flags it would have cleared are reset by hand.
  newToken();
  if (m_phase == Phase::Writing) m_phase = Phase::Describe;
  m_slow = false;
  m_rewriting = false;
  keepDraft();
  m_isShowing = false;
  m_s.bridge.clearHotkeyTest(this);
  changed();
}

// ---- the cloud ----

ModeEditorModel::AuthorRequest cloudAuthorRequest(ai::ModeAuthor& author, UserDefaults& defaults,
                                                  std::function<void(const std::string&)> logInfo) {
  // The author and the settings are captured by reference and must outlive the returned function.
  return
      [&author, &defaults, logInfo](const std::string& description, const std::optional<std::string>& language,
                                    const std::optional<std::string>& sample, const std::optional<std::string>& preset,
                                    std::function<void(ai::AuthorOutcome)> completion) {
        // Read at every call, so switching Local Mode on applies to the next request. The
        // completion then runs before this function returns, which write() and rewriteRules()
        // allow for by posting the answer.
        if (defaults.get(settings::kLocalModeEnabled)) {
          if (logInfo) logInfo("Local Mode blocked author");
          return completion(ai::CleanupError::of(ai::CleanupErrorKind::LocalMode));
        }
        author.author(description, language, sample, preset, std::move(completion));
      };
}

ModeEditorModel::PreviewRequest cloudPreviewRequest(ai::ModeAuthor& author) {
  // Only the instruction and the examples of the mode go along; its name, description and apps do
  // not. Local Mode is checked in runPreview() before this is called.
  return [&author](const CustomMode& mode, const std::string& text, const std::optional<std::string>& language,
                   const std::vector<std::string>& vocabulary, std::function<void(ai::CleanupOutcome)> completion) {
    ai::CustomModeText rules;
    rules.instruction = mode.instruction;
    for (const auto& e : mode.examples) rules.examples.push_back({e.said, e.written});
    author.preview(rules, text, language, vocabulary, nullptr, std::move(completion));
  };
}

}  // namespace dorvu
