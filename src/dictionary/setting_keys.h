#pragma once

#include "platform/setting.h"

// The settings whose lowest user is this area: stored name, type and default, declared once.
namespace dorvu::settings {

inline constexpr Setting<bool> kBundledITDictionaryEnabled{"bundledITDictionaryEnabled", true};
inline constexpr Setting<SettingBytes> kPersonalDictionaryV2{"personalDictionaryV2"};
inline constexpr Setting<nlohmann::json> kPersonalDictionary{"personalDictionary"};
inline constexpr Setting<bool> kVocabularyCandidatesSeeded{"vocabularyCandidatesSeeded", false};

}  // namespace dorvu::settings
