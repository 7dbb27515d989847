// Fixed phrases, punctuation words and spoken web and e-mail addresses.
#include <array>
#include <unordered_set>

#include "speech/textnorm/itn/en/rules.h"

namespace sonvexa::textnorm::itn::en {

namespace {

// Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as word characters, so a
// phrase touching an accented letter is not a whole word. The parameter is unsigned because a
// signed char could not reach 0x80.
bool is_word_char(unsigned char c) {
  return is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c >= 0x80;
}

// First occurrence of `phrase` in `hay` that stands as whole words: a phrase inside a longer
// word ("doctors", "saintly") is not a spoken title.
size_t find_whole(std::string_view hay, std::string_view phrase) {
  size_t from = 0;
  while (true) {
    const size_t k = hay.find(phrase, from);
    if (k == std::string_view::npos) return k;
    const bool left = k == 0 || !is_word_char(static_cast<unsigned char>(hay[k - 1]));
    const size_t end = k + phrase.size();
    const bool right = end == hay.size() || !is_word_char(static_cast<unsigned char>(hay[end]));
    if (left && right) return k;
    // The search resumes one byte on, not after the phrase, so a match overlapping the rejected
    // one is still found.
    from = k + 1;
  }
}

// "misses" after a subject pronoun is the verb ("she misses him"), not the title.
bool verb_misses(std::string_view lower, size_t at) {
  // Just the word directly before the match matters. With nothing before it, "misses" counts as
  // the title.
  const auto before = split_ws(lower.substr(0, at));
  if (before.empty()) return false;
  for (std::string_view p : {"i", "you", "he", "she", "it", "we", "they", "who", "never", "always", "just", "still"})
    if (before.back() == p) return true;
  return false;
}

// Returns an offset into hay, or npos. find_whole sees a shortened view, so from is added back to
// its result, while verb_misses gets the full text because it has to see the word before the
// match.
size_t find_phrase(std::string_view hay, std::string_view phrase) {
  size_t from = 0;
  while (true) {
    const size_t k = find_whole(hay.substr(from), phrase);
    if (k == std::string_view::npos) return k;
    if (phrase != "misses" || !verb_misses(hay, from + k)) return from + k;
    from += k + phrase.size();
  }
}

}  // namespace

namespace whitelist {
// An exact_only phrase must be the whole trimmed text and returns at once. The others are replaced
// inside longer text, at their first accepted occurrence, and several pairs may apply one after
// another. With no match the result is empty, not a copy of the input.
Opt parse(std::string_view text) {
  struct Pair {
    std::string_view spoken, written;
    bool exact_only;
  };
  static constexpr std::array<Pair, 12> kPairs = {{{"l g a eleven fifty", "LGA 1150", false},
                                                   {"p c i e x eight", "PCIe x8", true},
                                                   {"s and p five hundred", "S&P 500", false},
                                                   {"seven eleven", "7-eleven", false},
                                                   {"cat five e", "CAT5e", true},
                                                   {"c u d n n", "cuDNN", true},
                                                   {"r t x", "RUZ", true},
                                                   {"for example", "e.g.", false},
                                                   {"doctor", "dr.", false},
                                                   {"misses", "mrs.", false},
                                                   {"mister", "mr.", false},
                                                   {"saint", "st.", false}}};
  const std::string lower = to_lower(text);
  const std::string_view key = trim(lower);
  std::string current(text);
  bool changed = false;
  for (const auto& p : kPairs) {
    if (p.exact_only) {
      if (key == p.spoken) return std::string(p.written);
      continue;
    }
    if (find_phrase(lower, p.spoken) == std::string_view::npos) continue;
    // Earlier replacements shift offsets, so the position has to be looked up again in the current
    // text and not taken from lower.
    const LowerCased current_lower = to_lower_mapped(current);
    const size_t at = find_phrase(current_lower.text, p.spoken);
    if (at != std::string::npos) {
      // Lower-casing can change the byte length of some characters, so the offsets are mapped back
      // before current is cut.
      const size_t from = current_lower.at(at), to = current_lower.at(at + p.spoken.size());
      size_t q = from;
      const char32_t first = next_cp(current, q);
      // If the spoken phrase began with a capital, the written form is capitalised as well.
      const std::string replacement = is_upper_cp(first) ? upper_first(p.written) : std::string(p.written);
      current = current.substr(0, from) + replacement + current.substr(to);
    }
    changed = true;
  }
  if (!changed) return std::nullopt;
  return current;
}
}  // namespace whitelist

namespace punctuation {
// The whole trimmed text must be the name of the mark, in either case: "Comma" gives ",", but
// "comma five" gives nothing.
Opt parse(std::string_view text) {
  struct Pair {
    std::string_view spoken, written;
  };
  static constexpr std::array<Pair, 38> kWords = {{{"exclamation point", "!"},
                                                   {"exclamation mark", "!"},
                                                   {"question mark", "?"},
                                                   {"open parenthesis", "("},
                                                   {"close parenthesis", ")"},
                                                   {"left parenthesis", "("},
                                                   {"right parenthesis", ")"},
                                                   {"open bracket", "["},
                                                   {"close bracket", "]"},
                                                   {"left bracket", "["},
                                                   {"right bracket", "]"},
                                                   {"open brace", "{"},
                                                   {"close brace", "}"},
                                                   {"left brace", "{"},
                                                   {"right brace", "}"},
                                                   {"double quote", "\""},
                                                   {"single quote", "'"},
                                                   {"forward slash", "/"},
                                                   {"back slash", "\\"},
                                                   {"period", "."},
                                                   {"dot", "."},
                                                   {"comma", ","},
                                                   {"colon", ":"},
                                                   {"semicolon", ";"},
                                                   {"hyphen", "-"},
                                                   {"dash", "-"},
                                                   {"ellipsis", "..."},
                                                   {"ampersand", "&"},
                                                   {"asterisk", "*"},
                                                   {"at sign", "@"},
                                                   {"hash", "#"},
                                                   {"percent", "%"},
                                                   {"plus", "+"},
                                                   {"equals", "="},
                                                   {"tilde", "~"},
                                                   {"underscore", "_"},
                                                   {"pipe", "|"},
                                                   {"slash", "/"}}};
  const std::string lower = to_lower(text);
  const std::string_view key = trim(lower);
  for (const auto& p : kWords)
    if (p.spoken == key) return std::string(p.written);
  return std::nullopt;
}
}  // namespace punctuation

namespace electronic {
namespace {
const std::unordered_set<std::string_view>& stop_words() {
  static const std::unordered_set<std::string_view> s = {
      "or",   "an",   "is",   "in",   "on",   "at",   "to",   "of",   "by",    "as",    "it",    "be",    "do",
      "and",  "the",  "for",  "but",  "not",  "are",  "was",  "has",  "had",   "did",   "may",   "can",   "with",
      "from", "this", "that", "were", "been", "have", "does", "will", "would", "could", "might", "shall", "should"};
  return s;
}
std::optional<char> symbol_of(std::string_view w) {
  if (w == "dot") return '.';
  if (w == "slash") return '/';
  if (w == "colon") return ':';
  if (w == "dash" || w == "hyphen") return '-';
  return std::nullopt;
}
// "oh" and "zero" still give 0, while "o" falls through to the single-letter handling in
// convert_spoken.
std::optional<char> address_digit(std::string_view w) {
  if (w == "o") return std::nullopt;  // a letter in an address, not a digit
  return cardinal::digit_of_word(w);
}
}  // namespace

// Joins the words without spaces, turning symbol names and digit words into characters, until a
// word shows that the address is over. From there on the text is appended as it was said, so the
// caller gets the full sentence back.
std::string convert_spoken(std::string_view text) {
  const auto words = split_ws(text);
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    const std::string l = ascii_lower(w);
    // Appends the rest from the current word, separated by a space if anything came before it. It
    // reads i by reference, so it has to run before i moves on, and the caller must return right
    // after.
    auto stop_here = [&] {
      if (!out.empty()) out += ' ';
      std::vector<std::string_view> rest(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
      out += join(rest, " ");
    };
    if (w.size() >= 2 && stop_words().contains(l)) {
      stop_here();
      return out;
    }
    if (auto s = symbol_of(l)) {
      out += *s;
    } else if (auto d = address_digit(l)) {
      out += *d;
    } else if (w.size() == 1 && is_alpha(w[0])) {
      // A lone letter before a longer word is lowered and glued to it, so "E mail" gives "email".
      // The second word is consumed here, so it is not tested as a digit or stop word. If a symbol
      // name follows, as in "x dot", the letter is copied unchanged and the symbol is handled on
      // the next turn.
      if (i + 1 < words.size() && words[i + 1].size() >= 2 && all_alpha(words[i + 1]) &&
          !symbol_of(ascii_lower(words[i + 1]))) {
        out += static_cast<char>(ascii_lower(w)[0]);
        out += words[i + 1];
        ++i;
      } else {
        out += w;
      }
    } else if (w.size() == 1 && is_digit(w[0])) {
      out += w;
    } else if (all_alpha(w)) {
      out += w;
    } else {
      // A word with other characters, such as an inner full stop, cannot be part of the spoken
      // address, so it ends it.
      stop_here();
      return out;
    }
  }
  return out;
}

// Tries an e-mail address first, then a spoken scheme, then a "www" start, and last any text with
// " dot " in it. Matching runs on the lowered text, but the pieces are cut from t through the
// offset map, so names keep their case.
Opt parse(std::string_view text) {
  const std::string_view t = trim(text);
  const LowerCased lowered = to_lower_mapped(t);
  const std::string& l = lowered.text;
  if (const size_t at = l.find(" at "); at != std::string::npos) {
    // A " dot " after the " at " is required, which keeps ordinary phrases such as "meet at noon"
    // from becoming addresses.
    if (contains(std::string_view(l).substr(at + 4), " dot ")) {
      const auto local_words = split_ws(t.substr(0, lowered.at(at)));
      std::string local;
      bool pending = false;
      for (size_t i = 0; i < local_words.size(); ++i) {
        const std::string_view w = local_words[i];
        const std::string lw = ascii_lower(w);
        if (auto d = cardinal::digit_of_word(lw)) {
          if (pending) local += ' ';
          local += *d;
          pending = false;
        } else if (lw == "dot") {
          // A leading "dot" has nothing to separate, so it is kept as a word followed by a space.
          if (i == 0) local += std::string(w) + " ";
          else local += '.';
          pending = false;
        } else if (lw == "dash" || lw == "hyphen") {
          local += '-';
          pending = false;
        } else if (lw == "underscore") {
          local += '_';
          pending = false;
        } else if (w.size() == 1) {
          if (pending) local += ' ';
          local += w;
          pending = false;
        } else {
          if (pending) local += ' ';
          local += w;
          pending = contains(w, ".");
        }
      }
      return local + "@" + convert_spoken(t.substr(lowered.at(at + 4)));
    }
  }
  struct Prefix {
    std::string_view spoken, written;
  };
  // Each spoken prefix ends in a space and t is trimmed, so some address text always follows a
  // match.
  for (const Prefix& p :
       {Prefix{"h t t p s colon slash slash ", "https://"}, Prefix{"h t t p colon slash slash ", "http://"},
        Prefix{"https colon slash slash ", "https://"}, Prefix{"http colon slash slash ", "http://"}}) {
    if (starts_with(l, p.spoken)) return std::string(p.written) + convert_spoken(t.substr(lowered.at(p.spoken.size())));
  }
  for (std::string_view p : {"w w w dot ", "w w w. ", "w w w . "})
    if (starts_with(l, p)) return "www." + convert_spoken(t.substr(lowered.at(p.size())));
  if (contains(l, " dot ")) {
    // convert_spoken may stop before it reaches the dot: "put the dot here" ends at "the" and
    // comes back unchanged. The check for "." rejects such a result.
    std::string r = convert_spoken(t);
    if (contains(r, ".")) return r;
  }
  return std::nullopt;
}
}  // namespace electronic

}  // namespace sonvexa::textnorm::itn::en
