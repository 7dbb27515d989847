/*
 * Takes a recognised text from the speech engine to one ending. The entry point, take, picks the
 * path: a rewrite instruction, a capture for the modes page, a session's text, or a dictation that
 * waits for the field probes. Texts to deliver leave through handOn; the other endings give the
 * words to the captured callback or set the state back to Idle. Clean-up answers arrive in
 * callbacks that post their work back before they touch this object. Two fields carry state across
 * those gaps: m_rewriteSelection, set by beginRewrite and cleared by endRewrite, and
 * m_commandIntro, which handOn empties.
 */
#include "dictation/dictation_text_steps.h"

#include <utility>

#include "dictation/cleanup_route.h"
#include "dictation/dictation_spacing.h"
#include "dictation/internal/flow_text.h"
#include "dictation/setting_keys.h"
#include "dictionary/replacement_engine.h"
#include "engines/model_locations.h"
#include "platform/interface_text.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"

// What happens after the text comes back: the password-field check, the capture for the modes
// page, the text steps, the clean-up route, and the rewrite of a selection.
namespace dorvu::dictation {
using internal::trimmed;

namespace {
// Being constexpr, these hold only the source text; i18n() looks up the translation at the moment
// of use. The three refusals of a rewrite in Local Mode share this one.
constexpr LazyText kRewriteNeedsCloud = i18ncLazy("Pill message", "Rewrite needs cloud (off in Local Mode)");
constexpr LazyText kLocalCleanupLabel =
    i18ncLazy("Floating pill: label while it works", "Cleaning up on this computer…");
}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// newly added mode. Raw falls out of it to the neutral label at the end.
std::string cloudCleanupLabel(ai::CleanupMode mode) {
  switch (mode) {
    case ai::CleanupMode::Cleanup: return i18nc("Floating pill: label while it works", "Cleaning up…");
    case ai::CleanupMode::Raw: break;
    case ai::CleanupMode::Email: return i18nc("Floating pill: label while it works", "Writing email…");
    case ai::CleanupMode::AiPrompt: return i18nc("Floating pill: label while it works", "Formatting prompt…");
    case ai::CleanupMode::TranslateToEn: return i18nc("Floating pill: label while it works", "Translating to EN…");
    case ai::CleanupMode::TranslateToSv: return i18nc("Floating pill: label while it works", "Translating to SV…");
  }
  return i18nc("Floating pill: label while it works", "Processing…");
}

// Services holds references to the defaults, the pill, the clean-up service and the field watch,
// so those objects must outlive this one.
DictationTextSteps::DictationTextSteps(Services services) : m_s(std::move(services)) {}

// The language the words were said in: a model that hears only one language decides it.
std::string DictationTextSteps::language() const { return engines::dictationLanguage(m_s.defaults); }

void DictationTextSteps::toast(const std::string& title, const std::string& detail, double seconds) {
  m_s.pill.showToast(title, detail, seconds);
}

void DictationTextSteps::toast(const std::string& title, const std::string& detail, double seconds,
                               const std::string& symbol, const std::optional<AccentColor>& tint) {
  m_s.pill.showMarkedToast(title, detail, seconds, symbol, tint);
}

void DictationTextSteps::handOn(FinishedText finished) {
  // Read at delivery time, so a rewrite's selection must stay set until its text has been handed
  // on; endRewrite comes after that.
  finished.rewrite = m_rewriteSelection.has_value();
  // The exchange empties the field as it reads it, so one command intro goes out with one text at
  // most.
  finished.commandIntro = std::exchange(m_commandIntro, std::nullopt);
  m_s.finished(finished);
}

void DictationTextSteps::handOn(const std::string& raw, const std::string& text, const std::string& modeName,
                                const std::optional<std::string>& notice, double audioSeconds, bool toastShown) {
  // These values are positional. Raw and text are both strings, so swapping them would still
  // compile and would paste the unprepared words.
  handOn(FinishedText{raw, text, modeName, notice, audioSeconds, toastShown});
}

// ---- secure field and text steps ----

void DictationTextSteps::take(const RecognisedText& recognised) {
  // A command found in an earlier dictation's text is no intro to this one's paste.
  m_commandIntro.reset();
  // Checked before everything else: a spoken instruction must not be taken for a capture or pasted
  // as a dictation.
  if (m_rewriteSelection) {
    runRewrite(recognised);
    return;
  }
  // The optional itself is tested, not the bool in it: nullopt means no capture is under way,
  // while a capture that is not a test (false) still takes this branch. The bool is only passed on
  // to prepareCaptureText.
  if (const auto test = m_s.captureIsTest ? m_s.captureIsTest() : std::nullopt; test && m_s.captured) {
    // No mode, no clean-up, no paste and no history: the words go back to the modes page.
    const std::string lang = language();
    // The dictionary pass is built with countUse false, so trying out a mode asks for no use to be
    // counted.
    m_s.captured(trimmed(prepareCaptureText(recognised.text, lang, dictionaryPass(lang, false), *test,
                                            m_s.defaults.get(settings::kDictationCommandsEnabled))));
    return;
  }
  // A session collects its dictations instead of typing them into the field in front, so the
  // password-field probes are not waited for.
  if (m_s.defaults.contains(settings::kActiveSessionID)) {
    prepare(recognised);
    return;
  }
  const double checkStart = m_s.post.main().now();
  // Remembered now because the watch is no longer waiting once decide runs later; without it the
  // log could not tell a real wait from an immediate answer.
  const bool probeOut = m_s.watch.waiting();
  // Captures the recognised text by value, since with a probe still out this runs after take has
  // returned and the caller's reference may be gone.
  auto decide = [this, recognised, checkStart, probeOut] {
    if (probeOut)
      log(LogLevel::Info, "Secure field: waited " +
                              std::to_string(int64_t((m_s.post.main().now() - checkStart) * 1000)) +
                              " ms for the focused field");
    // The watch's answer is read only here, after the probes are in; asking earlier could miss a
    // password field and let its words go on to the clean-up.
    if (m_s.watch.sawSecureField()) intoSecureField(recognised);
    else prepare(recognised);
  };
  if (m_s.watch.waiting()) {
    m_s.watch.whenAnswered(decide);
    return;
  }
  decide();
}

// Skips the dictionary, spoken commands, voice actions and clean-up: apart from trimmed edges, the
// words go out as the engine gave them. The log line says that this happened but holds none of the
// text.
void DictationTextSteps::intoSecureField(const RecognisedText& recognised) {
  log(LogLevel::Info, "Dictation into a secure field: pasted as dictated, nothing sent");
  const std::string t = trimmed(recognised.text);
  const ModeRef mode = m_s.dictationMode();
  const bool raw = mode == ModeRef::builtIn(ai::CleanupMode::Raw);
  FinishedText finished;
  finished.raw = t;
  finished.text = t;
  finished.modeName = "Raw";
  // With Raw chosen the user expects unchanged words, so the note appears only when another mode
  // was passed over.
  if (!raw) finished.notice = i18nc("Pill message", "Password field: pasted as said");
  finished.audioSeconds = recognised.audioSeconds;
  finished.intoPasswordField = true;
  handOn(std::move(finished));
}

// Builds a function that runs the dictionary step on a text. With applyDictionary set, that step
// does the work and receives countUse. Otherwise the entries are read once, here, and moved into
// the function; countUse has no effect then, and without a dictionary the list is empty.
DictionaryPass DictationTextSteps::dictionaryPass(const std::string& lang, bool countUse) const {
  if (m_s.applyDictionary)
    return [step = m_s.applyDictionary, lang, countUse](const std::string& t) { return step(t, lang, countUse); };
  auto entries = m_s.dictionary ? m_s.dictionary(lang) : std::vector<DictionaryEntry>{};
  return [lang, entries = std::move(entries)](const std::string& t) {
    return ReplacementEngine::apply(t, lang, entries, {}).text;
  };
}

std::vector<std::string> DictationTextSteps::vocabulary(const std::string& lang) const {
  std::vector<std::string> terms;
  if (m_s.dictionary)
    for (const auto& e : m_s.dictionary(lang)) terms.push_back(e.term);
  return terms;
}

// Runs the local text steps and then chooses between three endings: nothing to deliver, delivery
// as said, or the clean-up route. Nothing goes to a clean-up before this has finished.
void DictationTextSteps::prepare(const RecognisedText& recognised) {
  const std::string& text = recognised.text;
  const std::string lang = language();
  auto prepared =
      prepareDictatedText(text, lang, dictionaryPass(lang, true), m_s.defaults.get(settings::kDictationCommandsEnabled),
                          m_s.tryVoiceAction, dictionaryPass(lang, false), m_s.log);
  // The voice action used up the whole dictation, so nothing is delivered and only the state has
  // to return to Idle.
  if (prepared.endedAsVoiceAction) {
    m_s.setState(AppState::Idle);
    return;
  }
  // Kept in a field and not passed along, because a clean-up's answer may come much later; handOn
  // picks it up then.
  m_commandIntro = prepared.firstCommand;
  // Line breaks and a bullet that spoken commands put at the edges are part of the text, so a
  // dictation of only "new line" still types its line break.
  const std::string& ready = prepared.text;
  if (ready.empty()) {
    toast(i18nc("Pill message", "Nothing left to paste"), "", 1.5);
    m_s.setState(AppState::Idle);
    return;
  }
  const ModeRef mode = m_s.dictationMode();
  // A text without words, such as a lone line break, has nothing to clean up, so it is delivered
  // directly whatever the mode is.
  const bool words = hasWords(ready);
  if (!words || mode == ModeRef::builtIn(ai::CleanupMode::Raw)) {
    // Only words said where the cloud was held off may lead to the question about it.
    if (words && m_s.queueAutoCloudAsk) m_s.queueAutoCloudAsk();
    // The first argument is the text as recognised, the second the one to paste after dictionary
    // and commands; every later delivery of a dictation keeps this order.
    handOn(text, ready, "Raw", std::nullopt, recognised.audioSeconds, false);
    return;
  }
  routeCleanup(text, ready, lang, recognised.audioSeconds);
}

// ---- clean-up routes ----

std::string DictationTextSteps::asDictatedTitle() const {
  // During a session the text joins the session, so "Pasted" would be untrue; a rewrite still goes
  // into the field even then.
  return m_s.defaults.contains(settings::kActiveSessionID) && !m_rewriteSelection
             ? i18nc("Pill toast title", "Added as dictated")
             : i18nc("Pill toast title", "Pasted as dictated");
}

// Looks for each term as a plain substring of the lowercased text, so a term "Ana" is also found
// in "banana". Ids are gathered in a set, so an entry found several times is reported once per
// text, and nothing is reported when no term is found.
void DictationTextSteps::noteDictionaryTerms(const std::string& text, const std::string& lang) {
  if (!m_s.recordDictionaryUse || !m_s.dictionary) return;
  const std::string lower = unicode::lowercased(text);
  std::set<Uuid> used;
  for (const auto& e : m_s.dictionary(lang)) {
    const std::string term = unicode::lowercased(e.term);
    // An empty term would be found at position 0 of any text and be counted every time, so it is
    // left out.
    if (!term.empty() && lower.find(term) != std::string::npos) used.insert(e.id);
  }
  if (!used.empty()) m_s.recordDictionaryUse(used);
}

// Shared by built-in and custom modes. It only judges, records and shows the toast; the caller
// still has to deliver, and after a refusal must hand on the dictated text with toastShown true.
CloudAnswerVerdict DictationTextSteps::checkCloudAnswer(const std::string& text, const std::string& answer,
                                                        const std::string& lang, const CloudAnswerContext& context) {
  const auto verdict = judgeCloudAnswer(text, answer, lang, context);
  // Terms are looked up in the text that will be delivered: the answer when it is accepted, the
  // dictated words when it is refused.
  noteDictionaryTerms(verdict == CloudAnswerVerdict::Accepted ? answer : text, lang);
  if (verdict == CloudAnswerVerdict::ChangedNumber)
    toast(asDictatedTitle(), i18nc("Pill toast detail", "AI cleanup would have changed a number."), 4, "number");
  if (verdict == CloudAnswerVerdict::AnswersAboutText)
    toast(asDictatedTitle(),
          context.custom ? i18nc("Pill toast detail", "The AI answered instead of writing what you said.")
                         : i18nc("Pill toast detail", "The AI answered instead of cleaning up."),
          4, "text.bubble");
  return verdict;
}

// The fraction of a millisecond is cut, not rounded: 0.8409 s is logged as 840 ms. Callers pass
// whether the call itself succeeded, so a blank answer is logged as answered even though failureOf
// then treats it as a failure.
void DictationTextSteps::logCallTiming(bool failed, const std::string& label, double since) const {
  const std::string ms = std::to_string(int64_t((m_s.post.main().now() - since) * 1000));
  log(LogLevel::Info, (failed ? "Claude failed after " : "Claude answered in ") + ms + " ms (" + label + ")");
}

namespace {
// An empty answer would erase what the user said: it counts as a failed call.
std::optional<ai::CleanupError> failureOf(const ai::CleanupOutcome& o) {
  // When this function returns nullopt the outcome surely holds a string with visible content,
  // which is what lets the callers use std::get on it without another check.
  if (!ai::succeeded(o)) return std::get<ai::CleanupError>(o);
  if (trimmed(std::get<std::string>(o)).empty()) return ai::CleanupError::of(ai::CleanupErrorKind::InvalidResponse);
  return std::nullopt;
}
}  // namespace

// Expects routeCleanup to have ruled out Local Mode already. The key is the name recorded for an
// accepted answer; each fallback is recorded as "Raw" with the dictated text.
void DictationTextSteps::runCustomMode(const CustomMode& custom, const std::string& key, const std::string& raw,
                                       const std::string& text, const std::vector<std::string>& vocabulary,
                                       double audioSeconds) {
  log(LogLevel::Info, "Cleanup route: cloud (custom mode)");
  m_s.setState(AppState::Cleaning);
  std::string name = custom.name;
  // Counts graphemes, so an accented letter or emoji is never split. A name of 14 stays whole; one
  // of 15 or more is cut to 13, and the ellipsis that ends the label then follows the cut.
  if (unicode::graphemeCount(name) >= 15) name = unicode::prefixCharacters(name, 13);
  const AccentColor tint = accentColor(custom.accent);
  m_s.pill.setCloudProcessingLabel(
      i18nc("Pill text while a custom mode runs: %1 is the mode name", "Writing as %1…", name), tint);
  m_s.pill.setProcessingWaveformColor(tint);
  ai::CustomModeText modeText;
  modeText.instruction = custom.instruction;
  for (const auto& e : custom.examples) modeText.examples.push_back({e.said, e.written});
  // Gives the verdict the mode's own example outputs and whether its examples change the language;
  // built-in modes are judged with a default context.
  const CloudAnswerContext context{true, custom.exampleOutputs(), custom.examplesChangeLanguage()};
  const std::string lang = language();
  const double sent = m_s.post.main().now();
  // All that the answer needs is captured by value, because the references passed in may be gone
  // when it arrives. The outer lambda uses only its copy of post; the object is first touched
  // inside the posted one.
  m_s.cleanup.custom(
      text, modeText, vocabulary,
      [this, post = m_s.post, custom, raw, text, audioSeconds, key, context, lang, sent](ai::CleanupOutcome o) {
        post([this, o, custom, raw, text, audioSeconds, key, context, lang, sent] {
          logCallTiming(!ai::succeeded(o), "custom mode", sent);
          if (const auto error = failureOf(o)) {
            const auto err = error->pillText();
            log(LogLevel::Warn, "Custom mode failed (" + err + ") — falling back to raw text");
            // Either the failure's own toast or its note on the pill, never both.
            const bool toastShown = m_s.customModeFailed && m_s.customModeFailed(*error);
            handOn(raw, text, "Raw", toastShown ? std::nullopt : std::optional<std::string>(err), audioSeconds,
                   toastShown);
            return;
          }
          const std::string& answer = std::get<std::string>(o);
          switch (checkCloudAnswer(text, answer, lang, context)) {
            case CloudAnswerVerdict::Accepted:
              // Only a real rewrite tells the user that AI rewrites here.
              if (m_s.customModeRewrote) m_s.customModeRewrote(custom);
              // The dictated text goes in beside the answer so that line breaks or a bullet put at
              // its edges by spoken commands are not lost to the rewrite.
              handOn(raw, DictationSpacing::keepingEdges(text, answer), key, std::nullopt, audioSeconds, false);
              return;
            case CloudAnswerVerdict::ChangedNumber:
              log(LogLevel::Warn, "Custom mode changed a long number — pasting as dictated");
              break;
            case CloudAnswerVerdict::AnswersAboutText:
              log(LogLevel::Warn, "Custom mode answered the dictation — pasting as dictated");
              break;
          }
          // Reached only by the two refusals. checkCloudAnswer has already said why on the pill,
          // hence no notice and toastShown true.
          handOn(raw, text, "Raw", std::nullopt, audioSeconds, true);
        });
      });
}

// prepare has already delivered Raw mode and texts without words, so what arrives here is meant
// for a clean-up. Each branch ends in exactly one handOn, at once or when the answer comes.
void DictationTextSteps::routeCleanup(const std::string& raw, const std::string& text, const std::string& lang,
                                      double audioSeconds) {
  const ModeRef mode = m_s.dictationMode();
  const bool localMode = m_s.defaults.get(settings::kLocalModeEnabled);
  // Fixed before the call, so the local route's failure toast describes the session state at the
  // time of sending, not at the time of the answer.
  const std::string title = asDictatedTitle();
  const std::vector<std::string> terms = vocabulary(lang);
  if (auto id = mode.customId()) {
    auto custom = m_s.findCustomMode ? m_s.findCustomMode(*id) : std::nullopt;
    // Also covers a missing lookup function. The words are still delivered, and the reason goes to
    // the log only.
    if (!custom) {
      log(LogLevel::Warn, "Custom mode gone before it ran; pasting as dictated");
      handOn(raw, text, "Raw", std::nullopt, audioSeconds, false);
      return;
    }
    // Custom modes need their own check here, since resolveCleanupRoute is asked about built-in
    // modes only.
    if (localMode) {
      log(LogLevel::Info, "Cleanup route: rawLocalMode (custom mode)");
      toast(i18nc("Pill toast title", "Local Mode is on"),
            i18nc("Pill toast detail", "Pasted raw. Turn it off in Settings for AI cleanup."), 4, "lock.fill");
      handOn(raw, text, "Raw", std::nullopt, audioSeconds, true);
      return;
    }
    // Its use is stamped before the answer comes, whatever it says.
    if (m_s.customModeRuns) m_s.customModeRuns(*custom);
    runCustomMode(*custom, mode.recordedName(), raw, text, terms, audioSeconds);
    return;
  }

  // The dereference relies on a mode without a custom id having a built-in one.
  const ai::CleanupMode builtIn = *mode.builtInMode();
  const std::string modeName = ai::rawValue(builtIn);
  // Availability is passed as a function, so it is worked out only if the resolver asks. It
  // captures lang by reference and must not be kept beyond this call.
  const CleanupRoute route = resolveCleanupRoute(
      builtIn, [this, &lang] { return m_s.cleanup.localAvailability(lang); }, m_s.defaults);
  log(LogLevel::Info, "Cleanup route: " + routeLogName(route) + " (" + modeName + ")");

  using Route = CleanupRoute::Kind;
  // This route keeps the chosen mode's name in the record, while the fallbacks below record "Raw".
  if (route.kind == Route::Raw) {
    handOn(raw, text, modeName, std::nullopt, audioSeconds, false);
  } else if (route.kind == Route::RawLocalMode) {
    toast(i18nc("Pill toast title", "Local Mode is on"),
          i18nc("Pill toast detail", "Pasted raw. Turn it off in Settings for AI cleanup."), 4, "lock.fill");
    handOn(raw, text, "Raw", std::nullopt, audioSeconds, true);
  } else if (route.kind == Route::RawLocalUnavailable) {
    // Builds the same error type that a failed local run returns, so both cases word their reason
    // through reason().
    ai::LocalCleanupError err;
    err.kind = ai::LocalCleanupError::Kind::Unavailable;
    err.availability = m_s.cleanup.localAvailability(lang);
    toast(title, err.reason(), 4, "desktopcomputer");
    handOn(raw, text, "Raw", std::nullopt, audioSeconds, true);
  } else if (route.kind == Route::Cloud) {
    m_s.setState(AppState::Cleaning);
    const AccentColor tint = accentColor(builtInAccent(builtIn));
    m_s.pill.setCloudProcessingLabel(cloudCleanupLabel(builtIn), tint);
    m_s.pill.setProcessingWaveformColor(tint);
    const double sent = m_s.post.main().now();
    m_s.cleanup.cloud(
        text, builtIn, terms,
        [this, post = m_s.post, raw, text, audioSeconds, modeName, lang, sent](ai::CleanupOutcome o) {
          post([this, o, raw, text, audioSeconds, modeName, lang, sent] {
            logCallTiming(!ai::succeeded(o), modeName, sent);
            if (const auto error = failureOf(o)) {
              const auto err = error->pillText();
              log(LogLevel::Warn, "Cleanup failed (" + err + ") — falling back to raw text");
              // The failure text travels as the notice, with toastShown false because nothing has
              // been shown yet.
              handOn(raw, text, "Raw", err, audioSeconds, false);
              return;
            }
            const std::string& answer = std::get<std::string>(o);
            switch (checkCloudAnswer(text, answer, lang, CloudAnswerContext{})) {
              case CloudAnswerVerdict::Accepted:
                handOn(raw, DictationSpacing::keepingEdges(text, answer), modeName, std::nullopt, audioSeconds, false);
                return;
              case CloudAnswerVerdict::ChangedNumber:
                log(LogLevel::Warn, "Cleanup changed a long number (" + modeName + ") — pasting as dictated");
                break;
              case CloudAnswerVerdict::AnswersAboutText:
                log(LogLevel::Warn, "Cleanup answered the dictation (" + modeName + ") — pasting as dictated");
                break;
            }
            handOn(raw, text, "Raw", std::nullopt, audioSeconds, true);
          });
        });
  } else {
    // Takes every remaining kind of route, so a kind added to CleanupRoute would run the local
    // clean-up unless it gets a branch above.
    m_s.setState(AppState::Cleaning);
    m_s.pill.setProcessingLabel(i18n(kLocalCleanupLabel));
    m_s.pill.setProcessingWaveformColor(accentColor(ModeAccent::Slate));
    const double started = m_s.post.main().now();
    m_s.cleanup.local(
        text, lang, [this, post = m_s.post, raw, text, audioSeconds, title, lang, started](ai::LocalCleanupOutcome o) {
          post([this, o, raw, text, audioSeconds, title, lang, started] {
            if (auto* answer = std::get_if<std::string>(&o)) {
              log(LogLevel::Info, "Local cleanup: done in " +
                                      std::to_string(int64_t((m_s.post.main().now() - started) * 1000)) + " ms");
              // Called directly because checkCloudAnswer, which does this for cloud answers, is
              // not on this path.
              noteDictionaryTerms(*answer, lang);
              // The local service is told the text and language but no mode, so the recorded name
              // is fixed.
              handOn(raw, DictationSpacing::keepingEdges(text, *answer), "Cleanup", std::nullopt, audioSeconds, false);
              return;
            }
            const auto& err = std::get<ai::LocalCleanupError>(o);
            log(LogLevel::Warn, "Local cleanup not used (" + err.logDescription() + ") — pasting as dictated");
            toast(title, err.reason(), 4, "desktopcomputer");
            handOn(raw, text, "Raw", std::nullopt, audioSeconds, true);
          });
        });
  }
}

// ---- rewriting a selection ----

bool DictationTextSteps::beginRewrite(const std::string& selection) {
  // A refusal leaves m_rewriteSelection as it was, and the false result tells the caller not to go
  // on. An accepted empty selection still counts as a rewrite, since the code asks whether a value
  // is present, not whether it has text.
  if (m_s.defaults.get(settings::kLocalModeEnabled)) {
    toast(i18n(kRewriteNeedsCloud), "", 2);
    return false;
  }
  m_rewriteSelection = selection;
  return true;
}

bool DictationTextSteps::refuseInstructionInLocalMode(const std::filesystem::path& recording) {
  if (!m_rewriteSelection || !m_s.defaults.get(settings::kLocalModeEnabled)) return false;
  std::error_code ec;
  // The error_code overload does not throw, and a file that is already gone is no error, so the
  // toast and the return to Idle follow in any case.
  std::filesystem::remove(recording, ec);
  toast(i18n(kRewriteNeedsCloud), "", 2);
  m_s.setState(AppState::Idle);
  return true;
}

void DictationTextSteps::runRewrite(const RecognisedText& recognised) {
  // The selection never leaves for a password field in front: its probes are waited for.
  if (m_s.watch.waiting()) {
    // Starts again from the top once the probes answer, so the password check below runs on the
    // final result.
    m_s.watch.whenAnswered([this, recognised] { runRewrite(recognised); });
    return;
  }
  if (m_s.watch.sawSecureField()) {
    log(LogLevel::Info, "Rewrite: the field in front is a password field, nothing sent");
    toast(i18n(kRewritePasswordTitle), i18n(kRewritePasswordDetail), 3);
    m_s.setState(AppState::Idle);
    return;
  }
  const std::string lang = language();
  // Only the dictionary is applied: a spoken "new line" in an instruction stays as words for the
  // model and is not turned into a line break.
  const std::string instruction = dictionaryPass(lang, true)(recognised.text);
  // Local Mode may have come on while the instruction was transcribed: nothing leaves.
  if (m_s.defaults.get(settings::kLocalModeEnabled)) {
    toast(i18n(kRewriteNeedsCloud), "", 2);
    m_s.setState(AppState::Idle);
    return;
  }
  m_s.setState(AppState::Cleaning);
  // The rewrite's colour is Cleanup's slate, whatever mode the dictations use.
  m_s.pill.setCloudProcessingLabel(i18nc("Floating pill: label while it works", "Rewriting…"),
                                   accentColor(ModeAccent::Slate));
  const std::vector<std::string> terms = vocabulary(lang);
  const double sent = m_s.post.main().now();
  m_s.cleanup.rewrite(
      *m_rewriteSelection, instruction, terms,
      [this, post = m_s.post, instruction, audioSeconds = recognised.audioSeconds, sent](ai::CleanupOutcome o) {
        post([this, o, instruction, audioSeconds, sent] {
          logCallTiming(!ai::succeeded(o), "Rewrite", sent);
          finishRewrite(o, instruction, audioSeconds);
        });
      });
}

// Unlike a failed clean-up, a failed rewrite delivers nothing: the only text at hand is the
// instruction, and pasting that would put it in place of the selection.
void DictationTextSteps::finishRewrite(const ai::CleanupOutcome& outcome, const std::string& instruction,
                                       double audioSeconds) {
  if (!ai::succeeded(outcome)) {
    std::string message = std::get<ai::CleanupError>(outcome).pillText();
    if (message.empty()) message = i18nc("Pill message", "Rewrite failed");
    log(LogLevel::Warn, "Rewrite failed: " + message);
    toast(message, "", 2);
    m_s.setState(AppState::Idle);
    return;
  }
  // The instruction takes the place of the raw text and the answer is what gets delivered; handOn
  // marks it as a rewrite because the selection is still set.
  handOn(instruction, std::get<std::string>(outcome), "Rewrite", std::nullopt, audioSeconds, false);
}

}  // namespace dorvu::dictation
