/*
 * Turns a recording, or samples in memory, into text with the whisper programs found at
 * construction. A file goes to the supervised server when one was found and comes up in time, else
 * to one whisper-cli run; both routes report through the same wrapped completion, which decodes
 * HTML entities. Timed words come from the server route alone and block the caller. Files are
 * worked on in detached threads that hold a shared reference, so the object must be owned by a
 * shared_ptr, as create() arranges.
 */
#include "engines/transcriber.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <set>
#include <sstream>
#include <thread>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "engines/internal/child_process.h"
#include "engines/internal/engine_support.h"
#include "engines/model_download_address.h"
#include "engines/parakeet_engine.h"
#include "engines/setting_keys.h"
#include "engines/wav_data.h"
#include "engines/whisper_words.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"

namespace dorvu::engines {

namespace {

constexpr double kServerStartSeconds = 20;
constexpr int kHintLimit = 800;

using Clock = std::chrono::steady_clock;

// Counts characters as a reader sees them, so an e followed by a combining accent costs 1, not 2.
// Empty text gives 0.
int graphemeCount(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  if (U_FAILURE(status)) return u.countChar32();
  it->setText(u);
  int count = 0;
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
  return count;
}

std::string lowered(const std::string& s) { return unicode::lowercased(s); }

std::string trimmedText(const std::string& s) { return std::string(unicode::trimBytes(s)); }

// Conversion to UTF-16 replaces malformed bytes with U+FFFD, so the text survives the round trip
// unchanged only when it was well formed.
bool isValidUtf8(const std::string& s) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  std::string back;
  u.toUTF8String(back);
  return back == s;
}

}  // namespace

std::vector<std::filesystem::path> Transcriber::standardProgramFolders(const UserDefaults& defaults) {
  std::vector<std::filesystem::path> folders;
  if (auto fromSettings = defaults.get(settings::kWhisperProgramFolder); !fromSettings.empty())
    folders.push_back(fromSettings);
  if (auto own = internal::executableFolder(); !own.empty()) folders.push_back(own);
  folders.push_back("/usr/local/bin");
  if (const char* path = std::getenv("PATH")) {
    std::stringstream ss(path);
    for (std::string dir; std::getline(ss, dir, ':');)
      if (!dir.empty()) folders.push_back(dir);
  }
  return folders;
}

