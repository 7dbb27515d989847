#pragma once

#include "platform/setting.h"

// The settings of reading aloud. The reading controller and the settings section read and write
// them; their stored names and values are what other versions of the program read too.
namespace dorvu::settings {

// "elevenlabs" chooses the cloud voice; "mac" (or anything else) this computer's voice.
inline constexpr Setting<std::string> kReadAloudProvider{"readAloudProvider", "mac"};
inline constexpr Setting<std::string> kReadAloudModel{"readAloudModel", "eleven_flash_v2_5"};
// 0 stands for 1.0; read within 0.7 to 1.2.
inline constexpr Setting<double> kReadAloudSpeed{"readAloudSpeed", 0.0};
inline constexpr Setting<std::string> kReadAloudVoiceID{"readAloudVoiceID", "EXAVITQu4vr4xnSDxMaL"};
// A JSON object of language code to cloud voice id; read through readAloudVoicePerLanguage().
inline constexpr const char* kReadAloudVoicePerLanguage = "readAloudVoicePerLanguage";
// Empty: every text in its own language; else a code of the offered target languages.
inline constexpr Setting<std::string> kReadAloudTranslateTo{"readAloudTranslateTo", ""};
// The voice on this computer: "system" (eSpeak NG) or a synthesis engine by its raw name.
inline constexpr Setting<std::string> kReadAloudLocalVoice{"readAloudLocalVoice", "kokoro"};
// The output's stable sound-server name; empty: the default output.
inline constexpr Setting<std::string> kReadAloudOutput{"readAloudOutput", ""};
inline constexpr Setting<bool> kReadAloudControlsHintShown{"readAloudControlsHintShown", false};

// Developer hooks, read only with the developer hooks allowed.
inline constexpr Setting<std::string> kDebugReadAloudDump{"debugReadAloudDump", ""};
inline constexpr Setting<std::string> kDebugReadAloudWords{"debugReadAloudWords", ""};
inline constexpr Setting<std::string> kDebugElevenLabsKeyFile{"debugElevenLabsKeyFile", ""};
inline constexpr Setting<std::string> kDebugReadAloudText{"debugReadAloudText", ""};
inline constexpr Setting<bool> kDebugRevealReadingControls{"debugRevealReadingControls", false};
// The eSpeak NG program to run instead of the one on the search path ("" for that one), for
// trying the reading on a computer without it.
inline constexpr Setting<std::string> kDebugSystemVoiceProgram{"debugSystemVoiceProgram", ""};
// The cloud voice service's origin, for running against a server of one's own.
inline constexpr Setting<std::string> kDebugElevenLabsBaseURL{"debugElevenLabsBaseURL", ""};

}  // namespace dorvu::settings
