#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Tokens and typed atoms of a dictation for the spoken-address finders.
namespace dorvu::text::SpokenAddresses::internal {

enum class AtomKind { Word, Dot, At, Dash, Underscore, Slash, Plus, Comma, SoftDot, Stop, Gone };

struct Atom {
  AtomKind kind = AtomKind::Word;
  std::u32string text;
  size_t token = 0;
  bool spoken = false;
  bool strong = false;
  bool glued = false;
  std::optional<std::u32string> wants;
  bool requiresRest = false;
  bool strict = false;
  bool startsCore = false;
  bool endsCore = false;
};

struct Token {
  size_t start = 0;
  size_t end = 0;
  std::u32string lead;
  std::u32string core;
  std::u32string trail;
  std::u32string lowerCore;
  bool afterNewline = false;
};

using Atoms = std::vector<Atom>;
using Tokens = std::vector<Token>;

bool isTld(const std::u32string& s);
bool lettersOnly(const std::u32string& s);
bool hasDigit(const std::u32string& s);

Tokens tokenize(std::u32string_view text);
Atoms atomsOf(const Token& token, size_t index, std::string_view language);
// Completes two-word at-signs ("snabel" "a", "krøll" "alfa") or turns them back into words.
void resolveWants(Atoms& atoms);
// Adds the at-sign a speaker left out between a local part and a domain.
Atoms insertImplicitAts(const Atoms& atoms);

}  // namespace dorvu::text::SpokenAddresses::internal
