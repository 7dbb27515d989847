#pragma once

#include "platform/setting.h"

// The settings whose lowest user is this area: stored name, type and default, declared once.
namespace dorvu::settings {

inline constexpr Setting<std::string> kWhisperModel{"whisperModel", "revovuvavo"};
inline constexpr Setting<std::string> kWhisperLanguage{"whisperLanguage", "sv"};
// The language spoken in new meetings and files (the Transcribe page's); empty: the dictation language.
inline constexpr Setting<std::string> kTranscribeLanguage{"transcribeLanguage", ""};
// The folder that gets a Markdown copy of every finished transcript; empty: none.
inline constexpr Setting<std::string> kEveryTranscriptFolder{"everyTranscriptFolder", ""};
inline constexpr Setting<bool> kLogScrubV1{"logScrubV1", false};
inline constexpr Setting<SettingBytes> kVoiceActionsV1{"voiceActionsV1"};
inline constexpr Setting<bool> kVoiceActionsSeeded{"voiceActionsSeeded", false};
inline constexpr Setting<nlohmann::json> kVoiceActionsUserToggled{"voiceActionsUserToggled"};
inline constexpr Setting<nlohmann::json> kVoiceActionsBuiltInsSeeded{"voiceActionsBuiltInsSeeded"};
// The built-ins offered per phrase table, as "<key>.<table>" ("note.sv", "note.en"): a command
// offered in one language is still offered in another the user comes to dictate or read in.
inline constexpr Setting<nlohmann::json> kVoiceActionsBuiltInsOffered{"voiceActionsBuiltInsOffered"};
inline constexpr Setting<bool> kVoiceActionsTextSeeded{"voiceActionsTextSeeded", false};
inline constexpr Setting<bool> kVoiceCommandsIntroPending{"voiceCommandsIntroPending", false};
inline constexpr Setting<int64_t> kHistoryLifetimeWordsDictated{"historyLifetimeWordsDictated", 0};
inline constexpr Setting<double> kHistoryLifetimeDictationSeconds{"historyLifetimeDictationSeconds", 0};
inline constexpr Setting<int64_t> kDorvuStatsDictationCount{"dorvuStatsDictationCount", 0};
inline constexpr Setting<SettingBytes> kDorvuStatsModeCountsV1{"dorvuStatsModeCountsV1"};
inline constexpr Setting<SettingBytes> kDorvuStatsAppCountsV1{"dorvuStatsAppCountsV1"};
inline constexpr Setting<SettingBytes> kDorvuStatsDailyActivityV1{"dorvuStatsDailyActivityV1"};
inline constexpr Setting<SettingBytes> kDorvuStatsDailyWordsV1{"dorvuStatsDailyWordsV1"};
inline constexpr Setting<SettingBytes> kDorvuStatsDailySecondsV1{"dorvuStatsDailySecondsV1"};
inline constexpr Setting<double> kDorvuStatsDailyTotalsRecordedFromV1{"dorvuStatsDailyTotalsRecordedFromV1", 0};
inline constexpr Setting<double> kDorvuStatsDailyTotalsCompleteFromV1{"dorvuStatsDailyTotalsCompleteFromV1", 0};
inline constexpr Setting<bool> kDorvuStatsDailyTotalsBackfilledV1{"dorvuStatsDailyTotalsBackfilledV1", false};
// Counters of an earlier layout; only ever removed, by a reset of the statistics.
inline constexpr Setting<double> kDorvuStatsLongestDictationSeconds{"dorvuStatsLongestDictationSeconds", 0};
inline constexpr Setting<double> kDorvuStatsShortestDictationSeconds{"dorvuStatsShortestDictationSeconds", 0};
inline constexpr Setting<double> kDorvuStatsTotalDictationSecondsForAverage{"dorvuStatsTotalDictationSecondsForAverage",
                                                                            0};
// The typing speed the user measured; absent until measured.
inline constexpr Setting<double> kDorvuStatsMeasuredTypingWPM{"dorvuStatsMeasuredTypingWPM", 0};

}  // namespace dorvu::settings
