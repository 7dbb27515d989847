/*
 * Recognises cloud-synced folders by their names and turns them into destinations with a label and
 * a root. The main path is detect(): it reads the links in the home folder, gathers candidate
 * folders, passes each through make(), which builds on classify(), and sorts what is left. Paths
 * are compared as text in the form standard() gives, so both sides of a lookup must go through it.
 * Listing errors shorten the result and are not reported. kindForPath() and canWrite() stand apart
 * and work on a path the caller already has.
 */
#include "transcripts/cloud_destination.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "storage/dorvu_logger.h"
#include "transcripts/setting_keys.h"

namespace dorvu::transcripts {

namespace fs = std::filesystem;
using Kind = CloudDestination::Kind;

namespace {

const char* kDot = " \u00B7 ";

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Works on the text alone and resolves no links. Trailing slashes go, so "/home/ada/Dropbox/" and
// "/home/ada/Dropbox" give one key; the size test keeps "/" from becoming empty.
std::string standard(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Names of a folder's entries in plain text order; a listing that fails gives none.
std::vector<std::string> listNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened sets `ec` at once and the loop never runs. An error part way
  // through ends it and keeps the names already read.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // Composed before the sort, so an accented name takes the same place whichever way its accent is
  // stored.
  for (auto& n : names) n = unicode::nfc(n);
  std::sort(names.begin(), names.end());
  return names;
}

bool isDirectory(const fs::path& p) {
  // With an error code the test does not throw: a path that is missing or cannot be examined
  // simply counts as no directory.
  std::error_code ec;
  return fs::is_directory(p, ec);  // follows links
}

// The caller must have checked the prefix first; substr throws when `name` is shorter than
// `prefix`.
std::string rest(const std::string& name, const std::string& prefix) { return name.substr(prefix.size()); }

// "google-drive:host=gmail.com,user=ada" → "ada@gmail.com"
std::optional<std::string> gvfsAccount(const std::string& name) {
  if (!startsWith(name, "google-drive:")) return std::nullopt;
  std::string host, user;
  std::string fields = rest(name, "google-drive:");
  size_t start = 0;
  // For "host=gmail.com,user=ada" (23 characters) the first field is 0 to 14, the second starts at
  // 15 and ends at 23, and `start` becomes 24, which ends the loop.
  while (start <= fields.size()) {
    size_t end = fields.find(',', start);
    if (end == std::string::npos) end = fields.size();
    const std::string field = fields.substr(start, end - start);
    if (startsWith(field, "host=")) host = rest(field, "host=");
    if (startsWith(field, "user=")) user = rest(field, "user=");
    start = end + 1;
  }
  // A host alone still names the mount. With neither part there is no account, and
  // candidateFolders() passes the mount over.
  if (user.empty()) return host.empty() ? std::nullopt : std::optional(host);
  return host.empty() ? user : user + "@" + host;
}

}  // namespace

// Nothing for Other means that a caller must rule that kind out before dereferencing the result,
// as classify() and make() do.
std::optional<std::string> CloudDestination::kindName(Kind kind) {
  switch (kind) {
    case Kind::OneDrive: return std::string("OneDrive");
    case Kind::SharePoint: return std::string("SharePoint");
    case Kind::GoogleDrive: return std::string("Google Drive");
    case Kind::Dropbox: return std::string("Dropbox");
    case Kind::Box: return std::string("Box");
    case Kind::Other: return std::nullopt;
    case Kind::ICloud: return std::string("iCloud Drive");
  }
  return std::nullopt;
}

// A null `defaults` skips the debug hook and gives the process's own home, which
// oneDriveClientFolder() relies on. An unset or empty HOME falls back to "/".
fs::path CloudDestination::homeFolder(const UserDefaults* defaults) {
  if (defaults) {
    const std::string debug = defaults->get(settings::kDebugCloudHome);
    if (!debug.empty()) return fs::path(debug);
  }
  const char* home = std::getenv("HOME");
  return home && *home ? fs::path(home) : fs::path("/");
}

fs::path CloudDestination::runtimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A variable that is set but empty counts as unset. The empty path makes candidateFolders()
  // leave out the mounted drives.
  return runtime && *runtime ? fs::path(runtime) : fs::path();
}

