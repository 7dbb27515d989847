// The application delegate's support mails, diagnostics and log reveal.
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/app_delegate.h"
#include "app/current_mode.h"
#include "app/feedback.h"
#include "app/mail_handler.h"
#include "ai/cleanup_mode.h"
#include "app/updates.h"
#include "dictation/setting_keys.h"
#include "dictionary/dictionary_store.h"
#include "engines/model_locations.h"
#include "modes/mode_display.h"
#include "modes/mode_store.h"
#include "modes/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/history_entry.h"
#include "storage/history_store.h"
#include "storage/keychain_helper.h"
#include "storage/setting_keys.h"
#include "ui/kit/links.h"
#include "ui/main/support_mail.h"

namespace dorvu::app {

namespace fs = std::filesystem;

namespace {
// The support address and the settings that the mail policy calls below are given, so the mailto
// link, the Gmail link and the notes all work from the same values.
const ui::MailSettings kMail;
constexpr int kGmailLimit = 6000;

// A model may be one file or a folder of files, so both are measured: a folder holding files of 3
// MB and 5 MB gives 8 MB. An empty folder gives 0, while a path that is neither file nor folder
// gives nothing, which lets the caller leave the size out.
std::optional<uintmax_t> sizeOnDisk(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    const auto size = fs::file_size(path, ec);
    return ec ? std::nullopt : std::optional(size);
  }
  if (!fs::is_directory(path, ec)) return std::nullopt;
  uintmax_t total = 0;
  // The error_code forms keep the walk from throwing. An error in the walk itself ends the loop
  // and the sum reached so far is returned; an error on a single file is kept apart in sizeError
  // and skips just that file.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // A file gone or unreadable since it was listed counts as nothing, not as the error value.
    std::error_code sizeError;
    if (!it->is_regular_file(sizeError)) continue;
    const uintmax_t size = it->file_size(sizeError);
    if (!sizeError) total += size;
  }
  return total;
}
}  // namespace

// Collects the facts from the settings, the ports and the stores, then leaves the wording to the
// free function of the same name. It may run while ports are unconnected or stores not loaded, so
// each of those is tested before use, and a fact that can't be had keeps the default of
// DiagnosticsFacts or counts as zero.
std::string AppDelegate::diagnosticsText() const {
  const auto& defaults = m_context.defaults;
  // A std::string must not be built from a null pointer, which getenv returns when HOME is unset;
  // the home is then empty.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  DiagnosticsFacts f;
  f.generated = iso8601Seconds(std::chrono::system_clock::now());
  f.version = m_context.version;
  f.build = m_context.build;
  f.system = m_context.systemVersion;
  utsname u{};
  if (::uname(&u) == 0) f.architecture = u.machine;
  f.updatesConfigured = m_ports.updatesConfigured && m_ports.updatesConfigured();
  // Without a permission check there is nothing that could be refused, so the report says granted.
  f.accessibility = !m_ports.permissions || m_ports.permissions->coreGranted();
  if (m_ports.whisperServerEnabled) f.whisperServer = m_ports.whisperServerEnabled();
  f.model = defaults.get(settings::kWhisperModel);
  const fs::path modelPath = engines::ModelLocations::standard().filePath(f.model);
  f.modelPath = ui::abbreviateHome(modelPath.string(), home);
  if (auto size = sizeOnDisk(modelPath)) f.modelSize = fileSizeText(*size);
  f.language = defaults.get(settings::kWhisperLanguage);
  // The list is copied once and used twice: to find the current mode's reference and then to look
  // up its display name. Before the mode store exists the list is empty.
  const std::vector<CustomMode> modes = m_modes ? m_modes->modes() : std::vector<CustomMode>{};
  f.mode = ModeDisplay::of(currentModeRef(defaults, modes), modes).name;
  // A keyring that puts up its unlock prompt holds the diagnostics half a second at most.
  if (const auto key =
          m_context.keychain.lookupKeyWithin(KeychainHelper::kVendorKeyAccount, std::chrono::milliseconds(500)))
    f.ownApiKey = key->kind == KeychainHelper::APIKeyLookup::Kind::Found;
  else f.ownApiKey = std::nullopt;
  f.historyEntries = m_history ? m_history->entries().size() : 0;
  f.dictionaryEntries = m_dictionary ? m_dictionary->entries().size() : 0;
  const fs::path log = m_context.logsFolder / "dorvu.log";
  f.logFile = ui::abbreviateHome(log.string(), home);
  std::error_code ec;
  if (const auto size = fs::file_size(log, ec); !ec) f.logSize = fileSizeText(size);
  // The app:: qualifier is needed: inside this member the plain name would find the member itself,
  // which takes no facts.
  return app::diagnosticsText(f);
}

