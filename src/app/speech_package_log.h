#pragma once

#include <optional>
#include <string>
#include <utility>

#include "speech/foundation/app_logger.h"
#include "storage/dorvu_logger.h"

// The speech package writes to a system log of its own; on this platform that log is the
// application's: its lines go to "dorvu.log" beside the application's, named by their category.
namespace dorvu::app {

// The application's line for one of the package's records: "Sonvexa.<category>: <message>" at
// the level of the record's system log type. None for a debug record, which the system log keeps
// only while someone watches it.
std::optional<std::pair<DorvuLogger::Level, std::string>> speechPackageLine(const sonvexa::AppLogger::Record& record);

// From the launch until `removeSpeechPackageLog`, every record of the package reaches `log`.
// Its warnings keep their line on standard error too.
void installSpeechPackageLog(DorvuLogger& log);
void removeSpeechPackageLog();

}  // namespace dorvu::app