std::optional<std::filesystem::path> Transcriber::findProgram(const std::string& name,
                                                              const std::vector<std::filesystem::path>& folders) {
  for (const auto& folder : folders) {
    const auto candidate = folder / name;
    std::error_code ec;
    // A folder can carry the execute bit too, hence the test for a regular file. With the error
    // code, a missing folder moves the search on instead of throwing.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Half the recording's length, held between 60 and 600 s, plus 30 s: 20 s gives 90, 600 s gives
// 330, 3600 s gives 630. An unknown length gets the same 90 as a short one.
double Transcriber::cliTimeLimit(double d) {
  if (std::isfinite(d) && d > 0) return std::min(std::max(d / 2, 60.0), 600.0) + 30;
  return 90;
}

std::shared_ptr<Transcriber> Transcriber::create(Options options) {
  return std::shared_ptr<Transcriber>(new Transcriber(std::move(options)));
}

std::shared_ptr<Transcriber> Transcriber::create() { return create(Options{}); }

Transcriber::Transcriber(Options options) : m_options(std::move(options)) {
  // Must come before the server is built, which is handed this same function; log() calls it
  // without testing for an empty one.
  if (!m_options.log) m_options.log = internal::applicationLog;
  m_locations = m_options.locations.value_or(ModelLocations::standard());
  if (!m_options.downloadURL)
    m_options.downloadURL = [](const std::string& id) {
      return modelDownloadURL(id, modelBaseURL(UserDefaults::standard()));
    };
  const auto folders =
      m_options.programFolders ? *m_options.programFolders : standardProgramFolders(UserDefaults::standard());
  m_whisperPath = findProgram("whisper-cli", folders).value_or("whisper-cli");
  const auto serverPath = findProgram("whisper-server", folders);
  m_serverEnabled = serverPath.has_value();
  // Built even without a server program, with an empty path, since transcribe asks it
  // startsEnded() on the command-line route too. m_serverEnabled keeps ensureRunning from being
  // called then.
  m_server = std::make_unique<WhisperServer>(WhisperServer::Options{
      serverPath ? serverPath->string() : "", m_options.preferredPort, m_options.pidFile, m_options.log});
}

std::pair<std::vector<std::string>, int> Transcriber::hintTerms(const std::vector<DictionaryEntry>& entries,
                                                                const std::string& language) {
  std::vector<const DictionaryEntry*> kept;
  std::set<std::string> seen;
  for (const auto& e : entries) {
    // The hint takes enabled entries without a replacement whose language is unset or equal to the
    // one asked for.
    if (!e.enabled || e.replacement || (e.language && *e.language != language)) continue;
    // The first spelling wins, compared in lower case: after "Nato", "NATO" is dropped and is not
    // counted as left out.
    if (!seen.insert(lowered(e.term)).second) continue;
    kept.push_back(&e);
  }
  // Most used first, so that rarer terms are the likelier ones to miss the limit; equal counts
  // keep the dictionary's order.
  std::stable_sort(kept.begin(), kept.end(), [](auto* a, auto* b) { return a->useCount > b->useCount; });
  std::vector<std::string> taken;
  int running = 0, leftOut = 0;
  for (const auto* e : kept) {
    // The 2 is for the ", " that recognitionHint puts between terms. With terms of 500, 310 and
    // 100 characters, the second would reach 812 and is left out, and the third brings the total
    // to 602.
    const int cost = graphemeCount(e->term) + (taken.empty() ? 0 : 2);
    if (running + cost <= kHintLimit) {
      taken.push_back(e->term);
      running += cost;
    } else {
      ++leftOut;  // a later, shorter term may still fit
    }
  }
  return {taken, leftOut};
}

std::string Transcriber::recognitionHint(const std::vector<DictionaryEntry>& entries, const std::string& language) {
  auto [terms, leftOut] = hintTerms(entries, language);
  m_lastTruncatedCount = leftOut;
  std::string hint;
  for (const auto& t : terms) hint += (hint.empty() ? "" : ", ") + t;
  return hint;
}

void Transcriber::transcribe(const std::filesystem::path& audio, const WhisperModel& model, const std::string& language,
                             const std::vector<DictionaryEntry>& dictionary, TranscriptionCompletion completion) {
  TranscriptionCompletion decoded = [completion = std::move(completion)](Result<std::string> r) {
    if (r) completion(decodeHTMLEntities(*r));
    else completion(std::move(r));
  };
  const auto path = m_locations.filePath(model.id);
  std::error_code ec;
  // A check that fails with an error counts as missing too. This failure is reported on the
  // caller's thread before transcribe returns, unlike the later ones, which come from a worker.
  if (!std::filesystem::exists(path, ec)) {
    log(LogLevel::Warn,
        "Transcriber: " + model.id + " not installed — kept audio for recovery: " + internal::fileName(audio));
    decoded(fail(modelNotFoundError(model.id, path.string(), m_options.downloadURL(model.id))));
    return;
  }
  const std::string lang = model.forcedLanguage.value_or(language);
  // Built before the thread starts, because the dictionary is a reference that may be gone once
  // this returns.
  const std::string hint = recognitionHint(dictionary, lang);
  // The shared reference keeps the object and its server alive until the detached thread ends.
  // Waiting for the server to start happens here, so the caller is not held up.
  std::thread([self = shared_from_this(), modelPath = path.string(), lang, hint, audio, decoded = std::move(decoded)] {
    if (self->m_serverEnabled) {
      if (self->m_server->ensureRunning(modelPath, kServerStartSeconds)) {
        self->m_server->transcribe(audio, lang, hint, decoded);  // a failure here is final
        return;
      }
    }
    // Nor is the command line started once the program is quitting: the recording is kept for the
    // next run.
    if (self->m_server->startsEnded()) {
      self->log(LogLevel::Warn,
                "Transcriber: the program is quitting — kept audio for recovery: " + internal::fileName(audio));
      decoded(fail(serverUnavailableError()));
      return;
    }
    self->runWhisperCLI(modelPath, lang, audio, hint, decoded);
  }).detach();
}

void Transcriber::runWhisperCLI(const std::string& modelPath, const std::string& language,
                                const std::filesystem::path& audio, const std::string& hint,
                                TranscriptionCompletion completion) {
  std::vector<std::string> args{"--model",         modelPath, "--language",  language,
                                "--no-timestamps", "--file",  audio.string()};
  if (!hint.empty()) {
    args.push_back("--prompt");
    args.push_back(hint);
  }
  auto child = internal::ChildProcess::launch(m_whisperPath, args, true);
  if (!child) {
    log(LogLevel::Warn,
        "Transcriber: " + child.error().message + " — kept audio for recovery: " + internal::fileName(audio));
    completion(fail(child.error()));
    return;
  }
  auto& process = **child;
  const double limit = m_options.cliTimeLimitSeconds.value_or(cliTimeLimit(audioFileSeconds(audio).value_or(0)));
  const auto deadline = Clock::now() + std::chrono::duration<double>(limit);
  while (process.isRunning() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (process.isRunning()) {
    log(LogLevel::Warn,
        "Transcriber: whisper-cli exceeded " + std::to_string(static_cast<long long>(limit)) + " s — terminating");
    // The program gets 40 waits of 50 ms, 2 s in all, to end by itself before it is killed.
    process.sendSignal(SIGTERM);
    for (int i = 0; i < 40 && process.isRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (process.isRunning()) process.sendSignal(SIGKILL);
    log(LogLevel::Warn, "Transcriber: whisper-cli timed out — kept audio for recovery: " + internal::fileName(audio));
    completion(fail(transcriptionFailedError(-1)));
    return;
  }
  std::string output = process.takeOutput();
  // Output that is not UTF-8 is treated as no text, so it ends in the failure below even with exit
  // status 0.
  const std::string text = isValidUtf8(output) ? trimmedText(output) : "";
  const int status = process.terminationStatus().value_or(-1);
  if (status == 0 && !text.empty()) {
    std::error_code ec;
    // A failed removal is ignored: the text is there and still has to be delivered.
    std::filesystem::remove(audio, ec);
    completion(text);
    return;
  }
  log(LogLevel::Warn, "Transcriber: whisper-cli exited " + std::to_string(status) +
                          " — kept audio for recovery: " + internal::fileName(audio));
  completion(fail(transcriptionFailedError(status)));
}

// Runs on the caller's thread and may block for the server's start plus the request. The model
// file is checked before the server, so ModelNotFound wins when both are lacking.
Result<std::vector<TimedWord>> Transcriber::transcribeTimed(const std::vector<float>& samples,
                                                            const WhisperModel& model, const std::string& language,
                                                            const std::vector<DictionaryEntry>& dictionary) {
  const auto path = m_locations.filePath(model.id);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return fail(modelNotFoundError(model.id, path.string(), m_options.downloadURL(model.id)));
  if (!m_serverEnabled || !m_server->ensureRunning(path.string(), kServerStartSeconds))
    return fail(serverUnavailableError());
  const std::string lang = model.forcedLanguage.value_or(language);
  const std::string hint = recognitionHint(dictionary, lang);
  // Samples are taken as 16 kHz, so 160000 of them give a duration of 10 s, from which the
  // request's time limit is set.
  auto segments =
      m_server->transcribeSegments(wavData(samples, 16000), lang, hint, static_cast<double>(samples.size()) / 16000.0);
  if (!segments) return fail(segments.error());
  return timedWords(*segments, levelTrack(samples)).words;
}

void Transcriber::warmUp(const std::string& modelID) {
  const auto path = m_locations.filePath(modelID);
  std::error_code ec;
  if (!m_serverEnabled || !std::filesystem::exists(path, ec)) return;
  // The thread may ask after the server was ended on purpose: the warm-up was wanted before that.
  std::thread([weak = weak_from_this(), path, aborts = m_server->aborts()] {
    // A weak reference, so that a pending warm-up does not keep the object alive; once locked, it
    // does until the start is over. The result is dropped, since a later transcription asks again.
    if (auto self = weak.lock()) (void)self->m_server->ensureRunning(path.string(), kServerStartSeconds, aborts);
  }).detach();
}

}  // namespace dorvu::engines
