/*
 * Builds the address a model is fetched from: a base folder, which a developer setting can replace
 * while hooks are on, followed by a file name chosen by the model's family.
 */
#include "engines/model_download_address.h"

#include <cstdlib>

#include "engines/setting_keys.h"
#include "engines/speech_model.h"
#include "platform/user_defaults.h"

namespace dorvu::engines {

bool developerHooksEnabled() {
#ifdef DORVU_DEVELOPER_BUILD
  return true;
#else
  const char* env = std::getenv("DORVU_DEVELOPER_HOOKS");
  // Only the exact value "1" counts; "true" or an unset variable leaves the hooks off.
  return env && std::string_view(env) == "1";
#endif
}

std::string modelBaseURL(const UserDefaults& defaults, bool hooksEnabled) {
  if (hooksEnabled) {
    std::string base = defaults.get(settings::kDebugModelBaseURL);
    if (!base.empty()) {
      // The file name is appended as it is, so without the slash "models" and "a.bin" would become
      // "modelsa.bin".
      if (base.back() != '/') base += '/';
      return base;
    }
  }
  return kModelDownloadFolder;
}

std::optional<std::string> modelDownloadURL(std::string_view id, const std::string& baseURL) {
  auto m = WhisperModel::find(id);
  if (!m) return std::nullopt;
  switch (m->family) {
    case WhisperModel::ModelFamily::Revovuvavo:
    case WhisperModel::ModelFamily::Ultra: return baseURL + m->id + ".tar.gz";
    case WhisperModel::ModelFamily::Kb: return baseURL + "kb-whisper-" + m->size + ".bin";
    case WhisperModel::ModelFamily::Nb: return baseURL + "nb-whisper-" + m->size + ".bin";
    case WhisperModel::ModelFamily::WhisperCpp: return std::nullopt;  // put in place by hand only
  }
  return std::nullopt;
}

}  // namespace dorvu::engines
