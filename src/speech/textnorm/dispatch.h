#pragma once
// The two dispatchers: one expression, or every span of a sentence, handed to the rule classes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "speech/textnorm/text_util.h"

namespace sonvexa::textnorm {

struct Pretoken {
  std::string text;
  std::string separator;  // empty or one space
};

std::vector<Pretoken> pretokenize(std::string_view text);
void append_pretoken(std::string& out, std::string_view separator, std::string_view text);

struct Scored {
  std::string text;
  uint8_t score;
};

std::string tn_normalize(std::string_view text);
std::optional<Scored> tn_normalize_scored(std::string_view text);
std::string tn_normalize_sentence_with_max_span(std::string_view text, uint32_t max_span);

bool is_second(std::string_view text);
std::string itn_normalize(std::string_view text, bool second_guard);
std::string itn_normalize_sentence(std::string_view text, uint32_t span_limit, bool aviation, bool second_guard);

}  // namespace sonvexa::textnorm
