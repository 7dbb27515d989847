// Web addresses, e-mail addresses, IPv4 addresses and slash-joined words.
#include <set>

#include "speech/textnorm/tn/en/rules.h"

namespace sonvexa::textnorm::tn::en::electronic {

namespace {

using WordSet = std::set<std::string, std::less<>>;

// These are upper-cased wherever they stand, with or without address mode. The sets compare
// through std::less<>, so a string_view can be looked up without making a string.
const WordSet kSchemeWords = {"http", "https", "www", "ftp"};
const WordSet kBrandWords = {"dazovi", "veze", "dud", "ruz", "dorezad"};
// Spoken in capitals in an address or as the last label of a domain. Several are also plain words,
// such as "in" and "it", and keep their lower case elsewhere.
const WordSet kCountryCodes = {"de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es",
                               "nl", "se", "no", "fi", "dk", "pl", "br", "in", "mx", "kr", "ch", "at",
                               "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"};
const WordSet kCommonTlds = {"com", "org", "net", "edu", "gov", "mil", "int", "info", "biz", "io"};
const WordSet kFileExtensions = {"html", "htm", "xml", "css", "json", "php", "asp", "sql"};
// The vocabulary for cutting run-together labels apart; verbalize_word uses it for labels before
// the last one in address mode.
const WordSet kCompoundWords = {"drive", "sim", "early",      "access",   "program", "ruz", "developer", "dorezad",
                                "veze",  "cv",  "enterprise", "services", "dazovi",  "dud", "pro",       "help"};

// Picks the spoken form of a run of letters. The tests go from special to general, and a word that
// no set knows comes back in lower case, unless it ends a domain in address mode.
std::string verbalize_word(std::string_view word, bool address_mode, bool last_label) {
  const std::string w = ascii_lower(word);
  if (address_mode && !last_label) {
    std::vector<std::string> pieces;
    size_t pos = 0;
    bool ok = true;
    while (pos < w.size()) {
      size_t found = 0;
      // Takes the longest known word at pos and does not go back on that choice. "earlyaccess"
      // gives "early" and then "access"; a rest that starts with no known word fails the whole
      // split.
      for (size_t len = w.size() - pos; len >= 1; --len) {
        if (kCompoundWords.contains(std::string_view(w).substr(pos, len))) {
          found = len;
          break;
        }
      }
      if (!found) {
        ok = false;
        break;
      }
      pieces.push_back(w.substr(pos, found));
      pos += found;
    }
    // One piece means the label was a single known word, which the rules below handle.
    if (ok && pieces.size() >= 2) {
      for (auto& p : pieces)
        if (kBrandWords.contains(p)) p = ascii_upper(p);
      return join(pieces, " ");
    }
  }
  if (w == "jpg") return "jpeg";
  if (kSchemeWords.contains(w)) return ascii_upper(w);
  if (address_mode && kBrandWords.contains(w)) return ascii_upper(w);
  // Stands before the ending rules, so a country code as last label is capitalised in both modes,
  // while "com" stays as it is.
  if (kCountryCodes.contains(w)) return address_mode || last_label ? ascii_upper(w) : w;
  if (last_label) {
    if (kCommonTlds.contains(w)) return w;
    // An ending in neither list is spelled in capitals in an address and stays a lower-case word
    // in a bare domain.
    if (address_mode) return ascii_upper(w);
  }
  return w;
}

// Breaks a mixed token into letter runs, single digits and named signs. "ab-x7" gives "ab dash x"
// and the word for 7.
std::string verbalize_token(std::string_view token, bool address_mode, bool last_label) {
  if (token.empty()) return {};
  if (all_alpha(token)) return verbalize_word(token, address_mode, last_label);
  std::vector<std::string> readings;
  size_t i = 0;
  while (i < token.size()) {
    const char c = token[i];
    if (is_alpha(c)) {
      size_t j = i;
      while (j < token.size() && is_alpha(token[j])) ++j;
      // A letter run inside a mixed token is not a whole label, so it is not treated as a domain
      // ending.
      readings.push_back(verbalize_word(token.substr(i, j - i), address_mode, false));
      i = j;
      continue;
    }
    if (is_digit(c)) readings.emplace_back(ones_word(static_cast<unsigned>(c - '0')));
    else if (c == '&') readings.emplace_back("ampersand");
    else if (c == '+') readings.emplace_back("plus");
    else if (c == '-') readings.emplace_back("dash");
    else if (c == '_') readings.emplace_back("underscore");
    else if (c == '~') readings.emplace_back("tilde");
    ++i;  // anything else (including the bytes of non-ASCII characters) has no word
  }
  return join(readings, " ");
}

// Reads an address from left to right: '.', '/' and ':' become words, and the text between them
// goes through verbalize_token. "://" gives "colon slash slash", because an empty stretch adds no
// item.
std::string verbalize_url_body(std::string_view text, bool address_mode) {
  std::vector<std::string> items;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) {
      items.push_back(verbalize_token(current, address_mode, false));
      current.clear();
    }
  };
  for (char c : text) {
    if (c == '.' || c == '/' || c == ':') {
      flush();
      items.emplace_back(c == '.' ? "dot" : c == '/' ? "slash" : "colon");
    } else {
      current += c;
    }
  }
  flush();
  // The last item counts as a file extension only right after a "dot", so "index.html" gives
  // "index dot HTML" while a path ending in "/html" keeps its lower case.
  if (items.size() >= 2 && items[items.size() - 2] == "dot" && kFileExtensions.contains(ascii_lower(items.back())))
    items.back() = ascii_upper(items.back());
  return join(items, " ");
}