// Takes one of two ways. A mailto handler known to be a mail program gets the link at once; with a
// browser as handler, or none, the user picks a route in a dialog.
void AppDelegate::composeMail(const MailRequest& mail) {
  const MailHandlers handlers = m_ports.mailHandlers ? m_ports.mailHandlers() : MailHandlers{};
  const std::string handlerID = handlers.mail && handlers.mail->appId ? *handlers.mail->appId : "none";
  // Captures by reference, so it may be called only within this function and must not be stored. A
  // missing openURL port and a link no program took end the same way: a warning in the log and a
  // toast with the address to copy by hand.
  auto openMailto = [&] {
    if (m_ports.openURL && m_ports.openURL(mailtoURL(kMail.supportAddress, mail.subject, mail.body))) return;
    if (m_context.log)
      m_context.log(LogLevel::Warn, mail.kind + ": opening the mailto link failed, no mail program set?");
    // TRANSLATORS: %1 is the support address.
    showToast(i18nc("Pill message", "Couldn't open a mail app. Copy %1 manually", kMail.supportAddress), std::nullopt,
              0.8);
  };
  const auto isBrowser = ui::MailHandlerPolicy::handlerIsBrowser(handlers.mail, handlers.browsers);
  // The answer has three states: a mail program (false), a browser (true) or no handler (empty).
  // An empty answer does not equal false, so it goes on to the dialog, and the log line below
  // needs only to ask whether there is a value to tell "a browser" from "missing".
  if (isBrowser == false) {
    info(mail.kind + ": mailto handler " + handlerID + " is a mail app, opening mailto");
    openMailto();
    return;
  }
  info(mail.kind + ": mailto handler " + handlerID + " is " + (isBrowser ? "a browser" : "missing") +
       ", offering alternatives");
  std::optional<std::string> name;
  // Stays empty when no handler is set, which tells the dialog that it has no program to name.
  if (handlers.mail) name = applicationDisplayName(handlers.mail->path);
  if (!m_ports.ui) return;
  m_ports.ui->bringToFront();
  switch (m_ports.ui->chooseMailRoute(mail.title, ui::MailHandlerPolicy::alertText(name, kMail), name)) {
    case MailRoute::Gmail: {
      info(mail.kind + ": user chose Gmail");
      auto link =
          ui::MailHandlerPolicy::gmailComposeURL(kMail.supportAddress, mail.subject, mail.body, kGmailLimit, kMail);
      // Two failures show the same note but are logged apart: no link could be built (error), or a
      // link was built and nothing opened it (warning).
      if (!link) {
        if (m_context.log) m_context.log(LogLevel::Error, mail.kind + ": failed to construct Gmail compose URL");
        const auto note = ui::MailHandlerPolicy::gmailFailedNote(kMail);
        showToast(note.first, note.second, 3);
      } else if (!m_ports.openURL || !m_ports.openURL(*link)) {
        if (m_context.log) m_context.log(LogLevel::Warn, mail.kind + ": opening the Gmail compose link failed");
        const auto note = ui::MailHandlerPolicy::gmailFailedNote(kMail);
        showToast(note.first, note.second, 3);
      }
      break;
    }
    case MailRoute::CopyAddress: {
      info(mail.kind + ": user copied the support address");
      if (m_ports.copyText) m_ports.copyText(kMail.supportAddress);
      const auto note = ui::MailHandlerPolicy::addressCopiedNote(kMail);
      showToast(note.first, note.second, 1.2);
      break;
    }
    // The user insists on the handler although it is a browser, so the mailto link is tried after
    // all, with the same fallback toast if it fails.
    case MailRoute::Handler:
      info(mail.kind + ": user chose the mailto handler " + handlerID + " anyway");
      openMailto();
      break;
    case MailRoute::Cancel: info(mail.kind + ": user cancelled the mail chooser"); break;
  }
}

// The file manager is asked to select the log itself, so the folder is made first and, when there
// is no log yet, a line is logged to give it a file to select.
void AppDelegate::revealLogs() {
  const fs::path log = m_context.logsFolder / "dorvu.log";
  std::error_code ec;
  fs::create_directories(m_context.logsFolder, ec);
  if (!fs::exists(log, ec)) m_context.logger.info("Log file initialized via Reveal Logs menu");
  if (m_ports.revealFile) m_ports.revealFile(log);
}

