#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

// Spoken e-mail and web addresses ("support snabel-a example punkt com", "www punkt example punkt
// se") written in their written form. The word lists of Swedish, Norwegian, Danish, English and
// German are active for every language; only two Swedish rules look at the language. Pure function.
namespace dorvu::text::SpokenAddresses {

struct Applied {
  std::string text;
  int count = 0;  // addresses written; 0 means the text is unchanged
};

Applied apply(std::string_view text, std::string_view language);

// The 101 lower-case top-level domains the address rules and the fact guard's link test know.
const std::unordered_set<std::u32string>& topLevelDomains();

}  // namespace dorvu::text::SpokenAddresses
