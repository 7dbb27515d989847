/*
 * Turns a parsed command choice into a call to the code that carries it out, and hands that code's
 * result back as the process exit status. runCommand settles logging first, then makes a copy of
 * the arguments without the program path, and a switch picks one branch, which returns by itself.
 * Option lookups still read the whole command line. The local summary needs more set-up than the
 * other branches: it looks for a model file, asks whether that model can run, and stops the shared
 * model server once the work is done.
 */
#include "app/command_runner.h"

#include "engines/whisper_server.h"

#include <cstdio>
#include <fstream>
#include <iostream>

#include "ai/claude_cleanup.h"
#include "ai/cloud_consent.h"
#include "ai/command_line.h"
#include "ai/local_llm_server.h"
#include "ai/local_notes_engine.h"
#include "ai/local_notes_prompt.h"
#include "ai/local_summarizer.h"
#include "app/harness_commands.h"
#include "app/self_check.h"
#include "audio/meeting_probe.h"
#include "audio/mic_probe.h"
#include "dictation/dictation_command.h"
#include "modes/auto_mode_probe.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "transcripts/diarize_probe.h"
#include "transcripts/meeting_file_probe.h"
#include "transcripts/meeting_session_probes.h"
#include "ui/render/render_command.h"
#include "ui/subtitles/subtitle_review_render.h"
#include "storage/keychain_helper.h"

namespace dorvu::app {

namespace fs = std::filesystem;

namespace {

// The notes model on this machine: the first model file in the local models folder.
std::optional<ai::LocalModel> installedNotesModel() {
  std::error_code ec;
  const fs::path folder = ai::LocalNotesEngine::defaultModelsFolder();
  // A missing or unreadable folder sets ec, so the loop ends and the answer is no model instead of
  // an exception. With several model files the pick follows directory order, which the standard
  // leaves unspecified.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".gguf") continue;
    ai::LocalModel m;
    m.id = it->path().stem().string();
    m.fileName = it->path().filename().string();
    m.contextMax = 8192;
    // Decimal gigabytes: a file of 4,700,000,000 bytes gives 4.7.
    m.sizeGB = double(it->file_size(ec)) / 1e9;
    return m;
  }
  return std::nullopt;
}

int runLocalSummaryCommand(const std::vector<std::string>& args) {
  auto model = installedNotesModel();
  // A model file without the program that runs it cannot write notes either.
  const std::string why = ai::localSummaryUnavailable(model.has_value(), ai::LocalNotesEngine::defaultModelsFolder(),
                                                      ai::LocalLLMServer::shared().serverPath());
  // A reason takes the place of the model: the command still goes through runLocalSummary, with a
  // null model, so the status comes from there in both cases. This return is made before the
  // engine exists and skips the server calls at the end.
  if (!why.empty()) return ai::runLocalSummary(args, nullptr, why, std::cout, usageLine(Command::LocalSummary));
  // The first callback holds its own copy of the model found above, so it answers the same file
  // however often it is asked.
  ai::LocalNotesEngine engine({[model] { return model; }, ai::LocalLLMServer::shared(), ai::LocalNotesPrompt::shared(),
                               [] { return ai::LocalHardware::current(); },
                               ai::LocalNotesEngine::defaultModelsFolder()});
  ai::LlamaSummaryModel summaryModel(engine);
  ai::LocalSummarizer::printModelErrors = true;
  const int status = ai::runLocalSummary(args, &summaryModel, "", std::cout, usageLine(Command::LocalSummary));
  // The status is kept in a variable so that the server is ended only after the summary call has
  // returned.
  ai::LocalLLMServer::shared().shutDown();
  ai::LocalLLMServer::shared().stop();
  return status;
}

}  // namespace

