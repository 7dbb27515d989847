#include "ui/main/sidebar_status.h"

#include <cmath>

#include "ui/home/home_state.h"
#include "ui/main/status_panel_model.h"

namespace dorvu::ui {

std::string downloadPercent(double fraction) {
  double p = fraction * 100;
  if (!std::isfinite(p)) return "0%";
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
  std::string name = in.modelName.empty() ? "speech model" : in.modelName;
  if (in.phase == P::Downloading)
    return {K::Downloading, "Downloading " + name + " · " + downloadPercent(in.fraction), D::Highlight,
            SidebarItem::Models};
  if (in.phase == P::Preparing) return {K::Preparing, "Preparing " + name + "…", D::Highlight, SidebarItem::Models};
  if (in.phase == P::Failed && !in.modelInstalled)
    return {K::DownloadStopped, "Download stopped. Open Speech Models", D::Danger, SidebarItem::Models};
  if (in.micAuthorized == false)
    return {K::NeedsMicrophone,
            in.soundServerSilent ? kSoundServerNotAnswering
            : in.soundServerGone ? kNoSoundServer
                                 : "Microphone is off for Dorvu",
            D::Danger, SidebarItem::Permissions};
  if (in.shortcutsReady == false)
    return {K::NeedsAccessibility, "Shortcuts need Accessibility", D::Danger, SidebarItem::Permissions};
  if (!in.modelInstalled) return {K::NeedsModel, "No speech model yet", D::Highlight, SidebarItem::Models};
  if (in.updatesConfigured && in.pendingVersion && !in.pendingVersion->empty())
    return {K::UpdateReady, "Update " + *in.pendingVersion + " ready", D::Highlight, SidebarItem::Updates};
  return {K::Ready, languageDisplay(in.languageCode) + " · " + in.modelShortName.value_or(in.modelId), D::ModeTint,
          std::nullopt};
}

}  // namespace dorvu::ui