std::optional<fs::path> CloudDestination::oneDriveClientFolder(const fs::path& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME belongs to the process's own home, so it is used only when `home` is that one.
  // With a debug home the configuration comes from its own ".config".
  const fs::path folder = config && *config && home == homeFolder(nullptr) ? fs::path(config) : home / ".config";
  std::ifstream in(folder / "onedrive" / "config");
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    const std::string t = unicode::trimWhitespace(line);
    if (t.empty() || t[0] == '#' || !startsWith(t, "sync_dir")) continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string value = unicode::trimWhitespace(t.substr(eq + 1));
    // The length test keeps a lone quote character from being taken as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.empty()) continue;
    // No shell expands the tilde here: with home /home/ada, "~/Work" becomes /home/ada/Work. A
    // form such as "~bob/x" stays relative and is dropped below.
    if (value == "~") value = home.string();
    else if (startsWith(value, "~/")) value = (home / value.substr(2)).string();
    if (fs::path(value).is_relative()) continue;
    // The loop goes on, so the last usable line wins; a later line with an empty or relative value
    // leaves the earlier find in place.
    found = fs::path(value);
  }
  return found;
}

std::vector<fs::path> CloudDestination::candidateFolders(const fs::path& home, const fs::path& runtime) {
  std::vector<fs::path> out;
  std::set<std::string> seen;
  // Keeps existing directories, each path once, in the order first met. A configured "~/OneDrive"
  // is therefore dropped when the home listing already took it. Links are not resolved for this
  // comparison.
  auto take = [&](const fs::path& p) {
    if (!isDirectory(p)) return;
    if (seen.insert(standard(p)).second) out.push_back(p);
  };
  for (const auto& name : listNames(home)) {
    if (startsWith(name, ".")) continue;
    // A variant needs its separator after the service name, so "Dropbox-Work" matches while
    // "Boxes" and "Dropboxes" do not.
    const bool synced = name == "Dropbox" || startsWith(name, "Dropbox (") || startsWith(name, "Dropbox-") ||
                        name == "OneDrive" || startsWith(name, "OneDrive-") || startsWith(name, "OneDrive - ") ||
                        name == "Nextcloud" || startsWith(name, "Nextcloud-") || name == "pCloudDrive" ||
                        name == "Box" || startsWith(name, "Box-");
    if (synced) take(home / name);
  }
  if (auto configured = oneDriveClientFolder(home)) take(*configured);
  // Insync keeps one folder per account, with a folder per service inside.
  for (const auto& account : listNames(home / "Insync")) {
    if (startsWith(account, ".")) continue;
    for (const auto& service : listNames(home / "Insync" / account))
      if (service == "Google Drive" || service == "OneDrive" || service == "Dropbox")
        take(home / "Insync" / account / service);
  }
  if (!runtime.empty())
    for (const auto& name : listNames(runtime / "gvfs"))
      if (gvfsAccount(name)) take(runtime / "gvfs" / name);
  return out;
}

std::map<std::string, std::string> CloudDestination::homeLinkNames(const fs::path& home) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (startsWith(name, ".")) continue;
    // Errors on a single link go into a code of their own, so a link that cannot be read is
    // skipped without ending the walk, which stops on `ec`.
    std::error_code le;
    if (!fs::is_symlink(it->symlink_status(le))) continue;
    fs::path target = fs::read_symlink(it->path(), le);
    if (le) continue;
    // A relative target counts from the folder holding the link, here the home folder, and not
    // from the working directory.
    if (target.is_relative()) target = home / target;
    // When two links share a target, the one visited later replaces the earlier, and directory
    // order is unspecified.
    out[standard(target)] = name;
  }
  return out;
}

fs::path CloudDestination::googleDriveRoot(const fs::path& folder) {
  // Entries beside the user's own drive, in English and Swedish spellings. They must not be picked
  // as the root by the fallback below.
  static const std::set<std::string> excluded{"Shared drives", "Delade enheter",          "Other computers",
                                              "Andra datorer", ".shortcut-targets-by-id", ".Encrypted",
                                              "Icon\r"};
  std::vector<std::string> names;
  for (const auto& n : listNames(folder))
    if (!startsWith(n, ".") && !excluded.count(n)) names.push_back(n);
  if (std::find(names.begin(), names.end(), "My Drive") != names.end()) return folder / "My Drive";
  // Catches a drive folder with a translated name: with "Delade enheter" and "Min enhet" present,
  // the first is excluded and "Min enhet" is chosen. The names are sorted, so the choice is
  // repeatable.
  if (!names.empty()) return folder / names.front();
  // This path may not exist; make() checks for it and drops the destination.
  return folder / "My Drive";
}