// Registers the words that performMenuAction runs and answersMenuAction looks up. The handlers
// capture this and are kept in a member, so they don't outlive the delegate. They need neither the
// represented object nor the quit.
void AppDelegate::addSupportWords() {
  using Quit = std::function<void()>;
  auto& w = m_menuWords;
  // The diagnostics are gathered when the item is chosen, not at registration, so the mail
  // describes the state at that moment.
  w.on({"sendFeedback"},
       [this](const std::string&, Quit&) { composeMail(feedbackMail(m_context.version, diagnosticsText())); });
  w.on({"shareTestimonial"}, [this](const std::string&, Quit&) {
    // Stored before the mail is composed, so the prompt counts as shown even when the user then
    // cancels the mail chooser.
    m_context.defaults.put(settings::kTestimonialPromptShown, true);
    composeMail(testimonialMail(ui::Links::siteName));
  });
  w.on({"openRoadmap"}, [this](const std::string&, Quit&) {
    if (m_ports.openURL) m_ports.openURL(ui::Links::roadmap);
  });
  w.on({"checkForUpdatesFromMenu", "updates"}, [this](const std::string&, Quit&) { checkForUpdatesFromMenu(); });
  w.on({"installUpdate"}, [this](const std::string&, Quit&) { installUpdate(); });
  w.on({"revealLogs"}, [this](const std::string&, Quit&) { revealLogs(); });
}

}  // namespace dorvu::app

namespace dorvu::app {

// Every outcome is told in a dialog, so without an interface no check is started. The answer
// arrives later through a callback and is a failure, no newer version, or an item to offer.
void AppDelegate::checkForUpdatesFromMenu() {
  if (!m_ports.ui) return;
  if (!(m_ports.updatesConfigured && m_ports.updatesConfigured()) || !m_ports.userUpdateCheck) {
    m_ports.ui->bringToFront();
    m_ports.ui->showAlert(i18nc("Alert title", "Updates not yet configured"),
                          i18nc("Alert text",
                                "Auto-updates require a signed build with a valid update feed. This is a development "
                                "build. Install future versions manually from the project repo or website."));
    return;
  }
  // The delegate may be gone when the answer comes. The callback holds the token weakly and must
  // lock it before it touches this; the interface is tested again because time has passed since
  // the first test.
  std::weak_ptr<bool> alive = m_alive;
  m_ports.userUpdateCheck([this, alive](Result<std::optional<UpdateItem>> result) {
    if (!alive.lock() || !m_ports.ui) return;
    if (!result) {
      // Nothing of a feed that failed its signature check is shown beyond the reason, which the
      // updater has logged.
      m_ports.ui->showAlert(i18nc("Alert title", "The update check failed"), result.error().message);
      return;
    }
    // Two layers are unwrapped: the Result says whether the check worked, the optional inside it
    // whether it found anything. An empty optional is therefore a success, not an error.
    if (!*result) {
      // TRANSLATORS: %1 is the version number of the running program.
      m_ports.ui->showAlert(i18nc("Alert title", "You're up to date"),
                            i18nc("Alert text", "Dorvu %1 is the newest version.", m_context.version));
      return;
    }
    // The updater has noted it already: the home line and the sidebar show it too.
    const UpdateItem& item = **result;
    offerUpdateDownload(item.version, UpdateAvailability::teaser(item.title, item.description, item.version),
                        item.downloadURL);
  });
}

// Skips the feed when both the version and its address are already known and not empty. With
// version "2.1" waiting but no address, the fresh check runs instead, and that path also tells the
// user if it fails.
void AppDelegate::installUpdate() {
  const auto version = m_ports.pendingUpdate ? m_ports.pendingUpdate() : std::nullopt;
  const auto download = m_ports.pendingUpdateDownload ? m_ports.pendingUpdateDownload() : std::nullopt;
  if (!version || version->empty() || !download || download->empty()) return checkForUpdatesFromMenu();
  offerUpdateDownload(*version, std::nullopt, *download);
}

// Shared end of the menu check and installUpdate. Nothing is downloaded or installed here: the
// user is asked, and on a yes the address is opened in the desktop's program for it.
void AppDelegate::offerUpdateDownload(const std::string& version, const std::optional<std::string>& teaser,
                                      const std::string& download) {
  if (!m_ports.ui) return;
  m_ports.ui->bringToFront();
  const std::string how =
      // TRANSLATORS: %1 is the address of the download, on a line of its own.
      i18nc("Alert text", "Download it from\n%1\nand install it the way you installed Dorvu.", download);
  // With the teaser "Faster start" the text reads "Faster start", an empty line, then the download
  // instructions; without one it is the instructions alone.
  const std::string text = (teaser ? *teaser + "\n\n" : std::string()) + how;
  // TRANSLATORS: %1 is the version number of the new release.
  if (!m_ports.ui->offer(i18nc("Alert title", "Dorvu %1 is available", version), text,
                         i18nc("Alert button", "Open Download Page"), i18nc("Alert button", "Not Now")))
    return;
  info("Updates: opening the download of " + version + ": " + download);
  if (m_ports.openURL && m_ports.openURL(download)) return;
  // No browser took the link: the address goes where the user can paste it.
  if (m_ports.copyText) m_ports.copyText(download);
  showToast(i18nc("Pill toast title", "Couldn't open the download page"),
            i18nc("Pill toast subtitle", "Its address is on the clipboard"), 3);
}

}  // namespace dorvu::app
