#include "dictation/dictation_flow.h"

#include "ai/cleanup_delivery.h"
#include "dictation/cleanup_route.h"
#include "dictation/internal/flow_text.h"
#include "dictation/setting_keys.h"
#include "dictation/text_preparation.h"
#include "dictionary/replacement_engine.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"

// What happens after the text comes back: the password-field check, the capture for the modes
// page, the text steps, the clean-up route, and the rewrite of a selection.
namespace dorvu::dictation {
using internal::trimmed;


// ---- secure field and text steps ----

void DictationFlow::handleTranscript(const std::string& text, double audioSeconds) {
  if (m_session.commandContext) {
    runRewrite(text, audioSeconds);
    return;
  }
  if (const auto test = m_s.captureIsTest ? m_s.captureIsTest() : std::nullopt; test && m_s.captured) {
    // No mode, no clean-up, no paste and no history: the words go back to the modes page.
    const std::string lang = language();
    m_s.captured(trimmed(prepareCaptureText(text, lang, dictionaryPass(lang, false), *test,
                                            m_s.defaults.get(settings::kDictationCommandsEnabled))));
    return;
  }
  if (m_s.defaults.contains(settings::kActiveSessionID)) {
    prepareText(text, audioSeconds);
    return;
  }
  const double checkStart = m_s.main.now();
  const bool probeOut = m_session.watch.pending > 0;
  auto decide = [text, audioSeconds, checkStart, probeOut](DictationFlow& f) {
    if (probeOut)
      f.log(LogLevel::Info, "Secure field: waited " +
                                std::to_string(int64_t((f.m_s.main.now() - checkStart) * 1000)) +
                                " ms for the focused field");
    if (f.m_session.watch.sawSecureField)
      f.pasteIntoSecureField(text, audioSeconds);
    else
      f.prepareText(text, audioSeconds);
  };
  if (m_session.watch.pending > 0) {
    std::weak_ptr<bool> weak = m_alive;
    m_session.watch.waiters.push_back([this, weak, decide] {
      if (isAlive(weak)) decide(*this);
    });
    return;
  }
  decide(*this);
}

void DictationFlow::pasteIntoSecureField(const std::string& text, double audioSeconds) {
  log(LogLevel::Info, "Dictation into a secure field: pasted as dictated, nothing sent");
  m_session.transcriptIntoPasswordField = true;
  const std::string t = trimmed(text);
  const ModeRef mode = m_s.dictationMode();
  const bool raw = mode == ModeRef::builtIn(ai::CleanupMode::Raw);
  deliver(t, t, "Raw",
          raw ? std::optional<std::string>{} : std::optional<std::string>{"Password field: pasted as said"},
          audioSeconds, false);
}

DictationFlow::DictionaryPass DictationFlow::dictionaryPass(const std::string& lang, bool countUse) const {
  if (m_s.applyDictionary)
    return [this, lang, countUse](const std::string& t) { return m_s.applyDictionary(t, lang, countUse); };
  auto entries = m_s.dictionary ? m_s.dictionary(lang) : std::vector<DictionaryEntry>{};
  return [lang, entries = std::move(entries)](const std::string& t) {
    return ReplacementEngine::apply(t, lang, entries, {}).text;
  };
}

void DictationFlow::prepareText(const std::string& text, double audioSeconds) {
  const std::string lang = language();
  auto prepared = prepareDictatedText(text, lang, dictionaryPass(lang, true),
                                      m_s.defaults.get(settings::kDictationCommandsEnabled), m_s.tryVoiceAction);
  if (prepared.endedAsVoiceAction) {
    setState(AppState::Idle);
    return;
  }
  m_session.pendingCommandIntro = prepared.firstCommand;
  const std::string ready = trimmed(prepared.text);
  if (ready.empty()) {
    toast("Nothing left to paste", "", 1.5);
    setState(AppState::Idle);
    return;
  }
  const ModeRef mode = m_s.dictationMode();
  if (!hasWords(ready) || mode == ModeRef::builtIn(ai::CleanupMode::Raw)) {
    deliver(text, ready, "Raw", std::nullopt, audioSeconds, false);
    return;
  }
  routeCleanup(text, ready, lang, audioSeconds);
}

// ---- clean-up routes ----

void DictationFlow::deliverAsDictated(const std::string& raw, const std::string& text,
                                      double audioSeconds, const std::optional<std::string>& notice,
                                      bool toastShown) {
  deliver(raw, text, "Raw", notice, audioSeconds, toastShown);
}

void DictationFlow::routeCleanup(const std::string& raw, const std::string& text,
                                 const std::string& lang, double audioSeconds) {
  const ModeRef mode = m_s.dictationMode();
  const bool localMode = m_s.defaults.get(settings::kLocalModeEnabled);
  const std::string title = m_s.defaults.contains(settings::kActiveSessionID) ? "Added as dictated"
                                                                     : "Pasted as dictated";
  std::vector<std::string> vocabulary;
  if (m_s.dictionary)
    for (const auto& e : m_s.dictionary(lang)) vocabulary.push_back(e.term);
  if (auto id = mode.customId()) {
    auto custom = m_s.findCustomMode ? m_s.findCustomMode(*id) : std::nullopt;
    if (!custom) {
      log(LogLevel::Warn, "Custom mode gone before it ran; pasting as dictated");
      deliver(raw, text, "Raw", std::nullopt, audioSeconds, false);
      return;
    }
    if (localMode) {
      log(LogLevel::Info, "Cleanup route: rawLocalMode (custom mode)");
      toast("Local Mode is on", "Pasted raw. Turn it off in Settings for AI cleanup.", 4);
      deliverAsDictated(raw, text, audioSeconds, std::nullopt, true);
      return;
    }
    log(LogLevel::Info, "Cleanup route: cloud (custom mode)");
    setState(AppState::Cleaning);
    std::string name = custom->name;
    if (name.size() >= 15) name = name.substr(0, 13);
    m_s.pill.setProcessingLabel("Writing as " + name + "…");
    ai::CustomModeText modeText;
    modeText.instruction = custom->instruction;
    std::string exampleOutputs;
    for (const auto& e : custom->examples) {
      modeText.examples.push_back({e.said, e.written});
      exampleOutputs += e.written + "\n";
    }
    const std::string key = mode.storageKey();
    m_s.cleanup.custom(text, modeText, vocabulary,
                       [post = poster(), raw, text, audioSeconds, key, exampleOutputs,
                        custom = *custom](ai::CleanupOutcome o) {
                         post([o, raw, text, audioSeconds, key, exampleOutputs, custom](DictationFlow& f) {
                           if (!ai::succeeded(o)) {
                             const auto& error = std::get<ai::CleanupError>(o);
                             const auto err = error.pillText();
                             f.log(LogLevel::Warn, "Custom mode failed (" + err +
                                                       ") — falling back to raw text");
                             f.deliver(raw, text, "Raw", err, audioSeconds, false);
                             if (f.m_s.customModeFailed) f.m_s.customModeFailed(error);
                             return;
                           }
                           auto d = ai::chooseDelivery(text, o, {exampleOutputs, true, false});
                           if (!d.usedAnswer)
                             f.log(LogLevel::Warn, "Custom mode answer refused — pasting as dictated");
                           f.deliver(raw, d.text, d.usedAnswer ? key : "Raw", d.reason, audioSeconds,
                                     false);
                           if (d.usedAnswer && f.m_s.customModeProcessed) f.m_s.customModeProcessed(custom);
                         }, 0);
                       });
    return;
  }

  const ai::CleanupMode builtIn = *mode.builtInMode();
  const std::string modeName = ai::rawValue(builtIn);
  const CleanupRoute route =
      resolveCleanupRoute(builtIn, [this, &lang] { return m_s.cleanup.localAvailability(lang); }, m_s.defaults);
  log(LogLevel::Info, "Cleanup route: " + routeLogName(route) + " (" + modeName + ")");

  using Route = CleanupRoute::Kind;
  if (route.kind == Route::Raw) {
    deliver(raw, text, modeName, std::nullopt, audioSeconds, false);
  } else if (route.kind == Route::RawLocalMode) {
    toast("Local Mode is on", "Pasted raw. Turn it off in Settings for AI cleanup.", 4);
    deliverAsDictated(raw, text, audioSeconds, std::nullopt, true);
  } else if (route.kind == Route::RawLocalUnavailable) {
    ai::LocalCleanupError err;
    err.kind = ai::LocalCleanupError::Kind::Unavailable;
    err.availability = m_s.cleanup.localAvailability(lang);
    toast(title, err.reason(), 4);
    deliverAsDictated(raw, text, audioSeconds, std::nullopt, true);
  } else if (route.kind == Route::Cloud) {
    setState(AppState::Cleaning);
    m_s.pill.setProcessingLabel(cloudCleanupLabel(builtIn));
    m_s.cleanup.cloud(text, builtIn, vocabulary,
                      [post = poster(), raw, text, audioSeconds, modeName](ai::CleanupOutcome o) {
                        post([o, raw, text, audioSeconds, modeName](DictationFlow& f) {
                          if (!ai::succeeded(o)) {
                            const auto err = std::get<ai::CleanupError>(o).pillText();
                            f.log(LogLevel::Warn, "Cleanup failed (" + err + ") — falling back to raw text");
                            f.deliver(raw, text, "Raw", err, audioSeconds, false);
                            return;
                          }
                          auto d = ai::chooseDelivery(text, o, {});
                          f.deliver(raw, d.text, d.usedAnswer ? modeName : "Raw", d.reason,
                                    audioSeconds, false);
                        }, 0);
                      });
  } else {
    setState(AppState::Cleaning);
    m_s.cleanup.local(text, lang, [post = poster(), raw, text, audioSeconds, title](ai::LocalCleanupOutcome o) {
      post([o, raw, text, audioSeconds, title](DictationFlow& f) {
        if (auto* answer = std::get_if<std::string>(&o)) {
          f.deliver(raw, *answer, "Cleanup", std::nullopt, audioSeconds, false);
          return;
        }
        const auto& err = std::get<ai::LocalCleanupError>(o);
        f.log(LogLevel::Info, "Local cleanup: " + err.logDescription() + " — pasting as dictated");
        f.toast(title, err.reason(), 4);
        f.deliverAsDictated(raw, text, audioSeconds, std::nullopt, true);
      }, 0);
    });
  }
}

// ---- rewriting a selection ----

namespace {
constexpr const char* kRewriteNeedsCloud = "Rewrite needs cloud (off in Local Mode)";
}

bool DictationFlow::beginCommandMode(const std::string& selection) {
  if (m_state != AppState::Idle) return false;
  if (m_s.defaults.get(settings::kLocalModeEnabled)) {
    toast(kRewriteNeedsCloud, "", 2);
    return false;
  }
  m_session.commandContext = selection;
  recordKeyDown();
  if (m_state == AppState::Recording) return true;
  m_session.commandContext.reset();
  return false;
}

void DictationFlow::runRewrite(const std::string& text, double audioSeconds) {
  const std::string lang = language();
  const std::string instruction = dictionaryPass(lang, true)(text);
  // Local Mode may have been switched on while the instruction was said: nothing leaves.
  if (m_s.defaults.get(settings::kLocalModeEnabled)) {
    toast(kRewriteNeedsCloud, "", 2);
    setState(AppState::Idle);
    return;
  }
  setState(AppState::Cleaning);
  m_s.pill.setProcessingLabel("Rewriting…");
  std::vector<std::string> vocabulary;
  for (const auto& e : m_s.dictionary ? m_s.dictionary(lang) : std::vector<DictionaryEntry>{})
    vocabulary.push_back(e.term);
  const double sent = m_s.main.now();
  m_s.cleanup.rewrite(*m_session.commandContext, instruction, vocabulary,
                      [post = poster(), instruction, audioSeconds, sent](ai::CleanupOutcome o) {
                        post([o, instruction, audioSeconds, sent](DictationFlow& f) {
                          f.log(LogLevel::Info, "Claude call (Rewrite): " +
                                                    std::to_string(int64_t((f.m_s.main.now() - sent) * 1000)) +
                                                    " ms" + (ai::succeeded(o) ? "" : ", failed"));
                          f.finishRewrite(o, instruction, audioSeconds);
                        }, 0);
                      });
}

void DictationFlow::finishRewrite(const ai::CleanupOutcome& outcome, const std::string& instruction,
                                  double audioSeconds) {
  if (!ai::succeeded(outcome)) {
    const std::string message = std::get<ai::CleanupError>(outcome).pillText();
    log(LogLevel::Warn, "Rewrite failed: " + message);
    toast(message.empty() ? "Rewrite failed" : message, "", 2);
    setState(AppState::Idle);
    return;
  }
  deliver(instruction, std::get<std::string>(outcome), "Rewrite", std::nullopt, audioSeconds, false);
}

}  // namespace dorvu::dictation