// Judges by the names of the folder and its parents; the disk is read only to find the root of a
// Google Drive. The order of the branches matters: "OneDrive-SharedLibraries-Contoso" also starts
// with "OneDrive-" and must be tested as SharePoint first.
CloudDestination CloudDestination::classify(const fs::path& folder) {
  const fs::path f = fs::path(standard(folder));
  const std::string n = f.filename().string();
  const std::string parent = f.parent_path().filename().string();
  // True for the layout Insync/<account>/<service>, where the parent's name supplies the account
  // that a bare service name lacks.
  const bool insync = f.parent_path().parent_path().filename() == "Insync";
  auto withSuffix = [](Kind k, const std::string& suffix) {
    return *kindName(k) + (suffix.empty() ? std::string() : kDot + suffix);
  };
  // The starting point is also the answer for unrecognised names: a Nextcloud folder stays Other,
  // labelled with its own name and rooted in itself.
  CloudDestination d{Kind::Other, n, f, f};
  if (n == "com~apple~CloudDocs") {
    d.kind = Kind::ICloud;
    d.label = *kindName(Kind::ICloud);
  } else if (startsWith(n, "OneDrive-SharedLibraries")) {
    d.kind = Kind::SharePoint;
    d.label =
        withSuffix(d.kind, startsWith(n, "OneDrive-SharedLibraries-") ? rest(n, "OneDrive-SharedLibraries-") : "");
  } else if (n == "OneDrive" || startsWith(n, "OneDrive-") || startsWith(n, "OneDrive - ")) {
    d.kind = Kind::OneDrive;
    std::string s = startsWith(n, "OneDrive - ") ? rest(n, "OneDrive - ")
                    : startsWith(n, "OneDrive-") ? rest(n, "OneDrive-")
                                                 : "";
    d.label = withSuffix(d.kind, insync && s.empty() ? parent : s);
  } else if (startsWith(n, "GoogleDrive")) {
    d.kind = Kind::GoogleDrive;
    d.label = withSuffix(d.kind, startsWith(n, "GoogleDrive-") ? rest(n, "GoogleDrive-") : "");
    d.root = googleDriveRoot(f);
  } else if (auto account = gvfsAccount(n)) {
    d.kind = Kind::GoogleDrive;
    d.label = withSuffix(d.kind, *account);
    d.root = googleDriveRoot(f);
  } else if (n == "Google Drive" && insync) {
    // Insync's folder holds the drive's own files.
    d.kind = Kind::GoogleDrive;
    d.label = withSuffix(d.kind, parent);
  } else if (n == "Dropbox" || startsWith(n, "Dropbox-") || startsWith(n, "Dropbox (")) {
    d.kind = Kind::Dropbox;
    // The bracket form keeps its "(" here and loses it in the trim below: "Dropbox (Work)" gives
    // "(Work)", then "Work", and the label "Dropbox · Work".
    std::string s = startsWith(n, "Dropbox-")    ? rest(n, "Dropbox-")
                    : startsWith(n, "Dropbox (") ? rest(n, "Dropbox ")
                                                 : "";
    if (!s.empty()) {
      // Brackets alone still name an account, if an empty one: "Dropbox-()" keeps its " · ".
      s = unicode::trimIf(s, [](char32_t c) { return c == U'(' || c == U')'; });
      d.label = *kindName(d.kind) + kDot + s;
    } else {
      d.label = withSuffix(d.kind, insync ? parent : "");
    }
  } else if (n == "Box" || startsWith(n, "Box-")) {
    d.kind = Kind::Box;
    const std::string s = startsWith(n, "Box-") ? rest(n, "Box-") : "";
    // "Box-Box" carries no account, so it is labelled plain "Box".
    d.label = withSuffix(d.kind, s == "Box" ? "" : s);
  } else if (n == "pCloudDrive") {
    d.label = "pCloud Drive";
  }
  return d;
}

