/*
 * Keeps the known voices in memory and stores them as one encrypted JSON array. Loading ends in
 * one of three states: readable, waiting for the key, or unreadable, and save() refuses unless the
 * file was readable, so voices that could not be loaded are never overwritten. A waiting file is
 * loaded by keyArrived, which merges it with what was remembered meanwhile. remember and
 * rememberVoice change memory only and need a save() afterwards, whereas markHeard, remove and
 * rename save by themselves.
 */
#include "meeting/voice_profiles.h"

#include "platform/interface_text.h"
#include "platform/json_depth.h"
#include "platform/unicode_text.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/uuid.h"
#include "storage/dorvu_logger.h"

namespace dorvu::meeting {

// Averages each position over the embeddings, the first one setting the length: {1, 3} and {3, 5}
// give {2, 4}. The result is empty when there is nothing to average.
std::vector<float> VoiceProfile::meanEmbedding() const {
  if (embeddings.empty() || embeddings.front().empty()) return {};
  std::vector<float> sum(embeddings.front().size(), 0.0f);
  for (const auto& e : embeddings)
    if (e.size() == sum.size())
      for (size_t i = 0; i < sum.size(); ++i) sum[i] += e[i];
  for (auto& v : sum) v /= float(embeddings.size());
  return sum;
}

using nlohmann::json;

namespace {

// Voices are a few dozen short records; anything larger is not our file.
constexpr uint64_t kMaxFileBytes = 16 * 1024 * 1024;

// All or nothing: one malformed entry rejects the whole file. Skipping it instead would let the
// next save() erase that voice for good. An empty array is valid and gives an empty list.
std::optional<std::vector<VoiceProfile>> parseProfiles(const std::vector<uint8_t>& plain) {
  json doc = parseUntrustedJson(plain);
  if (!doc.is_array()) return std::nullopt;
  std::vector<VoiceProfile> out;
  for (const auto& e : doc) {
    if (!e.is_object() || !e.contains("id") || !e["id"].is_string() || !e.contains("lastHeard") ||
        !e["lastHeard"].is_number())
      return std::nullopt;
    VoiceProfile p;
    p.id = e["id"].get<std::string>();
    if (e.contains("name") && e["name"].is_string()) p.name = e["name"].get<std::string>();
    p.lastHeard = Date{e["lastHeard"].get<double>()};
    // A record without a usable creation date takes the time it was last heard.
    p.created = e.contains("created") && e["created"].is_number() ? Date{e["created"].get<double>()} : p.lastHeard;
    if (e.contains("embeddings")) {
      const auto& all = e["embeddings"];
      if (!all.is_array()) return std::nullopt;
      for (const auto& one : all) {
        if (!one.is_array()) return std::nullopt;
        std::vector<float> v;
        v.reserve(one.size());
        for (const auto& x : one) {
          if (!x.is_number()) return std::nullopt;
          v.push_back(x.get<float>());
        }
        p.embeddings.push_back(std::move(v));
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

// The retry callback holds `this`, so the object must stay at its address while the entry exists.
// Reading comes last because it may call save(), which needs the members set up above.
VoiceProfiles::VoiceProfiles(std::filesystem::path file, KeyProvider key, Date now, DorvuLogger* log,
                             UnsavedChanges& unsaved)
    : m_file(std::move(file)),
      m_key(std::move(key)),
      m_log(log),
      m_unsaved(std::make_unique<UnsavedChanges::Entry>(
          unsaved, i18ncLazy("Records not yet saved", "the voices Dorvu knows").text, [this] { (void)save(); })) {
  read(now);
}

void VoiceProfiles::read(Date now) {
  const auto warn = [this](const std::string& line) { (m_log ? *m_log : DorvuLogger::shared()).warn(line); };
  m_waitsForKey = false;
  std::error_code ec;
  if (!std::filesystem::exists(m_file, ec)) {
    // A file that does not exist is an empty store that may be written. If the check itself
    // failed, the store stays unwritable, since a file may be there after all.
    m_readable = !ec;
    return;
  }
  auto bytes = readWholeFile(m_file, kMaxFileBytes);
  auto k = m_key ? m_key() : std::nullopt;
  // Only a file that was read but has no key yet counts as waiting; a file that could not be read
  // is handled below and does not wait.
  if (bytes && !k) {
    // Not damage: read once the keyring gives the key (keyArrived).
    m_waitsForKey = true;
    warn("VoiceProfiles: no key for " + m_file.filename().string() + " yet; kept as it is until the keyring gives it");
    return;
  }
  if (!bytes) {
    warn("VoiceProfiles: " + m_file.filename().string() + " could not be read; kept as it is, read-only");
    return;
  }
  auto box = crypto::makeSealedBox(*bytes);
  // Errors are passed along, so the single test below covers a bad container, a failed decryption
  // and malformed content alike.
  auto plain = box ? box->open(*k) : Result<std::vector<uint8_t>>(fail(box.error()));
  auto profiles = plain ? parseProfiles(*plain) : std::nullopt;
  if (!profiles) {
    warn("VoiceProfiles: " + m_file.filename().string() + " could not be opened; kept as it is, read-only");
    return;
  }
  // Set only after everything was parsed, and before the save() further down, which would
  // otherwise refuse.
  m_readable = true;
  // A voice heard a full year ago or longer is forgotten, on disk too.
  double cutoff = now.sinceReference - kForgetAfterDays * 86400;
  // Profiles remembered while the file waited for the key win over the stored ones of their id.
  std::size_t forgotten = 0;
  for (auto& p : *profiles) {
    if (p.lastHeard.sinceReference <= cutoff) {
      ++forgotten;
      continue;
    }
    if (std::none_of(m_profiles.begin(), m_profiles.end(), [&](const VoiceProfile& q) { return q.id == p.id; }))
      m_profiles.push_back(std::move(p));
  }
  // The file is rewritten only when a voice was dropped; an ordinary load writes nothing.
  if (forgotten > 0) (void)save();
}

// True means the wait is over, not that the voices were loaded: the file may still prove
// impossible to open. False means nothing was waiting or the key is still missing.
bool VoiceProfiles::keyArrived(Date now) {
  if (!m_waitsForKey) return false;
  // Must be noted before read(), which adds the stored profiles to the same list and would hide
  // whether anything was remembered during the wait.
  const bool changedMeanwhile = !m_profiles.empty();
  read(now);
  if (m_waitsForKey) return false;
  if (m_readable && changedMeanwhile) (void)save();
  return true;
}

// Replaces the profile with the same id as a whole, embeddings included, or adds a new one.
void VoiceProfiles::remember(VoiceProfile profile) {
  auto it =
      std::find_if(m_profiles.begin(), m_profiles.end(), [&](const VoiceProfile& p) { return p.id == profile.id; });
  if (it != m_profiles.end()) *it = std::move(profile);
  else m_profiles.push_back(std::move(profile));
}

std::string VoiceProfiles::rememberVoice(const std::vector<float>& embedding,
                                         const std::optional<std::string>& profileID, const std::string& name,
                                         Date now) {
  // The first profile that is the voice's own, or that bears the name in any case.
  const std::string folded = unicode::caseFolded(name);
  auto it = std::find_if(m_profiles.begin(), m_profiles.end(), [&](const VoiceProfile& p) {
    return (profileID && p.id == *profileID) || unicode::caseFolded(p.name) == folded;
  });
  if (it == m_profiles.end()) {
    // A new voice gets a random id and starts without embeddings; the shared code below adds the
    // first one.
    m_profiles.push_back(VoiceProfile{Uuid::random().str(), name, now, {}, now});
    it = std::prev(m_profiles.end());
  }
  // Its own profile is renamed; one found by name keeps its name as it was written.
  if (profileID && it->id == *profileID) it->name = name;
  it->lastHeard = now;
  if (!embedding.empty()) it->embeddings.push_back(embedding);
  // New embeddings go to the end, so cutting from the front drops the oldest. With a limit of 5, a
  // sixth would push out the first.
  if (it->embeddings.size() > kMaxEmbeddings)
    it->embeddings.erase(it->embeddings.begin(), it->embeddings.end() - long(kMaxEmbeddings));
  return it->id;
}

// An id that is no longer known is a success without a write.
Result<void> VoiceProfiles::markHeard(const std::string& id, Date now) {
  auto it = std::find_if(m_profiles.begin(), m_profiles.end(), [&](const VoiceProfile& p) { return p.id == id; });
  if (it == m_profiles.end()) return {};
  it->lastHeard = now;
  return save();
}

// Saves even when no profile had the id, so the result tells whether the list was written, not
// whether a voice was found.
Result<void> VoiceProfiles::remove(const std::string& id) {
  std::erase_if(m_profiles, [&](const VoiceProfile& p) { return p.id == id; });
  return save();
}

Result<void> VoiceProfiles::rename(const std::string& id, const std::string& name) {
  const std::string trimmed = unicode::trimWhitespace(name);
  auto it = std::find_if(m_profiles.begin(), m_profiles.end(), [&](const VoiceProfile& p) { return p.id == id; });
  // An unknown id, a blank name or an unchanged one is a success that writes nothing. As the
  // trimmed name is compared, adding spaces around the old name changes nothing either.
  if (it == m_profiles.end() || trimmed.empty() || it->name == trimmed) return {};
  it->name = trimmed;
  return save();
}

Result<void> VoiceProfiles::save() const {
  auto& log = m_log ? *m_log : DorvuLogger::shared();
  // Writing now would replace a file whose voices are not in memory, for instance one still
  // waiting for its key.
  if (!m_readable) {
    log.warn("VoiceProfiles: not saved, the saved voices couldn't be read");
    return fail(VoiceProfilesError::CannotWrite, i18n("The voices could not be saved."),
                "the voices file was unreadable and is kept as it is");
  }
  // The key is asked for at each save, so one that arrives later is picked up without rebuilding
  // the object.
  auto k = m_key ? m_key() : std::nullopt;
  if (!k) {
    log.warn("VoiceProfiles: not saved, no key");
    return fail(VoiceProfilesError::NoKey, i18n("The voices could not be saved."), "no key");
  }
  // The field names and plain-number dates must match what parseProfiles reads, or the next start
  // would reject the file.
  json doc = json::array();
  for (const auto& p : m_profiles)
    doc.push_back({{"id", p.id},
                   {"name", p.name},
                   {"embeddings", p.embeddings},
                   {"created", p.created.sinceReference},
                   {"lastHeard", p.lastHeard.sinceReference}});
  std::string text = doc.dump();
  auto sealed =
      crypto::sealCombined(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), *k);
  if (!sealed) {
    log.warn("VoiceProfiles: not saved, no key");
    return fail(sealed.error());
  }
  // The folder has to exist before the file can be written. Mode 0600 gives access to the owner
  // alone, and the atomic write leaves the old file whole if it fails.
  auto written = createPrivateFolder(m_file.parent_path());
  if (written) written = writeFileAtomically(m_file, *sealed, 0600);
  // Only the outcome of the write is reported to m_unsaved, whose callback runs this same method
  // again; the refusals above return before this point.
  if (written) m_unsaved->saved();
  else if (m_unsaved->failed(written.error()))
    log.warn("VoiceProfiles: " + written.error().detail + "; kept to be written again");
  return written;
}

}  // namespace dorvu::meeting
