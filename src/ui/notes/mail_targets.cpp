/*
 * Builds the list of places a follow-up draft can open in, picks one to preselect for a
 * transcript, and opens the draft there. The value joining these steps is a target's key:
 * options() removes duplicates by it, openDraft() stores it per project, and remembered() looks it
 * up among the targets offered now. Stored keys outlive the process, so the strings made by key()
 * and projectKey() act as a saved format. A port that isn't set counts as having no answer or
 * failing to open.
 */
#include "ui/notes/mail_targets.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <nlohmann/json.hpp>

#include "meeting/setting_keys.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "ui/main/support_mail.h"
#include "platform/interface_text.h"

namespace dorvu::ui {

namespace {

// Percent-encoding as a query item's value: everything but the unreserved characters.
std::string queryItem(const std::string& s) {
  // The loop runs over UTF-8 bytes, not characters, so "a é" becomes "a%20%C3%A9". The bytes are
  // unsigned because isalnum must not get a negative value and the shift must give an index from 0
  // to 15.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string MailTarget::key() const {
  switch (kind) {
    case Kind::App: return "app:" + desktopID;
    case Kind::Gmail: return "gmail";
    case Kind::OutlookWeb: return "outlookWeb";
  }
  return {};
}

std::string MailTarget::name() const {
  switch (kind) {
    case Kind::App: return appName;
    case Kind::Gmail: return "Gmail";
    case Kind::OutlookWeb: return i18n("Outlook on the web");
  }
  return {};
}

MailTargets::MailTargets(UserDefaults& defaults, MailPorts ports) : m_defaults(defaults), m_ports(std::move(ports)) {}

std::vector<MailTarget> MailTargets::options() const {
  std::vector<MailTarget> out;
  // Handlers are matched against the known list by lower-cased id, but the target keeps the id as
  // reported, since openWithApp gets it back. The set drops a repeated key, so the first entry's
  // name and position win.
  std::set<std::string> seen;
  const auto& known = MailHandlerPolicy::knownMailApps();
  if (m_ports.mailtoHandlers)
    for (const auto& app : m_ports.mailtoHandlers()) {
      const std::string lower = unicode::lowercased(app.desktopID);
      if (std::find(known.begin(), known.end(), lower) == known.end()) continue;
      MailTarget t = MailTarget::app(app.desktopID, app.name);
      if (seen.insert(t.key()).second) out.push_back(std::move(t));
    }
  out.push_back(MailTarget::gmail());
  out.push_back(MailTarget::outlookWeb());
  return out;
}

std::map<std::string, std::string> MailTargets::stored() const {
  std::map<std::string, std::string> out;
  auto v = m_defaults.value(settings::kMailTargetByProject);
  if (!v || !v->is_object()) return out;
  for (auto it = v->begin(); it != v->end(); ++it) {
    // A single value of another type discards the entries already collected too. The next
    // openDraft() then writes a map holding just its own two entries.
    if (!it.value().is_string()) return {};  // not all strings: counts as empty
    out[it.key()] = it.value().get<std::string>();
  }
  return out;
}

std::string MailTargets::projectKey(const Uuid& transcript) const {
  auto project = m_ports.firstProject ? m_ports.firstProject(transcript) : std::nullopt;
  return project ? project->str() : "_none";
}

std::optional<MailTarget> MailTargets::remembered(const Uuid& transcript) const {
  // Each stored or default choice must match an offered target, so a program since removed falls
  // through to the next step. With "app:x" stored for the project, "gmail" under "_last" and x
  // uninstalled, the result is Gmail.
  const auto offered = options();
  auto byKey = [&](const std::string& key) -> std::optional<MailTarget> {
    for (const auto& t : offered)
      if (t.key() == key) return t;
    return std::nullopt;
  };
  const auto memory = stored();
  if (!memory.empty()) {
    if (auto it = memory.find(projectKey(transcript)); it != memory.end())
      if (auto t = byKey(it->second)) return t;
    if (auto it = memory.find("_last"); it != memory.end())
      if (auto t = byKey(it->second)) return t;
  }
  if (m_ports.defaultMailApp)
    if (auto id = m_ports.defaultMailApp())
      if (auto t = byKey("app:" + *id)) return t;
  if (offered.empty()) return std::nullopt;
  return offered.front();
}

bool MailTargets::openDraft(const MailTarget& target, const std::string& subject, const std::string& body,
                            const Uuid& transcript) {
  // Starts from the stored map so that other projects keep their choices. Transcripts without a
  // project share the "_none" entry, while "_last" changes with every draft.
  auto memory = stored();
  memory[projectKey(transcript)] = target.key();
  memory["_last"] = target.key();
  m_defaults.put(settings::kMailTargetByProject, nlohmann::json(memory));
  if (target.kind == MailTarget::Kind::App)
    return m_ports.openWithApp && m_ports.openWithApp(target.desktopID, mailtoURL(subject, body));
  // App targets have returned by now, so webComposeURL() is asked for a web target here; for an
  // App it gives nullopt.
  auto url = webComposeURL(target, subject, body);
  return url && m_ports.openInBrowser && m_ports.openInBrowser(*url);
}

std::string MailTargets::mailtoURL(const std::string& subject, const std::string& body) {
  return "mailto:?subject=" + MailHandlerPolicy::encodeComposeValue(subject) +
         "&body=" + MailHandlerPolicy::encodeComposeValue(body);
}

std::optional<std::string> MailTargets::webComposeURL(const MailTarget& target, const std::string& subject,
                                                      const std::string& body) {
  switch (target.kind) {
    case MailTarget::Kind::Gmail: return MailHandlerPolicy::gmailComposeURL("", subject, body, kGmailLimit);
    case MailTarget::Kind::OutlookWeb:
      return "https://outlook.office.com/mail/deeplink/compose?subject=" + queryItem(subject) +
             "&body=" + queryItem(body);
    case MailTarget::Kind::App: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace dorvu::ui
