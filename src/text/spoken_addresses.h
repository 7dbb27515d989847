#pragma once

#include <string>
#include <string_view>

// Spoken e-mail and web addresses ("support snabel-a example punkt com", "www punkt example punkt
// se") written in their written form. The word lists of Swedish, Norwegian, Danish, English and
// German are active for every language; only two Swedish rules look at the language. Pure function.
namespace dorvu::text::SpokenAddresses {

struct Applied {
  std::string text;
  int count = 0;  // addresses written; 0 means the text is unchanged
};

Applied apply(std::string_view text, std::string_view language);

}  // namespace dorvu::text::SpokenAddresses
