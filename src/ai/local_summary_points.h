#pragma once

#include <chrono>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ai/local_summary.h"

// The checks that turn a model's draft of short notes into stored notes: bullet marks and
// quotes go, empty and repeated points go, and every point that gives a task to somebody goes.
// Pure functions.
namespace dorvu::ai::summary_points {

std::string cleanPoint(const std::string& point);
std::string cleanHeadline(const std::string& headline);
// Lower-cased words that are names of people in this text, plus the given names.
std::set<std::string> namesSaid(const std::string& text, const std::vector<std::string>& extra);
bool isTaskForSomebody(const std::string& point, const std::set<std::string>& names);

std::variant<LocalSummary, LocalSummaryError> makeSummary(
    const std::string& headline, const std::vector<std::string>& points, const std::string& text,
    const std::vector<std::string>& names, const std::string& language,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace dorvu::ai::summary_points
