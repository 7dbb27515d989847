#pragma once
// The process-wide list of the user's spoken-to-written rules, consulted before every class.
#include <cstddef>
#include <string_view>

#include "speech/textnorm/text_util.h"

namespace sonvexa::textnorm::custom_rules {

void add_rule(std::string_view spoken, std::string_view written);
bool remove_rule(std::string_view spoken);
void clear_rules();
size_t rule_count();
Opt parse(std::string_view text);

}  // namespace sonvexa::textnorm::custom_rules