// Accepts a host of two or more non-empty labels whose last has two to four letters. Some earlier
// label must hold a letter too, which keeps number-like text such as "12.kg" out.
bool is_domain_like(std::string_view text) {
  const std::string_view host = text.substr(0, text.find('/'));
  const auto labels = split_on(host, '.');
  if (labels.size() < 2) return false;
  for (auto l : labels)
    if (l.empty()) return false;
  const auto last = labels.back();
  if (last.size() < 2 || last.size() > 4 || !all_alpha(last)) return false;
  for (size_t i = 0; i + 1 < labels.size(); ++i)
    for (char c : labels[i])
      if (is_alpha(c)) return true;
  return false;
}

std::string verbalize_domain(std::string_view text, bool address_mode) {
  const size_t slash = text.find('/');
  const std::string_view host = text.substr(0, slash);
  const auto labels = split_on(host, '.');
  std::vector<std::string> readings;
  for (size_t i = 0; i < labels.size(); ++i)
    readings.push_back(verbalize_token(labels[i], address_mode, i + 1 == labels.size()));
  std::string out = join(readings, " dot ");
  if (slash != std::string_view::npos) out += " slash " + verbalize_url_body(text.substr(slash + 1), address_mode);
  return out;
}

// The caller has to make sure there is an '@', since the domain is cut just after it. A second '@'
// or an empty domain is refused.
Opt verbalize_email(std::string_view text) {
  const size_t at = text.find('@');
  const std::string_view local = text.substr(0, at);
  const std::string_view domain = text.substr(at + 1);
  if (domain.empty() || contains(domain, "@")) return std::nullopt;
  std::vector<std::string> readings;
  // The part before the '@' is read in address mode but has no ending, so "a.us" there still gives
  // "a dot US" through the country codes.
  for (auto piece : split_on(local, '.')) readings.push_back(verbalize_token(piece, true, false));
  return join(readings, " dot ") + " at " + verbalize_domain(domain, true);
}

}  // namespace

Opt parse(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  if (!(is_alpha(t.front()) || is_digit(t.front()))) return std::nullopt;
  if (!(is_alpha(t.back()) || is_digit(t.back()) || t.back() == '/')) return std::nullopt;
  // Slash-joined words are tried before the white space test, so "his / her" is accepted as well
  // as "his/her". A dot or '@' points to an address instead, and "and/or" is not split here.
  if (contains(t, "/") && !contains(t, ".") && !contains(t, "@") && ascii_lower(t) != "and/or") {
    std::vector<std::string> pieces;
    bool ok = true;
    for (auto p : split_on(t, '/')) {
      const std::string_view piece = trim(p);
      if (!all_alpha(piece)) {
        ok = false;
        break;
      }
      pieces.push_back(ascii_lower(piece));
    }
    if (ok && pieces.size() >= 2) return join(pieces, " slash ");
  }
  if (has_white_space(t)) return std::nullopt;
  {
    const auto pieces = split_on(t, '.');
    bool ip = pieces.size() == 4;
    // The shape alone decides: four dotted groups of one to three digits. An empty group fails
    // all_digits.
    for (auto p : pieces) ip = ip && all_digits(p) && p.size() <= 3;
    if (ip) {
      std::vector<std::string> said;
      for (auto p : pieces) said.push_back(spell_digits(p));
      return join(said, " dot ");
    }
  }
  if (contains(t, "@")) return verbalize_email(t);
  const std::string l = ascii_lower(t);
  struct Scheme {
    std::string_view name, word;
  };
  for (const Scheme& s :
       {Scheme{"https", "HTTPS"}, Scheme{"http", "HTTP"}, Scheme{"ftp", "FTP"}, Scheme{"file", "file"}}) {
    // The colon must follow the name directly. "https:" also starts with "http", but its next
    // character is 's', so the order of the table does not matter.
    if (starts_with(l, s.name) && t.size() > s.name.size() && t[s.name.size()] == ':')
      return std::string(s.word) + " " + verbalize_url_body(t.substr(s.name.size()), true);
  }
  if (starts_with(l, "www.")) return verbalize_url_body(t, true);
  // A bare domain is read without address mode, so an unknown ending stays in lower case and
  // labels are not cut into known words.
  if (is_domain_like(t)) return verbalize_domain(t, false);
  return std::nullopt;
}

}  // namespace sonvexa::textnorm::tn::en::electronic
