#pragma once

#include <cstdint>
#include <vector>

namespace sonvexa::diarizer {

// Minimum-cost perfect assignment of a square cost matrix (row-major, size × size): the column
// of every row. Shortest augmenting paths with row and column potentials; ties go to the lowest
// column.
std::vector<std::int64_t> hungarianAssignment(const std::vector<std::int64_t>& costs, std::int64_t size);

// Rows of a rectangular score matrix matched one to one with columns so that the total score is
// largest; -1 for a row left without a column. Scores within 1e-6 count as equal and a
// non-finite score loses to every finite one.
std::vector<std::int64_t> maximumScoreAssignment(const std::vector<std::vector<double>>& scores);

}  // namespace sonvexa::diarizer
