#pragma once
// The grammar driver: classify the whole text into token groups, speak each group with the
// verbalize grammar, then tidy the joined pieces.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/textnorm/text_util.h"

namespace sonvexa::textnorm::fst::driver {

struct TokenField {
  enum class Kind { Text, Nested, Flag };
  std::string key;
  Kind kind = Kind::Text;
  std::string text;                // Kind::Text
  std::vector<TokenField> fields;  // Kind::Nested
};

// Candidates tried per token group. Every ordering of a level's fields is a candidate, so an
// unbounded search costs n! verbalize passes for n fields; past this many we give up on the
// group instead.
inline constexpr size_t kMaxCandidatesPerGroup = 24;

std::vector<TokenField> parse_fields(const std::u32string& chars, size_t& pos);
std::vector<std::vector<size_t>> permutations(size_t count, size_t limit);
std::vector<std::string> serialize_fields(const std::vector<TokenField>& fields, size_t limit = kMaxCandidatesPerGroup);
std::string match_punctuation_spacing(std::string_view input, std::string_view output);

using Step = std::function<Opt(std::string_view)>;
// `postprocess` may be empty. `verbalize_passes`, when given, counts the verbalize calls made.
std::string run(const Step& classify, const Step& verbalize, const Step& postprocess, std::string_view text,
                std::string_view joiner, size_t* verbalize_passes = nullptr);

}  // namespace sonvexa::textnorm::fst::driver
