/*
 * Chooses the one status the sidebar shows by testing the inputs in a fixed order and returning at
 * the first match, so the position of a test is its priority. Neither the choice nor the percent
 * text keeps state between calls. The last return is the fallback for when nothing is pending, and
 * the one result that opens no page.
 */
#include "ui/main/sidebar_status.h"

#include <cmath>

#include "platform/interface_text.h"
#include "ui/home/home_state.h"
#include "ui/main/status_panel_model.h"

namespace dorvu::ui {

std::string downloadPercent(double fraction) {
  double p = fraction * 100;
  if (!std::isfinite(p)) return "0%";
  // Keeps a download that has begun from reading as "0%": a fraction of 0.004 gives p = 0.4 and
  // "<1%", while exactly 0 falls through.
  if (p > 0 && p < 1) return "<1%";
  return std::to_string(static_cast<long long>(std::round(p))) + "%";
}

namespace {
std::string languageDisplay(const std::string& code) {
  for (const auto& l : dictationLanguages())
    if (l.code == code) return std::string(l.name);
  return code;
}
}  // namespace

SidebarStatus sidebarStatus(const SidebarStatusInputs& in) {
  using K = SidebarStatus::Kind;
  using D = SidebarStatus::Dot;
  using P = SidebarStatusInputs::Download;
  const std::string name = in.modelName.empty() ? i18nc("Sidebar status", "speech model") : in.modelName;
  if (in.phase == P::Downloading)
    return {K::Downloading,
            i18nc("Sidebar status: speech model download, followed by a percent", "Downloading %1 · %2", name,
                  downloadPercent(in.fraction)),
            D::Highlight, SidebarItem::Models};
  if (in.phase == P::Preparing)
    return {K::Preparing, i18nc("Sidebar status: speech model being prepared", "Preparing %1…", name), D::Highlight,
            SidebarItem::Models};
  // A failed download counts only while no model is installed; with one in place the tests go on,
  // since dictation still has a model.
  if (in.phase == P::Failed && !in.modelInstalled)
    return {K::DownloadStopped, i18nc("Sidebar status", "Download stopped. Open Speech Models"), D::Danger,
            SidebarItem::Models};
  // An empty optional does not equal false, so an unknown permission falls through here, as it
  // does for the shortcuts below.
  if (in.micAuthorized == false)
    return {K::NeedsMicrophone,
            in.soundServerSilent ? kSoundServerNotAnswering.str()
            : in.soundServerGone ? kNoSoundServer.str()
                                 : i18nc("Sidebar status", "Microphone is off for Dorvu"),
            D::Danger, SidebarItem::Permissions};
  if (in.shortcutsReady == false)
    return {K::NeedsAccessibility, i18nc("Sidebar status", "Shortcuts need Accessibility"), D::Danger,
            SidebarItem::Permissions};
  if (!in.modelInstalled)
    return {K::NeedsModel, i18nc("Sidebar status", "No speech model yet"), D::Highlight, SidebarItem::Models};
  if (in.updatesConfigured && in.pendingVersion && !in.pendingVersion->empty())
    return {K::UpdateReady,
            i18nc("Sidebar status: an update is ready to install", "Update %1 ready", *in.pendingVersion), D::Highlight,
            SidebarItem::Updates};
  return {K::Ready, languageDisplay(in.languageCode) + " · " + in.modelShortName.value_or(in.modelId), D::ModeTint,
          std::nullopt};
}

}  // namespace dorvu::ui
