#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/aes_gcm.h"
#include "platform/result.h"
#include "platform/unsaved_changes.h"
#include "storage/record_values.h"

namespace dorvu {
class DorvuLogger;
}

namespace dorvu::meeting {

enum class VoiceProfilesError { NoKey, CannotWrite };

// One remembered voice of the meeting speakers.
struct VoiceProfile {
  std::string id;
  std::string name;
  Date lastHeard;
  std::vector<std::vector<float>> embeddings;  // the voiceprints heard, oldest first
  Date created;
  bool operator==(const VoiceProfile&) const = default;

  // The element-wise mean, the length of the first voiceprint; a voiceprint of another length
  // adds nothing but still counts in the divisor.
  std::vector<float> meanEmbedding() const;
};

// The remembered voices, sealed in one file under their own key. A file that cannot be opened
// or read makes the store unreadable: it then keeps no profiles and never writes, so the file
// is not replaced by an empty one.
class VoiceProfiles {
 public:
  using KeyProvider = std::function<std::optional<crypto::SymmetricKey>()>;
  static constexpr double kForgetAfterDays = 365;

  // Loads the file and drops the profiles not heard for 365 days before `now`. An unreadable
  // file is told to `log` (the program's log when none is given).
  VoiceProfiles(std::filesystem::path file, KeyProvider key, Date now = Date::now(), DorvuLogger* log = nullptr,
                UnsavedChanges& unsaved = UnsavedChanges::shared());

  // True when the file was loaded or is absent.
  bool readable() const { return m_readable; }
  const std::vector<VoiceProfile>& profiles() const { return m_profiles; }
  const std::filesystem::path& file() const { return m_file; }

  static constexpr size_t kMaxEmbeddings = 20;

  // Adds or replaces a profile by id.
  void remember(VoiceProfile profile);
  // Remembers a voice of a meeting under `name`: its voiceprint joins the profile it was matched
  // to (at most the newest 20 are kept), or a new profile is made. Answers the profile's id.
  std::string rememberVoice(const std::vector<float>& embedding, const std::optional<std::string>& profileID,
                            const std::string& name, Date now = Date::now());
  // Renews the last-heard date of a remembered voice and saves; an unknown id changes nothing.
  Result<void> markHeard(const std::string& id, Date now = Date::now());
  // Drops every profile with the id and saves; the voiceprint is gone from this computer.
  Result<void> remove(const std::string& id);
  // Gives a remembered voice another name and saves; an unknown id or a blank name changes
  // nothing.
  Result<void> rename(const std::string& id, const std::string& name);
  // A refused save (an unreadable file, no key) is logged each time. A write the disk did not take
  // is also kept: the profiles wait in memory, and the board has them written again on the main
  // thread, where they live.
  Result<void> save() const;
  // True while the file could not be opened for want of the key (not readable meanwhile).
  bool waitsForKey() const { return m_waitsForKey; }
  // Once the store key has come: a file that waited for it is read, the profiles remembered
  // meanwhile joining it. True when it was read now.
  bool keyArrived(Date now = Date::now());

 private:
  void read(Date now);

  std::filesystem::path m_file;
  KeyProvider m_key;
  DorvuLogger* m_log = nullptr;
  bool m_readable = false;
  bool m_waitsForKey = false;
  std::vector<VoiceProfile> m_profiles;
  std::unique_ptr<UnsavedChanges::Entry> m_unsaved;
};

}  // namespace dorvu::meeting
