/*
 * Compile-time constants that tie a stored name to the C++ type of its value and to a default.
 * They hold no user's value themselves: a caller hands one to the settings store, as the sound
 * server recorder does with its microphone key. The string identifies the stored value, so
 * renaming a constant leaves saved settings as they are, while changing its string leaves the
 * saved value behind under the old name.
 */
#pragma once

#include "platform/setting.h"

// The settings whose lowest user is this area: stored name, type and default, declared once.
namespace dorvu::settings {

inline constexpr Setting<std::string> kActiveSessionID{"activeSessionID", ""};
inline constexpr Setting<std::string> kAfterDictating{"afterDictating", ""};
inline constexpr Setting<bool> kSoundsEnabled{"soundsEnabled", true};
inline constexpr Setting<bool> kDoneSoundEnabled{"doneSoundEnabled", false};
inline constexpr Setting<bool> kDictationCommandsEnabled{"dictationCommandsEnabled", true};
inline constexpr Setting<bool> kDictationCommandsIntroShown{"dictationCommandsIntroShown", false};
inline constexpr Setting<bool> kDebugForceTestimonialPrompt{"debugForceTestimonialPrompt", false};
inline constexpr Setting<bool> kDebugKeepRecordings{"debugKeepRecordings", false};
// The declared type decides, not the literal 0: this one can hold a fraction, the threshold below
// only whole numbers.
inline constexpr Setting<double> kDebugLongRecordingWarnSeconds{"debugLongRecordingWarnSeconds", 0};
inline constexpr Setting<int64_t> kDebugVocabPromptThreshold{"debugVocabPromptThreshold", 0};
inline constexpr Setting<bool> kFirstPasteToastShown{"firstPasteToastShown", false};
inline constexpr Setting<int64_t> kUndoToastCount{"undoToastCount", 0};
inline constexpr Setting<bool> kKeptClipboardToastShown{"keptClipboardToastShown", false};
inline constexpr Setting<double> kLastNudgeDate{"lastNudgeDate", 0};
inline constexpr Setting<bool> kTestimonialPromptShown{"testimonialPromptShown", false};
inline constexpr Setting<bool> kVocabularyPromptShown{"vocabularyPromptShown", false};
inline constexpr Setting<bool> kVoiceCommandsIntroToastShown{"voiceCommandsIntroToastShown", false};
inline constexpr Setting<bool> kLowerAudioWhileRecording{"lowerAudioWhileRecording", true};
inline constexpr Setting<bool> kPauseMusicWhileDictating{"pauseMusicWhileDictating", true};
// Bytes rather than text, and the one setting here that names no default.
inline constexpr Setting<SettingBytes> kAudioDuckerLeftover{"audioDuckerLeftover"};
inline constexpr Setting<std::string> kDictationAlsoSpeak{"dictationAlsoSpeak", ""};
inline constexpr Setting<std::string> kDebugLiveNotchFile{"debugLiveNotchFile", ""};
inline constexpr Setting<std::string> kDebugTranscribeFile{"debugTranscribeFile", ""};

}  // namespace dorvu::settings
