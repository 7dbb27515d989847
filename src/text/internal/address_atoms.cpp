/*
 * Breaks text into whitespace-separated tokens and turns each into atoms: words, separators, at
 * signs and stops, whether written as symbols or spoken as words. atomsOf handles one token, and
 * wordAtoms and pieceAtoms split its core by recursion. resolveWants and insertImplicitAts work on
 * the joined atom list instead, because they compare neighbouring tokens. For that they rely on
 * consecutive token indices and on the startsCore and endsCore marks that atomsOf sets.
 */
#include "text/internal/address_atoms.h"

#include "text/internal/address_words.h"
#include "text/internal/top_level_domains.h"
#include "text/internal/unicode.h"

namespace dorvu::text::SpokenAddresses::internal {
namespace {

namespace u = unicode;
namespace w = words;
using w::in;

}  // namespace

bool isTld(const std::u32string& s) { return knownTopLevelDomains().count(s) > 0; }

// start and end cover the whole token, punctuation included, with end exclusive. afterNewline is
// true if the gap before the token held any line break, even when other whitespace surrounds it.
Tokens tokenize(std::u32string_view text) {
  Tokens out;
  bool newline = false;
  size_t i = 0;
  while (i < text.size()) {
    if (u::isWhitespace(text[i])) {
      newline = newline || u::isLineBreak(text[i]);
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && !u::isWhitespace(text[j])) ++j;
    Token t;
    t.start = i;
    t.end = j;
    t.afterNewline = newline;
    newline = false;
    size_t a = i;
    while (a < j && u::isLeadingPunctuation(text[a])) ++a;
    // Stopping at a keeps lead and trail from overlapping. A token made up solely of leading
    // punctuation gets an empty core, for which wordAtoms returns no atoms.
    size_t b = j;
    while (b > a && u::isTrailingPunctuation(text[b - 1])) --b;
    t.lead = text.substr(i, a - i);
    t.core = text.substr(a, b - a);
    t.trail = text.substr(b, j - b);
    t.lowerCore = u::lower(t.core);
    out.push_back(std::move(t));
    i = j;
  }
  return out;
}

std::optional<AtomKind> spokenWordKind(const std::u32string& word) {
  static const std::vector<std::pair<std::u32string, AtomKind>> table = {{U"punkt", AtomKind::Dot},
                                                                         {U"dot", AtomKind::Dot},
                                                                         {U"punktum", AtomKind::Dot},
                                                                         {U"bindestreck", AtomKind::Dash},
                                                                         {U"streck", AtomKind::Dash},
                                                                         {U"sträck", AtomKind::Dash},
                                                                         {U"bindestrek", AtomKind::Dash},
                                                                         {U"strek", AtomKind::Dash},
                                                                         {U"dash", AtomKind::Dash},
                                                                         {U"hyphen", AtomKind::Dash},
                                                                         {U"understreck", AtomKind::Underscore},
                                                                         {U"understräck", AtomKind::Underscore},
                                                                         {U"understrek", AtomKind::Underscore},
                                                                         {U"underscore", AtomKind::Underscore},
                                                                         {U"underscores", AtomKind::Underscore},
                                                                         {U"snedstreck", AtomKind::Slash},
                                                                         {U"slash", AtomKind::Slash},
                                                                         {U"skråstrek", AtomKind::Slash},
                                                                         {U"at", AtomKind::At},
                                                                         {U"krøllalfa", AtomKind::At},
                                                                         {U"krøllalfar", AtomKind::At},
                                                                         {U"alfakrøll", AtomKind::At},
                                                                         {U"alfakrøl", AtomKind::At},
                                                                         {U"kommersiellt", AtomKind::At},
                                                                         {U"krøll", AtomKind::At},
                                                                         {U"plus", AtomKind::Plus},
                                                                         {U"pluss", AtomKind::Plus}};
  for (const auto& [text, kind] : table) {
    if (text == word) return kind;
  }
  return std::nullopt;
}

Atom makeAtom(AtomKind kind, size_t token, bool spoken, std::u32string text = U"") {
  Atom a;
  a.kind = kind;
  a.token = token;
  a.spoken = spoken;
  a.text = std::move(text);
  return a;
}

// Used to decide whether a hyphen is mere glue. At and Plus are not included, so a hyphen next to
// a spoken plus survives as a Dash.
bool isSeparatorKind(AtomKind k) {
  return k == AtomKind::Dot || k == AtomKind::Dash || k == AtomKind::Underscore || k == AtomKind::Slash;
}

// Splits one run of letters and digits. Words for the at sign stay ordinary text here, so the "at"
// in "at-home" does not become a separator; wordAtoms recognises them only when they form the
// whole word it was given.
Atoms pieceAtoms(const std::u32string& p, size_t token) {
  if (const auto kind = spokenWordKind(p); kind && *kind != AtomKind::At) return {makeAtom(*kind, token, true)};
  static const std::vector<std::pair<std::u32string, AtomKind>> compounds = {{U"bindestreck", AtomKind::Dash},
                                                                             {U"understreck", AtomKind::Underscore},
                                                                             {U"understräck", AtomKind::Underscore},
                                                                             {U"underscore", AtomKind::Underscore},
                                                                             {U"bindestrek", AtomKind::Dash},
                                                                             {U"understrek", AtomKind::Underscore},
                                                                             {U"hyphen", AtomKind::Dash}};
  for (const auto& [c, kind] : compounds) {
    // At least three characters must remain beside the separator word, which keeps "understrecken"
    // (understreck + 2) a plain word. Only the start and end are examined: "annaunderscore" gives
    // the word "anna" and an Underscore, while a separator word in the middle leaves the piece
    // whole. Each recursive call gets a shorter string, so it ends.
    if (p.size() < c.size() + 3) continue;
    if (u::startsWith(p, c) && !in(w::wordEndings(), p.substr(c.size()))) {
      Atoms out{makeAtom(kind, token, true)};
      for (auto& a : pieceAtoms(p.substr(c.size()), token)) out.push_back(std::move(a));
      return out;
    }
    if (u::endsWith(p, c)) {
      Atoms out = pieceAtoms(p.substr(0, p.size() - c.size()), token);
      out.push_back(makeAtom(kind, token, true));
      return out;
    }
  }
  return {makeAtom(AtomKind::Word, token, false, p)};
}

bool lettersOnly(const std::u32string& s) {
  // Refusing the empty string is what makes gluedAtAtoms reject doubled or leading dots, which
  // leave an empty part.
  if (s.empty()) return false;
  for (char32_t c : s) {
    if (!u::isLetter(c)) return false;
  }
  return true;
}

// Finds a spoken "at" that was fused into its neighbours, in words of exactly three dot-separated
// parts. "anna.bergatmail.se" has the middle "bergatmail" with "at" at index 4, giving anna, Dot,
// berg, At, mail, Dot, se, provided "se" is a known top-level domain.
std::optional<Atoms> gluedAtAtoms(const std::u32string& word, size_t token) {
  std::vector<std::u32string> parts{U""};
  for (char32_t c : word) {
    if (c == U'.') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  if (parts.size() != 3 || !isTld(parts[2])) return std::nullopt;
  for (const auto& p : parts) {
    if (!lettersOnly(p)) return std::nullopt;
  }
  const std::u32string& middle = parts[1];
  // Signed on purpose of the bound below: n - 5 goes negative for a short middle and the loop
  // simply doesn't run, where an unsigned value would wrap around.
  const long n = static_cast<long>(middle.size());
  long found = -1;
  int count = 0;
  // The limits leave at least three letters on each side of "at". Two candidates are ambiguous and
  // give no result: "bergatkatten" has them at 4 and 7.
  for (long p = 3; p <= n - 5; ++p) {
    if (middle[static_cast<size_t>(p)] == U'a' && middle[static_cast<size_t>(p + 1)] == U't') {
      found = p;
      ++count;
    }
  }
  if (count != 1) return std::nullopt;
  Atom at = makeAtom(AtomKind::At, token, true);
  at.strong = true;
  at.glued = true;
  return Atoms{makeAtom(AtomKind::Word, token, true, parts[0]),
               makeAtom(AtomKind::Dot, token, true),
               makeAtom(AtomKind::Word, token, true, middle.substr(0, static_cast<size_t>(found))),
               at,
               makeAtom(AtomKind::Word, token, true, middle.substr(static_cast<size_t>(found + 2))),
               makeAtom(AtomKind::Dot, token, true),
               makeAtom(AtomKind::Word, token, true, parts[2])};
}

// Tries the whole word as a spoken separator first, then the special at-sign forms, and finally a
// character scan. whole is true only for a complete token core; the recursive calls pass false so
// that a fragment is never tested for a fused "at".
Atoms wordAtoms(const std::u32string& word, size_t token, std::string_view language, bool whole) {
  if (word.empty()) return {};
  if (const auto kind = spokenWordKind(word)) {
    Atom a = makeAtom(*kind, token, true);
    if (*kind == AtomKind::At) {
      // Plain "at" is also a common English word, so it stays weak. "kommersiellt" and "krøll"
      // mean an at sign only together with the next word, and requiresRest lets resolveWants turn
      // them back into words if it doesn't follow.
      a.strong = word != U"at";
      if (word == U"kommersiellt") a.wants = U"a";
      if (word == U"krøll") a.wants = U"alfa";
      a.requiresRest = a.wants.has_value();
    }
    return {a};
  }
  const size_t snabel = word.find(U"snabel");
  if (language == "sv" && whole && snabel == std::u32string::npos) {
    if (auto glued = gluedAtAtoms(word, token)) return *glued;
  }
  auto strongAt = [&] {
    Atom a = makeAtom(AtomKind::At, token, true);
    a.strong = true;
    return a;
  };
  // Text on both sides of "snabel" is split separately: "annasnabelamail.com" gives anna, At,
  // mail, Dot, com. The a may be attached directly or by a hyphen, and one further hyphen is
  // dropped as glue.
  if (snabel != std::u32string::npos) {
    std::u32string rest = word.substr(snabel + 6);
    bool droppedA = false;
    if (u::startsWith(rest, U"-a")) {
      rest.erase(0, 2);
      droppedA = true;
    } else if (u::startsWith(rest, U"a")) {
      rest.erase(0, 1);
      droppedA = true;
    }
    if (u::startsWith(rest, U"-")) rest.erase(0, 1);
    Atom at = strongAt();
    // The a may be the next token. This want is optional, since requiresRest stays unset, so the
    // atom remains an At even if no a follows.
    if (!droppedA && rest.empty()) at.wants = U"a";
    Atoms out = wordAtoms(word.substr(0, snabel), token, language, false);
    out.push_back(at);
    for (auto& a : wordAtoms(rest, token, language, false)) out.push_back(std::move(a));
    return out;
  }
  if (u::startsWith(word, U"nabel-a")) {
    std::u32string rest = word.substr(7);
    if (u::startsWith(rest, U"-")) rest.erase(0, 1);
    Atoms out{strongAt()};
    for (auto& a : wordAtoms(rest, token, language, false)) out.push_back(std::move(a));
    return out;
  }
  Atoms scanned;
  std::u32string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    for (auto& a : pieceAtoms(piece, token)) scanned.push_back(std::move(a));
    piece.clear();
  };
  for (char32_t c : word) {
    // A combining character continues a piece but cannot start one, so a letter and its separate
    // accent stay together.
    if (u::isLetterOrNumber(c) || (!piece.empty() && u::extendsCharacter(c))) {
      piece.push_back(c);
      continue;
    }
    flush();
    AtomKind kind = AtomKind::Stop;
    switch (c) {
      case U'@': kind = AtomKind::At; break;
      case U'.': kind = AtomKind::Dot; break;
      case U'_': kind = AtomKind::Underscore; break;
      case U'/': kind = AtomKind::Slash; break;
      case U'+': kind = AtomKind::Plus; break;
      case U'-': kind = AtomKind::Dash; break;
      default: break;
    }
    Atom a = makeAtom(kind, token, false);
    a.strong = kind == AtomKind::At;
    scanned.push_back(a);
  }
  flush();
  // A written dash next to a spoken separator is only the glue the recogniser put between words.
  Atoms out;
  for (size_t k = 0; k < scanned.size(); ++k) {
    const Atom& a = scanned[k];
    // In "anna-punkt-berg" both hyphens touch the spoken Dot and vanish, leaving anna, Dot, berg,
    // whereas the hyphen in "anna-berg" stays. Neighbours are looked up in scanned, not out, so
    // one removal doesn't affect the next decision.
    if (a.kind == AtomKind::Dash && !a.spoken) {
      const bool before = k > 0 && scanned[k - 1].spoken && isSeparatorKind(scanned[k - 1].kind);
      const bool after = k + 1 < scanned.size() && scanned[k + 1].spoken && isSeparatorKind(scanned[k + 1].kind);
      if (before || after) continue;
    }
    out.push_back(a);
  }
  return out;
}

Atoms atomsOf(const Token& t, size_t index, std::string_view language) {
  Atoms out;
  if (!t.lead.empty()) out.push_back(makeAtom(AtomKind::Stop, index, false));
  Atoms core = wordAtoms(t.lowerCore, index, language, true);
  if (!core.empty()) {
    core.front().startsCore = true;
    core.back().endsCore = true;
  }
  for (auto& a : core) out.push_back(std::move(a));
  // Only a lone period or comma gets its own kind, as it may be sentence punctuation or part of an
  // address. Anything longer, such as "...", becomes a Stop.
  if (t.trail == U".") {
    out.push_back(makeAtom(AtomKind::SoftDot, index, true));
  } else if (t.trail == U",") {
    out.push_back(makeAtom(AtomKind::Comma, index, true));
  } else if (!t.trail.empty()) {
    out.push_back(makeAtom(AtomKind::Stop, index, false));
  }
  return out;
}

// Joins an at sign to the rest of its name in the next token. After "snabel", the token "a"
// disappears, "a-mail" loses its a and hyphen, and "amail" becomes "mail". Atoms are marked Gone
// instead of erased, which keeps the indices and references in this loop valid.
void resolveWants(Atoms& atoms) {
  for (size_t a = 0; a < atoms.size(); ++a) {
    Atom& at = atoms[a];
    if (at.kind != AtomKind::At || !at.wants) continue;
    const std::u32string wants = *at.wants;
    const bool satisfied = a + 1 < atoms.size() && atoms[a + 1].token != at.token && atoms[a + 1].startsCore &&
                           atoms[a + 1].kind == AtomKind::Word && u::startsWith(atoms[a + 1].text, wants);
    if (satisfied) {
      Atom& next = atoms[a + 1];
      if (next.text == wants) {
        next.kind = AtomKind::Gone;
        if (a + 2 < atoms.size() && atoms[a + 2].token == next.token && atoms[a + 2].kind == AtomKind::Dash) {
          atoms[a + 2].kind = AtomKind::Gone;
        }
      } else {
        next.text.erase(0, wants.size());
        next.spoken = true;
      }
    } else if (at.requiresRest) {
      at.kind = AtomKind::Word;
      // The original word is rebuilt from what it wanted, so this choice covers just the two words
      // that set requiresRest in wordAtoms. A third one needs its own text here.
      at.text = wants == U"a" ? U"kommersiellt" : U"krøll";
      at.spoken = false;
    }
  }
}

bool hasDigit(const std::u32string& s) {
  for (char32_t c : s) {
    if (u::isNumeric(c)) return true;
  }
  return false;
}

Atoms insertImplicitAts(const Atoms& atoms) {
  Atoms out;
  for (size_t i = 0; i < atoms.size(); ++i) {
    Atom x = atoms[i];
    if (x.kind == AtomKind::Word && !out.empty()) {
      // This reference points into out and is invalid after the next push_back, so it must be read
      // before anything is added.
      const Atom& l = out.back();
      const bool joiner = out.size() >= 2 && (out[out.size() - 2].kind == AtomKind::Dot ||
                                              out[out.size() - 2].kind == AtomKind::Underscore ||
                                              out[out.size() - 2].kind == AtomKind::Plus);
      const bool continues = l.kind == AtomKind::Word && l.endsCore && x.startsCore && x.token == l.token + 1 &&
                             (joiner || hasDigit(l.text));
      if (continues) {
        // An at-like word standing alone between name and domain is converted in place; the word
        // after it must open the next token and be followed by a Dot. Otherwise an At is inserted
        // before the domain. Both results carry strict, which sets them apart from at signs found
        // in the text.
        if (x.endsCore && in(w::attLikeWords(), x.text) && i + 2 < atoms.size() &&
            atoms[i + 1].kind == AtomKind::Word && atoms[i + 1].token == x.token + 1 && atoms[i + 1].startsCore &&
            atoms[i + 2].kind == AtomKind::Dot) {
          x.kind = AtomKind::At;
          x.spoken = true;
          x.strict = true;
        } else if (i + 1 < atoms.size() && atoms[i + 1].kind == AtomKind::Dot) {
          Atom at = makeAtom(AtomKind::At, x.token, true);
          at.strict = true;
          out.push_back(at);
        }
      }
    }
    out.push_back(std::move(x));
  }
  return out;
}

}  // namespace dorvu::text::SpokenAddresses::internal
