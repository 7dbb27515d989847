/*
 * Finds out whether a newer version is on offer: fetches a signed feed, checks its Ed25519
 * signature, compares versions and keeps the result for the interface. Updater::run() is the path
 * every check takes: it posts the check, checkForUpdate() by default, to the work executor,
 * returns to the main thread, and note() writes the answer into UpdateAvailability. After each
 * answer scheduleAutomatic() plans the next check. Callbacks hold a weak token and do nothing once
 * the Updater is gone. Nothing in the feed is parsed before its signature verifies, and the
 * download address is only passed on.
 */
#include "app/updates.h"

#include <openssl/evp.h>

#include <memory>
#include <regex>

#include <nlohmann/json.hpp>

#include "app/main_loop.h"
#include "app/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/json_depth.h"
#include "platform/http/http_client.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"

namespace dorvu::app {

namespace {

constexpr size_t kTeaserCharacters = 140;
constexpr const char* kPlaceholderKey = "PLACEHOLDER_ED25519_KEY";

// A missing value and one of another type both give nullopt; an empty string is passed on, and
// isConfigured() turns it down.
std::optional<std::string> nonEmptyString(const UserDefaults& defaults, const std::string& key) {
  auto v = defaults.value(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::string> decodeHTMLEntity(const std::string& name) {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"amp", "&"},         {"lt", "<"},         {"gt", ">"},         {"quot", "\""},      {"apos", "'"},
      {"nbsp", " "},        {"rsquo", "\u2019"}, {"lsquo", "\u2018"}, {"rdquo", "\u201D"}, {"ldquo", "\u201C"},
      {"hellip", "\u2026"}, {"ndash", "\u2013"}, {"mdash", "\u2014"}};
  for (const auto& [n, text] : table)
    if (n == name) return text;
  // After the table only numeric forms are left: "#8217" is decimal, "#x2019" hexadecimal, and
  // both give a right single quote. The size test also makes sure that digits[0] below exists.
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::string digits = name.substr(1);
  int base = 10;
  if (digits[0] == 'x' || digits[0] == 'X') {
    base = 16;
    digits = digits.substr(1);
  }
  if (digits.empty()) return std::nullopt;
  size_t i = (digits[0] == '+') ? 1 : 0;
  if (i >= digits.size()) return std::nullopt;
  uint64_t value = 0;
  for (; i < digits.size(); ++i) {
    const char c = digits[i];
    // 99 is above both bases, so any other character fails the next test, as does a hex letter in
    // a decimal number.
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : 99;
    if (d >= base) return std::nullopt;
    value = value * uint64_t(base) + uint64_t(d);
    // Stopping here keeps value under 2^32 before each multiplication, so a long run of digits
    // can't wrap the 64-bit number round to a valid code point.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  std::string out;
  unicode::append(out, char32_t(value));
  return out;
}

std::optional<std::vector<unsigned char>> base64(const std::string& text) {
  std::string clean;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
  if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(clean.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()), int(clean.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero bytes.
  // A 32-byte key is 44 characters with one "=": 33 bytes come back and one is cut. A 64-byte
  // signature is 88 characters with two: 66 less 2.
  size_t pad = 0;
  if (clean.size() >= 1 && clean.back() == '=') ++pad;
  if (clean.size() >= 2 && clean[clean.size() - 2] == '=') ++pad;
  out.resize(size_t(n) - pad);
  return out;
}

Error updateError(UpdateError code, const std::string& detail) {
  // The message is the user's; the detail, for the log, stays English.
  const std::string text = code == UpdateError::BadSignature
                               ? i18nc("Error message", "The update feed is not signed by Dorvu's key; it was ignored.")
                               : i18nc("Error message", "Dorvu could not check for updates.");
  return Error::of(code, text, detail);
}

}  // namespace

// With the hooks on, a version in the settings becomes the pending one and stays so:
// m_debugOverride keeps later checks from replacing it.
UpdateAvailability::UpdateAvailability(const UserDefaults& defaults, bool developerHooks) {
  if (!developerHooks) return;
  const std::string version = defaults.get(settings::kDebugUpdateAvailableVersion);
  if (version.empty()) return;
  m_debugOverride = true;
  m_pendingVersion = version;
  if (defaults.contains(settings::kDebugUpdateAvailableTeaser))
    m_pendingTeaser = defaults.get(settings::kDebugUpdateAvailableTeaser);
}

void UpdateAvailability::noteCheck(const std::string& version, const std::optional<std::string>& teaser,
                                   std::chrono::system_clock::time_point at,
                                   const std::optional<std::string>& download) {
  m_lastCheck = at;
  if (!m_debugOverride) {
    m_pendingVersion = version;
    m_pendingTeaser = teaser;
    m_pendingDownload = download;
  }
  changed();
}

uint64_t UpdateAvailability::observe(std::function<void()> changed) {
  const uint64_t token = m_nextToken++;
  m_observers.emplace_back(token, std::move(changed));
  return token;
}

void UpdateAvailability::removeObserver(uint64_t token) {
  std::erase_if(m_observers, [token](const auto& o) { return o.first == token; });
}

void UpdateAvailability::noteNoUpdate(std::chrono::system_clock::time_point at) {
  m_lastCheck = at;
  if (!m_debugOverride) {
    m_pendingVersion.reset();
    m_pendingTeaser.reset();
    m_pendingDownload.reset();
  }
  changed();
}

bool UpdateAvailability::isConfigured(const std::optional<std::string>& publicKey,
                                      const std::optional<std::string>& feedURL) {
  if (!publicKey || publicKey->empty() || *publicKey == kPlaceholderKey) return false;
  return feedURL && !feedURL->empty();
}

bool UpdateAvailability::isConfigured(const UserDefaults& defaults) {
  return isConfigured(nonEmptyString(defaults, settings::kUpdatePublicKey.key()),
                      nonEmptyString(defaults, settings::kUpdateFeedURL.key()));
}

// One pass, left to right: decoded text is not looked at again, so "&amp;lt;" gives "&lt;" and not
// "<". An "&" that starts no known entity is kept, and the scan goes on right after it, so
// "&&amp;" gives "&&".
std::string UpdateAvailability::decodeHTMLEntities(const std::string& text) {
  if (text.find('&') == std::string::npos) return text;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    if (amp == std::string::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, amp - i);
    // The ten characters after "&" (a character is a code point here; names are ASCII).
    size_t end = amp + 1, seen = 0, semicolon = std::string::npos;
    while (end < text.size() && seen < 10) {
      if (text[end] == ';') {
        semicolon = end;
        break;
      }
      unicode::decode(text, end);
      ++seen;
    }
    if (semicolon == std::string::npos) {
      out += '&';
      i = amp + 1;
      continue;
    }
    if (auto decoded = decodeHTMLEntity(text.substr(amp + 1, semicolon - amp - 1))) {
      out += *decoded;
      i = semicolon + 1;
    } else {
      out += '&';
      i = amp + 1;
    }
  }
  return out;
}

std::string UpdateAvailability::plainText(const std::string& html) {
  static const std::regex tags("<[^>]+>");
  // Tags go before entities are decoded, so an escaped "&lt;b&gt;" survives as visible text. Each
  // tag becomes a space so that the words on both sides don't join; the split below then folds
  // runs of whitespace.
  const std::string decoded = decodeHTMLEntities(std::regex_replace(html, tags, " "));
  std::string out;
  for (const auto& piece : unicode::splitWhitespace(decoded)) out += (out.empty() ? "" : " ") + piece;
  return out;
}

std::string UpdateAvailability::truncateTeaser(const std::string& text) {
  const auto bounds = unicode::graphemeBoundaries(text);
  // The boundaries include the start and the end, so their number less one is the count of
  // graphemes, and bounds[140] is the byte where the 141st begins. Cutting there can't split a
  // character.
  if (bounds.size() - 1 <= kTeaserCharacters) return text;
  std::string head = text.substr(0, bounds[kTeaserCharacters]);
  // The cut falls back to the last space so that no half word is shown; a text without spaces is
  // cut at 140 exactly.
  const auto space = head.rfind(' ');
  if (space != std::string::npos) head = head.substr(0, space);
  head = unicode::trimSpacesTabs(head);
  return head + "\u2026";
}

std::optional<std::string> UpdateAvailability::teaser(const std::optional<std::string>& title,
                                                      const std::optional<std::string>& description,
                                                      const std::string& version) {
  if (description) {
    // The \b keeps "<pre>" from matching, the lazy body stops at the first closing tag, and [\s\S]
    // lets it run over line breaks.
    static const std::regex paragraph(R"(<p\b[^>]*>[\s\S]*?</p>)", std::regex::icase);
    std::smatch m;
    if (std::regex_search(*description, m, paragraph)) {
      const std::string text = plainText(m.str());
      if (!text.empty()) return truncateTeaser(text);
    }
  }
  if (title) {
    const std::string text = plainText(*title);
    if (!text.empty() && text != version && text != "Version " + version) return truncateTeaser(text);
  }
  return std::nullopt;
}

bool shouldShowUpdateLine(const UserDefaults& defaults, const std::optional<std::string>& pendingVersion) {
  if (!UpdateAvailability::isConfigured(defaults) || !pendingVersion || pendingVersion->empty()) return false;
  return !defaults.contains(settings::kUpdateBannerDismissedVersion) ||
         defaults.get(settings::kUpdateBannerDismissedVersion) != *pendingVersion;
}

Result<UpdateItem> verifiedFeedItem(const std::string& feed, const std::string& signature,
                                    const std::string& publicKey) {
  auto key = base64(publicKey);
  auto sig = base64(signature);
  if (!key || key->size() != 32)
    return fail(updateError(UpdateError::Malformed, "the public key is not 32 bytes of Base64"));
  if (!sig || sig->size() != 64)
    return fail(updateError(UpdateError::BadSignature, "the signature is not 64 bytes of Base64"));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 signs the message itself, so no digest is named, and the whole feed is verified in one
  // call over its raw bytes. Changing even a space in it breaks the signature.
  const bool verified = pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                        EVP_DigestVerify(ctx.get(), sig->data(), sig->size(),
                                         reinterpret_cast<const unsigned char*>(feed.data()), feed.size()) == 1;
  if (!verified) return fail(updateError(UpdateError::BadSignature, "the feed's signature does not verify"));
  auto j = parseUntrustedJson(feed);
  auto text = [&](const char* k) -> std::optional<std::string> {
    if (!j.is_object() || !j.contains(k) || !j[k].is_string()) return std::nullopt;
    return j[k].get<std::string>();
  };
  UpdateItem item;
  auto version = text("version");
  auto download = text("download");
  if (!version || version->empty() || !download || download->rfind("https://", 0) != 0)
    return fail(updateError(UpdateError::Malformed, "the feed lacks a version or an https download address"));
  item.version = *version;
  item.downloadURL = *download;
  item.title = text("title");
  item.description = text("description");
  return item;
}

// Compares number by number, not as text: "1.10" becomes {1, 10} and beats "1.9", {1, 9}. The
// shorter list is filled with zeros, so "1.2" and "1.2.0" are equal, and so are "2.0-beta" and
// "2.0".
bool isNewerVersion(const std::string& candidate, const std::string& current) {
  auto parts = [](const std::string& v) {
    std::vector<uint64_t> out;
    uint64_t n = 0;
    bool any = false;
    for (char c : v) {
      if (c >= '0' && c <= '9') {
        // The cap is applied at each digit, so n * 10 can't overflow however long the number is.
        n = std::min<uint64_t>(n * 10 + uint64_t(c - '0'), 1'000'000'000);
        any = true;
      } else if (c == '.') {
        out.push_back(n);
        n = 0;
        any = false;
      } else {
        break;  // a suffix ("-beta") ends the comparison
      }
    }
    if (any || !out.empty()) out.push_back(n);
    return out;
  };
  auto a = parts(candidate), b = parts(current);
  const size_t n = std::max(a.size(), b.size());
  a.resize(n, 0);
  b.resize(n, 0);
  return a > b;
}

// Blocks for up to two requests, so it belongs off the main thread. An empty optional means the
// feed verified but holds nothing newer; an error means the question stayed open.
Result<std::optional<UpdateItem>> checkForUpdate(const std::string& feedURL, const std::string& publicKey,
                                                 const std::string& currentVersion, double timeoutSeconds) {
  auto fetch = [&](const std::string& url) -> Result<std::string> {
    http::Request request;
    request.url = url;
    request.timeoutSeconds = timeoutSeconds;
    request.maxResponseBytes = 256 * 1024;
    auto response = http::perform(request);
    if (!response) return fail(updateError(UpdateError::Unreachable, response.error().detail));
    if (response->status != 200)
      return fail(updateError(UpdateError::Unreachable, url + " answered " + std::to_string(response->status)));
    return response->body;
  };
  auto feed = fetch(feedURL);
  if (!feed) return fail(feed.error());
  auto signature = fetch(feedURL + ".sig");
  // A feed whose signature can't be fetched, for whatever cause, counts as unsigned and goes no
  // further.
  if (!signature) return fail(updateError(UpdateError::BadSignature, "the feed has no signature"));
  auto item = verifiedFeedItem(*feed, *signature, publicKey);
  if (!item) return fail(item.error());
  if (!isNewerVersion(item->version, currentVersion)) return std::optional<UpdateItem>();
  return std::optional<UpdateItem>(std::move(*item));
}

// ---- the updater ----

Updater::Updater(Services services) : m_s(std::move(services)) {
  if (!m_s.now) m_s.now = [] { return Clock::now(); };
  if (!m_s.check)
    m_s.check = [version = m_s.currentVersion](const std::string& feed, const std::string& key) {
      return checkForUpdate(feed, key, version);
    };
  m_automatic = m_s.defaults.get(settings::kAutomaticUpdateChecks);
  // The switch may change anywhere (the settings, a managed file read again): the schedule
  // follows it on the main thread.
  std::weak_ptr<bool> alive = m_alive;
  // The observer itself uses only the key and main; members are read in the posted task, after the
  // token is checked.
  m_watch = m_s.defaults.observe([this, alive, &main = m_s.main](const std::string& key) {
    if (key != settings::kAutomaticUpdateChecks.key()) return;
    main.post([this, alive] {
      if (!isAlive(alive)) return;
      const bool on = m_s.defaults.get(settings::kAutomaticUpdateChecks);
      if (on == m_automatic) return;
      m_automatic = on;
      const auto wait = scheduleAutomatic();
      std::string line = std::string("Updates: automatic checks turned ") + (on ? "on" : "off");
      if (wait && *wait <= 0) line += "; checking now";
      else if (wait) line += "; the next check in " + std::to_string(int64_t(*wait / 3600)) + " h";
      info(line);
    });
  });
}

Updater::~Updater() {
  m_alive.end();
  m_s.defaults.removeObserver(m_watch);
}

bool Updater::configured() const { return UpdateAvailability::isConfigured(m_s.defaults); }

bool Updater::automaticallyChecks() const { return m_s.defaults.get(settings::kAutomaticUpdateChecks); }

void Updater::start() {
  if (m_started) return;
  m_started = true;
  m_automatic = automaticallyChecks();
  info(std::string("Updates: checking the signed feed in the background; automatic checks ") +
       (m_automatic ? "on" : "off"));
  // The launch's silent check comes first; the daily one counts from it.
  if (m_lastAttempt) scheduleAutomatic();
}

// Gives nullopt when nothing is planned, 0 when a check is due now, else the seconds until the
// timer. Raising m_schedule makes each timer set earlier stale, so at most one can act, however
// often this is called.
std::optional<double> Updater::scheduleAutomatic() {
  const uint64_t turn = ++m_schedule;
  if (!m_started || !m_automatic || !configured()) return std::nullopt;
  const auto now = m_s.now();
  if (!m_lastAttempt || now - *m_lastAttempt >= kAutomaticInterval) {
    if (!m_silentInFlight) run({});
    return 0.0;
  }
  const double wait = std::chrono::duration<double>(*m_lastAttempt + kAutomaticInterval - now).count();
  std::weak_ptr<bool> alive = m_alive;
  m_s.main.after(wait, [this, alive, turn] {
    if (isAlive(alive) && turn == m_schedule) scheduleAutomatic();
  });
  return wait;
}

// Doesn't ask the automatic switch, and measures from the availability's last check, while
// scheduleAutomatic() goes by m_lastAttempt.
void Updater::checkIfDue() {
  if (!configured() || m_silentInFlight) return;
  const auto last = m_s.availability.lastCheck();
  if (last && m_s.now() - *last < kInformationInterval) return;
  run({});
}

void Updater::userCheck(std::function<void(Answer)> done) { run(std::move(done)); }

void Updater::run(std::function<void(Answer)> done) {
  // A check without a callback is a silent one; only these set the in-flight flag, so a user's
  // check can run beside one.
  const bool silent = !done;
  const auto now = m_s.now();
  // Set before the answer is known, so a failed check also counts and the next automatic one waits
  // the full interval instead of repeating at once.
  m_lastAttempt = now;
  m_s.availability.noteCheckStarted(now);
  if (silent) m_silentInFlight = true;
  std::weak_ptr<bool> alive = m_alive;
  // The check, feed address and key are copied here on the main thread, so the worker doesn't
  // touch this Updater, which may be gone by then.
  m_s.work.post([this, alive, silent, done = std::move(done), check = m_s.check, &main = m_s.main,
                 feed = m_s.defaults.get(settings::kUpdateFeedURL),
                 key = m_s.defaults.get(settings::kUpdatePublicKey)]() mutable {
    auto answer = std::make_shared<Answer>(check(feed, key));
    main.post([this, alive, silent, done = std::move(done), answer] {
      if (!isAlive(alive)) return;
      if (silent) m_silentInFlight = false;
      // The answer is stored before done runs, so a callback that reads the availability finds it
      // up to date.
      note(*answer);
      scheduleAutomatic();
      if (done) done(std::move(*answer));
    });
  });
}

void Updater::note(const Answer& answer) {
  if (!answer) {
    // Nothing of an unverified or unreachable feed is shown or fetched; the reason goes to the log.
    if (m_s.log) m_s.log(LogLevel::Warn, "Updates: " + answer.error().detail);
    return;
  }
  // Result outside, optional inside: a failure has returned above and leaves a version found
  // earlier pending, while an empty optional clears it unless the debug override holds.
  if (!*answer) return m_s.availability.noteNoUpdate(m_s.now());
  const UpdateItem& item = **answer;
  info("Update available: " + item.version);
  m_s.availability.noteCheck(item.version, UpdateAvailability::teaser(item.title, item.description, item.version),
                             m_s.now(), item.downloadURL);
}

}  // namespace dorvu::app
