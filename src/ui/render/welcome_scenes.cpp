/*
 * Draws the welcome guide's steps as pictures, from values set here instead of from the computer
 * it runs on. One base preview is copied and changed into a list of shots, each a step, a preview
 * and a flow mode. The drawing loop then opens a new window for each shot, while all shots share
 * the render world's defaults and one notes model store. Later previews are copied from earlier
 * ones, so a change to a preview reaches its copies too.
 */
#include "ui/render/welcome_scenes.h"

#include <QApplication>

#include "engines/notes_model.h"
#include "platform/user_defaults.h"
#include "ui/render/render_scenes.h"
#include "ui/render/render_world.h"
#include "ui/welcome/notes_step_model.h"
#include "ui/welcome/welcome_window.h"

namespace dorvu::ui::render {

namespace {

using Progress = engines::ModelDownloadProgress;

// A computer with 16 GB, the notes model's smallest comfortable home.
engines::HardwareScan sampleScan() {
  // The numbers are fixed, and scanMachine works out the rest, so the pictures show what the real
  // rules say of such a computer.
  LocalHardware hw;
  hw.chip = "AMD Ryzen 7 5800U with Radeon Graphics";
  hw.totalRAMGB = 15.5;
  hw.freeDiskGB = 212;
  hw.memoryBandwidthGBps = 72;
  return scanMachine(hw, ai::LocalCleanupAvailability::DeviceNotEligible);
}

// The mode comes last with a default, so just the shot that leaves the full guide has to name it.
struct Shot {
  const char* stem;
  OnboardingStep step;
  WelcomePreview preview;
  WelcomeFlowMode mode = WelcomeFlowMode::FullOnboarding;
};

// The scan must be set here, because shots() reads the hardware back out of it without a check.
WelcomePreview base() {
  WelcomePreview p;
  p.language = "sv";
  p.style = ActivationStyleChoice::FnKey;
  p.mark = MarkStill{2.1, {0, 0}};
  p.meetingMark = MarkStill{3.4, {0.55, 0.35}};
  p.localMode = true;
  p.scan = sampleScan();
  return p;
}

std::vector<Shot> shots() {
  std::vector<Shot> out;
  WelcomePreview p = base();
  out.push_back({"welcome-hello-", OnboardingStep::Welcome, p});
  WelcomePreview none = p;
  // No language is chosen in this picture; the next one uses the base with "sv" for the chosen
  // state.
  none.language.reset();
  out.push_back({"welcome-language-", OnboardingStep::Language, none});
  out.push_back({"welcome-language-chosen-", OnboardingStep::Language, p});
  out.push_back({"welcome-notes-", OnboardingStep::Notes, p});
  // A computer whose memory is too slow for the notes model: no model offered anywhere.
  WelcomePreview slow = p;
  // Starts from the base hardware and lowers only the bandwidth, from 72 to 17, then scans again
  // so the verdict follows from the numbers.
  LocalHardware slowHardware = p.scan->hardware;
  slowHardware.memoryBandwidthGBps = 17;
  slow.scan = scanMachine(slowHardware, ai::LocalCleanupAvailability::DeviceNotEligible);
  out.push_back({"welcome-notes-no-model-", OnboardingStep::Notes, slow});
  // The summary of that computer tells the same story: no model to get.
  out.push_back({"welcome-summary-no-model-", OnboardingStep::Summary, slow});
  WelcomePreview downloading = p;
  downloading.modelReady = false;
  downloading.accessibilityBus = false;
  // The three numbers agree: 260000000 of 619000000 is 0.42. The line of the waiting shot below
  // repeats them as text and must change with them.
  downloading.download = Progress::Downloading{0.42, 260000000, 619000000};
  out.push_back({"welcome-permissions-", OnboardingStep::Permissions, downloading});
  // Offline: the download failed; each step that tells of it says it is tried again later.
  WelcomePreview failed = downloading;
  // Copied from the downloading state, so the model is still not ready and the accessibility bus
  // still off.
  failed.download = Progress::Failed{"Could not connect to the server."};
  failed.downloadLine = "Your speech model couldn't download. Dorvu tries again when the guide closes.";
  out.push_back({"welcome-permissions-failed-", OnboardingStep::Permissions, failed});
  WelcomePreview failedTry = failed;
  failedTry.style = ActivationStyleChoice::Toggle;
  out.push_back({"welcome-try-failed-", OnboardingStep::TryIt, failedTry});
  out.push_back({"welcome-summary-failed-", OnboardingStep::Summary, failed});
  WelcomePreview missing = p;
  missing.micGranted = false;
  out.push_back({"welcome-permissions-only-", OnboardingStep::Permissions, missing, WelcomeFlowMode::PermissionsOnly});
  WelcomePreview waiting = downloading;
  waiting.style = ActivationStyleChoice::Toggle;
  waiting.downloadLine = "Your speech model is downloading: 42 % · 260 MB of 619 MB. Try it once it's ready.";
  out.push_back({"welcome-try-", OnboardingStep::TryIt, waiting});
  WelcomePreview landed = p;
  // The landed phase and the field carry the same sentence, as the dictated text should be the
  // text in the field.
  landed.tryPhase = TryPhase::landed("Hej, det här är min första diktering.");
  landed.fieldText = "Hej, det här är min första diktering.";
  out.push_back({"welcome-try-landed-", OnboardingStep::TryIt, landed});
  out.push_back({"welcome-meetings-", OnboardingStep::Meetings, p});
  WelcomePreview said = p;
  said.rewriteT = 4.2;
  out.push_back({"welcome-rewrite-", OnboardingStep::Rewrite, said});
  out.push_back({"welcome-rewrite-done-", OnboardingStep::Rewrite, p});
  WelcomePreview english = said;
  english.language = "en";
  out.push_back({"welcome-rewrite-english-", OnboardingStep::Rewrite, english});
  out.push_back({"welcome-summary-", OnboardingStep::Summary, p});
  // Copied from downloading and not from waiting, so the style stays FnKey; only the download line
  // is borrowed.
  WelcomePreview short_ = downloading;
  short_.micGranted = false;
  short_.downloadLine = waiting.downloadLine;
  out.push_back({"welcome-summary-missing-", OnboardingStep::Summary, short_});
  return out;
}

}  // namespace

void welcomeScenes(Pass& p) {
  RenderWorld& w = p.world;
  // Declared outside the loop because each window gets a pointer to it, and it must outlive them.
  engines::LocalModelStore notes(w.dataFolder / "LocalModels", *w.defaults);
  for (const Shot& shot : shots()) {
    WelcomeServices s;
    s.settings.defaults = w.defaults.get();
    s.preview = shot.preview;
    s.debugStep = rawValue(shot.step);
    s.notesStore = &notes;
    WelcomeWindow window(shot.mode, std::move(s));
    // The window lives on the stack, so Qt must not delete it when it closes.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    p.shoot(shot.stem, window, window.size());
  }
}

}  // namespace dorvu::ui::render
