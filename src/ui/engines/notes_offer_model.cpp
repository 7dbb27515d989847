#include "ui/engines/notes_offer_model.h"

#include "engines/model_downloader.h"
#include "platform/interface_text.h"

#include <algorithm>
#include <cstdio>
#include <variant>

namespace dorvu::ui {

namespace {

using Store = engines::LocalModelStore;

std::string oneDecimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

const engines::LocalModel* findModel(const std::vector<engines::LocalModel>& catalogue, const std::string& id) {
  for (const auto& m : catalogue)
    if (m.id == id) return &m;
  return nullptr;
}

bool busy(const Store::State& s) {
  return std::holds_alternative<Store::Downloading>(s) || std::holds_alternative<Store::Verifying>(s);
}

}  // namespace

std::vector<RevealStep> hardwareScanReveal(int rows, bool still, bool systemReducesMotion) {
  if (still || systemReducesMotion) return {{0, rows, true}};
  std::vector<RevealStep> steps;
  for (int i = 1; i <= rows; ++i) steps.push_back({350, i, false});
  steps.push_back({250, rows, true});
  return steps;
}

std::string homeRelative(const std::string& path, const std::string& home) {
  if (home.empty() || home == "/") return path;
  const std::string base = home.back() == '/' ? home.substr(0, home.size() - 1) : home;
  if (path == base) return "~";
  if (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/')
    return "~" + path.substr(base.size());
  return path;
}

std::string gigabytesText(double sizeGB) { return i18nc("A size in gigabytes", "%1 GB", oneDecimal(sizeGB)); }

std::string storedLocationText(const std::string& folder, double sizeGB) {
  // TRANSLATORS: %1 is a folder ("~/.local/share/dorvu/models"), %2 a size ("5.7 GB").
  return i18nc("Notes model settings", "Stored in %1 \u00B7 %2", folder, gigabytesText(sizeGB));
}

std::string installedSizeText(const engines::LocalModel& model, std::optional<std::int64_t> fileBytes) {
  if (!fileBytes) return gigabytesText(model.build.sizeGB);
  // A small file (a stand-in put there by hand) in kB rather than as 0 MB.
  if (*fileBytes < 1'000'000)
    return i18nc("A size in kilobytes", "%1 kB", static_cast<long long>(std::max<std::int64_t>(1, *fileBytes / 1000)));
  return engines::byteSizeText(*fileBytes);
}

std::vector<std::vector<engines::WhyLocalModel::Benefit>> benefitRows() {
  std::vector<std::vector<engines::WhyLocalModel::Benefit>> rows;
  for (const auto& b : engines::WhyLocalModel::benefits()) {
    if (rows.empty() || rows.back().size() == 2) rows.emplace_back();
    rows.back().push_back(b);
  }
  return rows;
}

namespace {

// Translate says the same of its llama-server: the ready line names what is missing.
void markServerMissing(NotesCardContent& out, bool serverFound) {
  if (serverFound) return;
  out.serverMissing = true;
  out.readyText =
      i18nc("Download status", "The notes model is here, but it needs llama-server on this computer to write notes.");
}

}  // namespace

NotesCardContent notesCardContent(const NotesCardInputs& in) {
  NotesCardContent out;
  const auto& pick = in.scan.pick;
  const auto* ready = std::get_if<Store::Ready>(&in.state);
  if (!pick.recommended) {
    // A model put here by hand is this computer's notes model, whatever the scan thought of it:
    // the card says it is here and how it runs, never that there is none.
    const auto* installed = ready ? findModel(in.catalogue, ready->id) : nullptr;
    if (installed) {
      out.installedOnly = true;
      out.title = installed->name + " \u00B7 " + installedSizeText(*installed, in.installedBytes);
      out.body = in.scan.fit(*installed) == engines::NotesModelFit::RunsSlower
                     ? i18nc("Notes model fit",
                             "It runs slower here than Dorvu would choose: notes take a while, and they stay on this "
                             "computer.")
                     : i18nc("Notes model fit",
                             "It needs more memory than this computer has beside dictation: writing notes may be "
                             "slow, or fail.");
      out.status = NotesCardContent::Status::Ready;
      out.readyText = i18nc("Download status: %1 is a model name", "%1 is ready on this computer.", installed->name);
      markServerMissing(out, in.serverFound);
      if (in.inGuide) out.locationText = storedLocationText(in.modelsFolder, installed->build.sizeGB);
      return out;
    }
    out.title = in.scan.noModelTitle();
    out.body = in.scan.noModelReason();
    return out;
  }
  const auto& c = *pick.recommended;
  out.recommended = true;
  // Only a model that can be downloaded is named as a download; the model in place is named with
  // the size of its file.
  if (ready && ready->id == c.model.id)
    out.title = c.model.name + " \u00B7 " + installedSizeText(c.model, in.installedBytes);
  else if (c.model.downloadable()) out.title = in.scan.downloadLine(c);
  else out.title = c.model.name + " \u00B7 " + gigabytesText(c.model.build.sizeGB);
  out.body = in.scan.whyThisModel(c);
  if (std::holds_alternative<std::monostate>(in.state) || std::holds_alternative<Store::Failed>(in.state))
    out.whySizeGB = c.model.build.sizeGB;

  const auto* downloading = std::get_if<Store::Downloading>(&in.state);
  if (downloading && downloading->id == c.model.id) {
    out.status = NotesCardContent::Status::Progress;
    out.fraction = downloading->fraction;
    if (!in.transfer) {
      out.progressText = i18nc("Download status", "Starting…");
    } else {
      const double elapsed = std::chrono::duration<double>(in.now - in.transfer->started).count();
      out.progressText = engines::downloadProgressText(in.transfer->written, in.transfer->expected, elapsed);
    }
  } else if (std::holds_alternative<Store::Verifying>(in.state)) {
    out.status = NotesCardContent::Status::Verifying;
  } else if (ready) {
    out.status = NotesCardContent::Status::Ready;
    const auto* listed = findModel(in.catalogue, ready->id);
    out.readyText = ready->id == c.model.id
                        ? i18nc("Download status", "Ready. Meeting notes now stay on this computer.")
                        : i18nc("Download status: %1 is a model name", "%1 is ready on this computer.",
                                listed ? listed->name : i18nc("Download status: stands for a model name", "A model"));
    markServerMissing(out, in.serverFound);
    if (in.inGuide && listed) out.locationText = storedLocationText(in.modelsFolder, listed->build.sizeGB);
  } else {
    out.status = NotesCardContent::Status::Controls;
    const auto* failed = std::get_if<Store::Failed>(&in.state);
    if (failed) out.failure = failed->reason;
    if (c.needsDiskGB > 0)
      out.diskNote =
          // TRANSLATORS: %1 is a number of gigabytes with one decimal ("2.5").
          i18n("This model needs %1 GB more free space. Free up space, then try again.", oneDecimal(c.needsDiskGB));
    if (c.model.downloadable()) {
      out.mainButton =
          failed ? i18nc("Button", "Try Again")
                 // TRANSLATORS: %1 is a number of gigabytes with one decimal ("5.7").
                 : i18nc("Button with the download size", "Download (%1 GB)", oneDecimal(c.model.build.sizeGB));
      out.mainEnabled = !(c.needsDiskGB > 0);
    } else {
      // No download can work: the way that does is the file put there by hand.
      NotesCardContent::HandRoute route;
      route.fileThere = in.recommendedFileThere;
      route.text = i18n(
          // TRANSLATORS: %1 is the model's file name, %2 its quantisation ("Q4_K_M"), %3 its size in
          // gigabytes ("5.7"), %4 the models folder; "Use the File" is the button beside the text.
          "Dorvu can't download this model yet. Put its file, %1 (%2, about %3 GB), into %4, then "
          "choose Use the File. It writes notes through llama-server.",
          c.model.fileName, c.model.build.quant, oneDecimal(c.model.build.sizeGB), in.modelsFolder);
      out.handRoute = std::move(route);
      out.mainButton = i18nc("Button", "Use the File");
      out.mainEnabled = in.recommendedFileThere;
    }
    out.showLater = in.hasLater;
  }

  for (const auto& m : in.catalogue) {
    if (m.id == c.model.id) continue;
    const auto fit = in.scan.fit(m);
    NotesCardContent::Other row;
    row.id = m.id;
    row.name = m.name;
    // TRANSLATORS: %1 is a size in gigabytes ("5.7"), %2 how the model fits this computer.
    row.detail = i18n("\u00B7 %1 GB \u00B7 %2", oneDecimal(m.build.sizeGB), engines::label(fit));
    row.canUse = fit == engines::NotesModelFit::AlsoRunsWell && m.downloadable() &&
                 (!in.installed || in.installed->id != m.id) && !busy(in.state);
    out.others.push_back(std::move(row));
  }
  return out;
}

NotesOfferContent notesOfferContent(const Store::State& state) {
  if (busy(state))
    return {i18nc("Settings card text", "The notes model is downloading. Notes are written here when it is ready."),
            false};
  return {i18nc("Settings card text",
                "Download the notes model once, and notes write themselves after every meeting. Nothing is sent."),
          true};
}

}  // namespace dorvu::ui