void printHelp() {
  const std::string text = helpText(paths::dataFolder(), paths::settingsFolder(), paths::logsFolder());
  // Written by length and not as a format string, so a percent sign in a folder path is printed as
  // it stands.
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// The choice must arrive with its positional arguments already counted: the branches below index
// them without a bounds check.
int runCommand(const CommandChoice& choice, const std::vector<std::string>& argv) {
  // Set before any branch runs, and not set back here, so it holds for the rest of the process.
  if (silencesLog(choice.command)) DorvuLogger::isQuiet = true;
  // The probes were written for the arguments without the program path.
  const std::vector<std::string> args(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
  switch (choice.command) {
    case Command::SelfCheck: {
      // One line per check as it is made, then the summary; all of it on standard error.
      SelfCheckProbes probes = standardSelfCheckProbes();
      probes.written = [](const SelfCheckLine& line) {
        std::fprintf(stderr, "%s\n", formatLine(line).c_str());
        // Flushed after each line, so a check that hangs or crashes leaves the earlier results
        // readable.
        std::fflush(stderr);
      };
      const std::vector<SelfCheckLine> lines = runSelfChecks(probes);
      std::fprintf(stderr, "%s\n", summaryLine(lines).c_str());
      return passed(lines) ? 0 : 1;
    }
    case Command::AutoModeProbe: return AutoModePolicy::runProbe();
    case Command::RewriteProbe: {
      auto& defaults = UserDefaults::standard();
      // The clean-up service is passed as a factory, so the endpoint is read from the settings
      // when the probe calls it, not before.
      return ai::runRewriteProbe(
          args, defaults,
          [&defaults] {
            return std::make_unique<ai::ClaudeCleanup>(
                ai::ClaudeCleanup::configuredEndpoint(defaults),
                ai::ClaudeCleanup::Services{defaults, KeychainHelper::shared(), ai::CloudConsent::shared()});
          },
          std::cout, std::cerr, usageLine(Command::RewriteProbe));
    }
    case Command::LocalSummary: return runLocalSummaryCommand(args);
    case Command::Dictate: return dictation::runDictationCommand();
    case Command::ModeRequests: {
      const int status = ai::runModeRequests(absolutePath(choice.positional[0]), absolutePath(choice.positional[1]),
                                             std::cout, std::cerr);
      std::cout.flush();
      return status;
    }
    case Command::MicProbe: return audio::mic_probe::run(args);
    case Command::MeetingProbe:
      // A probe stopped with Ctrl+C leaves no speech server running behind it.
      engines::WhisperServer::stopServersOnTerminationSignals();
      // The three runners are handed over by position, so their order has to match the fields of
      // the receiving struct.
      return audio::meeting_probe::run(
          args, {transcripts::runRecoveryProbe, transcripts::runSessionProbe, transcripts::runMeetingFileProbe});
    case Command::Version: std::printf("Dorvu %s\n", DORVU_VERSION); return 0;
    case Command::Help: printHelp(); return 0;
    case Command::RenderMeetingViews: {
      std::optional<fs::path> transcript;
      // Without the option the transcript stays empty, which is passed on as such; relative paths
      // are made absolute first.
      if (auto file = optionValue(argv, "--transcript")) transcript = absolutePath(*file);
      return ui::render::renderMeetingViews(absolutePath(choice.positional[0]), transcript,
                                            optionValue(argv, "--language").value_or("en"), std::cerr);
    }
    case Command::RenderSubtitleReview:
      return ui::subtitles::renderSubtitleReview(absolutePath(choice.positional[0]), std::cerr, {},
                                                 optionValue(argv, "--language").value_or("en"));
    case Command::NotesRequest: return runNotesRequestCommand(argv, choice.positional);
    case Command::NotesCheck: return runNotesCheckCommand(argv, choice.positional, std::cout);
    case Command::EmailCheck: return runEmailCheckCommand(argv, choice.positional, std::cout);
    case Command::EmailRequest: return runEmailRequestCommand(argv, choice.positional);
    case Command::FactGuard: return runFactGuardCommand(argv, choice.positional, std::cout);
    case Command::Diarize: {
      const auto d = diarizeOptions(argv, choice);
      // Filled by position as well: a field added or moved in Options must be matched here. The
      // same options then go both to the diariser's constructor function and to the run, so the
      // two agree.
      const transcripts::DiarizeProbe::Options o{d.audio, d.output, d.models, d.threshold, d.fa, d.fb, d.squeeze};
      return transcripts::DiarizeProbe::run(o, transcripts::DiarizeProbe::offlineDiariser(o), std::cout, std::cerr);
    }
  }
  // Every case above returns, so this is reached only by a command value that has no case, and it
  // answers success.
  return 0;
}

}  // namespace dorvu::app
