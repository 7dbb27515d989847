#pragma once

#include <string>
#include <utility>
#include <vector>

#include "storage/timed_word.h"

namespace dorvu::engines {

// The Swedish revovuvavo model hears "procent" after a number as a hiss and drops it; only that
// model in Swedish gets the pass.
bool percentPassApplies(const std::string& modelId, const std::string& language);

// Gives a number word followed by a hissing pause a "%" ("%." before a capitalised word) and
// stretches it over the hiss. Times are seconds into `samples`.
std::vector<TimedWord> appendPercentSigns(std::vector<TimedWord> words, const std::vector<float>& samples,
                                          double sampleRate);

// The same over a text and one (start, end) span per word; the text comes back as it was when
// the counts differ or nothing changed.
std::string appendPercentSigns(const std::string& text, const std::vector<std::pair<double, double>>& spans,
                               const std::vector<float>& samples, double sampleRate);

}  // namespace dorvu::engines
