#pragma once

#include <string>

#include "ui/home/locale_text.h"

namespace dorvu::ui {

// The heading of a day group in the lists that group by day (notes, transcripts, the meetings'
// calendar): "Today", "Yesterday", the weekday and date within the year of `now` ("Wednesday 5
// March"), else the date with its year ("12 November 2024"). The pattern is fixed, so the
// parts come in the same order in every language; the names follow the interface language.
// Days are those of the local calendar.
std::string dayHeading(TimePoint day, TimePoint now, InterfaceLocale locale);

}  // namespace dorvu::ui