std::optional<CloudDestination> CloudDestination::make(const fs::path& folder,
                                                       const std::map<std::string, std::string>& linkNames) {
  CloudDestination d = classify(folder);
  std::error_code ec;
  if (d.kind == Kind::GoogleDrive && !fs::exists(d.root, ec)) return std::nullopt;
  // Keys in `linkNames` are link targets, so this finds a link that points at the folder, not one
  // the folder was reached through.
  const auto link = linkNames.find(standard(folder));
  if (link == linkNames.end()) return d;
  const std::string& l = link->second;
  // The first separator splits the name, so "OneDrive - Contoso - Sales" gives the account
  // "Contoso - Sales".
  const size_t at = l.find(" - ");
  if (at == std::string::npos) return d;
  const std::string account = unicode::trimIf(std::string_view(l).substr(at + 3), [](char32_t c) {
    return unicode::isWhiteSpace(c) && !unicode::isLineBreak(c);
  });
  if (account.empty() || d.kind == Kind::ICloud) return d;
  // A known service keeps its proper name: a link "Files - Contoso" to a OneDrive folder gives
  // "OneDrive · Contoso". For Other the link's own text is used, so "Team - Ada" gives "Team ·
  // Ada".
  const std::string prefix = d.kind == Kind::Other ? l.substr(0, at) : *kindName(d.kind);
  d.label = prefix + kDot + account;
  return d;
}

std::vector<CloudDestination> CloudDestination::detect(const fs::path& home, const fs::path& runtime) {
  const auto links = homeLinkNames(home);
  std::vector<CloudDestination> out;
  for (const auto& folder : candidateFolders(home, runtime))
    if (auto d = make(folder, links); d && d->kind != Kind::ICloud) out.push_back(std::move(*d));
  std::stable_sort(out.begin(), out.end(), [](const CloudDestination& a, const CloudDestination& b) {
    // The numeric values of Kind set the order of the list, so renumbering them reorders it.
    if (a.kind != b.kind) return int(a.kind) < int(b.kind);
    return unicode::nfc(a.label) < unicode::nfc(b.label);
  });
  return out;
}

// Kinds are tried one after another over all components, so the order of the tests decides and not
// the depth: "/home/ada/Dropbox/OneDrive" gives OneDrive. SharePoint comes before OneDrive because
// its names match both.
std::optional<Kind> CloudDestination::kindForPath(const std::string& path) {
  std::vector<std::string> parts;
  for (const auto& p : fs::path(path))
    if (!p.empty() && p != "/") parts.push_back(p.string());
  auto any = [&](const std::function<bool(const std::string&)>& test) {
    return std::any_of(parts.begin(), parts.end(), test);
  };
  if (any([](const std::string& c) { return startsWith(c, "OneDrive-SharedLibraries"); })) return Kind::SharePoint;
  if (any([](const std::string& c) {
        return c == "OneDrive" || startsWith(c, "OneDrive-") || startsWith(c, "OneDrive - ");
      }))
    return Kind::OneDrive;
  if (any([](const std::string& c) {
        return startsWith(c, "GoogleDrive") || c == "Google Drive" || c == "My Drive" ||
               startsWith(c, "Google Drive - ") || startsWith(c, "google-drive:");
      }))
    return Kind::GoogleDrive;
  if (any([](const std::string& c) {
        return c == "Dropbox" || startsWith(c, "Dropbox-") || startsWith(c, "Dropbox (");
      }))
    return Kind::Dropbox;
  if (any([](const std::string& c) { return c == "com~apple~CloudDocs" || c == "iCloud Drive"; })) return Kind::ICloud;
  if (any([](const std::string& c) { return c == "Box" || startsWith(c, "Box-"); })) return Kind::Box;
  return std::nullopt;
}

bool CloudDestination::canWrite(const fs::path& folder, const std::function<void(const std::string&)>& log) {
  // Returns false so that a failing step can report and leave in one statement. A given `log`
  // replaces the shared logger.
  auto warn = [&](const std::string& why) {
    const std::string line = "Save transcripts to: can't write to the chosen folder: " + why;
    if (log) log(line);
    else DorvuLogger::shared().warn(line);
    return false;
  };
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The error code is tested and not the return value, which is also false when the folder already
  // exists.
  if (ec) return warn(ec.message());
  const fs::path probe = folder / (".dorvu-write-check-" + Uuid::random().str());
  {
    // The inner block closes the stream before the probe is removed. The random name keeps the
    // truncating open away from existing files.
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out) return warn("the probe file could not be made in " + folder.string());
  }
  // A removal that finds no file returns false without an error, and that counts as a failure too.
  if (!fs::remove(probe, ec) || ec) return warn(ec ? ec.message() : "the probe file could not be removed");
  return true;
}

}  // namespace dorvu::transcripts
