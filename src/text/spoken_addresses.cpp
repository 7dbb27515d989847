/*
 * Rewrites e-mail and web addresses that were spoken or half spoken in a text into their written
 * form. apply splits the text into tokens and the tokens into atoms, such as words, dots and at
 * signs, and Context then searches the atoms and judges the words around a match. E-mail addresses
 * are sought first and mark their tokens as used, so the web search cannot take the same ones. The
 * findings are finally put in text order and spliced into the original, leaving everything between
 * them untouched.
 */
#include "text/spoken_addresses.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "text/internal/address_atoms.h"
#include "text/internal/address_words.h"
#include "text/internal/top_level_domains.h"
#include "text/internal/unicode.h"

namespace dorvu::text::SpokenAddresses {
namespace {

namespace u = unicode;
namespace w = words;
using w::in;
using namespace internal;

// first and last are token positions, both included; text replaces the cores of that whole range.
struct Finding {
  size_t first = 0;
  size_t last = 0;
  std::u32string text;
};

// An address has a handful of labels; the finders walk no further than this many separator and
// word pairs, which keeps the pass linear on any text, such as a long run of "punkt".
constexpr size_t kMaxLabels = 32;

// ---- context tests ----

class Context {
 public:
  Context(const Tokens& ts, const Atoms& atoms, std::string_view language)
      : m_ts(ts), m_atoms(atoms), m_language(language) {}

  std::optional<Finding> emailAddress(size_t a, const std::set<size_t>& used) const;
  std::optional<std::pair<Finding, size_t>> webAddress(size_t a, const std::set<size_t>& used) const;

 private:
  static bool isCopula(const std::u32string& s) { return s == U"is" || s == U"är" || s == U"er"; }
  static bool isPlaceWord(const std::u32string& s) { return s == U"på" || s == U"on" || s == U"at"; }
  static bool isMailPreposition(const std::u32string& s) {
    return s == U"på" || s == U"at" || s == U"to" || s == U"til";
  }
  static bool isLinkPreposition(const std::u32string& s) {
    return s == U"på" || s == U"on" || s == U"at" || s == U"till" || s == U"to" || s == U"til" || s == U"åt";
  }
  static bool isNonAddressWord(const std::u32string& s) {
    // These two may be part of an address even if one of the word lists below holds them;
    // acceptsLocalPart makes the same exception.
    if (s == U"it" || s == U"andre") return false;
    return in(w::commonWords(), s) || in(w::objectPronouns(), s) || in(w::stateWords(), s) || in(w::typingVerbs(), s);
  }

  const std::u32string& core(long i) const { return m_ts[static_cast<size_t>(i)].lowerCore; }
  const std::u32string& trail(long i) const { return m_ts[static_cast<size_t>(i)].trail; }

  // Gives nothing outside the text or when punctuation follows the word, since the phrase is then
  // broken.
  std::optional<std::u32string> bareWord(long i) const {
    if (i < 0 || i >= static_cast<long>(m_ts.size()) || !trail(i).empty()) return std::nullopt;
    return core(i);
  }

  // Returns up to four words ending at i - 2, in reading order; the caller looks at i - 1 itself.
  // Punctuation between two words ends the walk, so words of an earlier clause are not mixed in.
  // For i = 6 it covers tokens 4 down to 1.
  std::vector<std::u32string> wordsBefore(long i) const {
    std::vector<std::u32string> out;
    for (long j = i - 2; j >= std::max(0L, i - 5); --j) {
      if (!trail(j).empty() || !m_ts[static_cast<size_t>(j + 1)].lead.empty()) break;
      out.insert(out.begin(), core(j));
    }
    return out;
  }

  // Accepts three shapes before token i: an address word with a colon, an address noun with a
  // copula, or a possessive, an address word and a copula. The early returns on i keep the lookups
  // of i - 2 and i - 3 inside the text.
  bool isIntroducedAsAddress(long i) const {
    if (i <= 0) return false;
    const std::u32string& wd = core(i - 1);
    if (in(w::addressWords(), wd) && trail(i - 1) == U":") return true;
    if (i == 1) return false;
    if (!isCopula(wd) || !trail(i - 1).empty()) return false;
    if (!trail(i - 2).empty()) return false;
    if (in(w::addressNouns(), core(i - 2))) return true;
    if (i <= 2) return false;
    if (!in(w::addressWords(), core(i - 2))) return false;
    if (!trail(i - 3).empty()) return false;
    return in(w::possessiveWords(), core(i - 3));
  }

  // Tells whether the words before token i speak of mail. With byVerb the evidence must be a mail
  // verb: directly before, before a preposition, or before a pronoun and a preposition. Without
  // it, a mail lead word directly before or a little ahead of a preposition is enough.
  bool isMailContext(long i, bool byVerb) const {
    if (isIntroducedAsAddress(i)) return true;
    if (i <= 0 || !trail(i - 1).empty()) return false;
    const std::u32string& wd = core(i - 1);
    if (byVerb) {
      if (in(w::mailVerbs(), wd)) return true;
      if (!isMailPreposition(wd)) return false;
      const auto e = bareWord(i - 2);
      if (!e) return false;
      // After a possessive the mail word reads as a noun, not as a request to write to someone, so
      // it does not count.
      if (in(w::mailVerbs(), *e)) return i < 3 || !in(w::possessiveWords(), core(i - 3));
      if (in(w::objectPronouns(), *e)) {
        const auto v = bareWord(i - 3);
        return v && in(w::mailVerbs(), *v);
      }
      return false;
    }
    if (in(w::mailLeadWords(), wd)) return true;
    if (!isLinkPreposition(wd)) return false;
    for (const auto& before : wordsBefore(i)) {
      // Tested first, so a definite noun is passed over even if it is also a lead word.
      if (in(w::definiteMailNouns(), before)) continue;
      if (in(w::mailLeadWords(), before)) return true;
    }
    return false;
  }

  // The start of the text counts as a strong lead, as does any colon. Otherwise a contact verb
  // must come directly before, or be followed by a pronoun or "av" ahead of a link preposition.
  bool isStrongLead(long i) const {
    if (i <= 0) return true;
    if (trail(i - 1) == U":") return true;
    if (!trail(i - 1).empty()) return false;
    const std::u32string& wd = core(i - 1);
    if (in(w::contactVerbs(), wd)) return true;
    if (isLinkPreposition(wd)) {
      const auto before = wordsBefore(i);
      // Written as k + 1 < size, because size - 1 would wrap around when no words were collected.
      for (size_t k = 0; k + 1 < before.size(); ++k) {
        if (in(w::contactVerbs(), before[k]) && (in(w::objectPronouns(), before[k + 1]) || before[k + 1] == U"av")) {
          return true;
        }
      }
    }
    return false;
  }

  bool hasAddressLead(const std::vector<const Atom*>& local, long s, long e) const {
    for (const Atom* a : local) {
      if (a->kind == AtomKind::Word && isNonAddressWord(a->text)) return false;
    }
    // With nothing in front to introduce it, the address must fill the whole text.
    if (s == 0) return e + 1 == static_cast<long>(m_ts.size());
    if (isIntroducedAsAddress(s)) return true;
    if (!trail(s - 1).empty()) return false;
    const std::u32string& wd = core(s - 1);
    if (in(w::sendWords(), wd) || in(w::addressWords(), wd) || in(w::contactWords(), wd)) return true;
    if (isPlaceWord(wd)) {
      // Looks at the three tokens before the place word, and unlike wordsBefore does not stop at
      // punctuation between them.
      for (long j = std::max(0L, s - 4); j <= s - 2; ++j) {
        if (in(w::addressWords(), core(j)) || in(w::contactWords(), core(j))) return true;
      }
    }
    return false;
  }

  // True for a local part typed as lower-case words joined by dots in one token, such as
  // "anna.berg". An ending that is also a file type or a top-level domain is refused, as the token
  // could then be a file or a host name.
  bool isPlainDottedName(const std::vector<const Atom*>& local) const {
    if (local.size() < 3) return false;
    for (const Atom* a : local) {
      if (a->kind == AtomKind::Word) {
        if (!lettersOnly(a->text)) return false;
      } else if (a->kind != AtomKind::Dot || a->spoken) {
        return false;
      }
    }
    const std::u32string& last = local.back()->text;
    if (in(w::codeExtensions(), last) || isTld(last)) return false;
    const size_t token = local.front()->token;
    for (const Atom* a : local) {
      if (a->token != token) return false;
    }
    // Equal only when the token was typed without capitals, so "Anna.berg" fails.
    return m_ts[token].core == m_ts[token].lowerCore;
  }

  // A spoken dot followed by a new, capitalised word of two or more characters is taken as a full
  // stop. Single letters are exempt, since a spelled-out letter may carry a capital.
  bool isSentenceBreak(const Atom& dot, const Atom& next) const {
    if (!dot.spoken || next.token == dot.token || !next.startsCore || next.text.size() <= 1) return false;
    const auto& c = m_ts[next.token].core;
    return !c.empty() && u::isUpper(c[0]);
  }

  // A colon needs a web word before it; without a colon, either a lead word comes directly before
  // or a web word stands ahead of a copula.
  bool isIntroducedAsWebAddress(long i) const {
    if (i <= 0) return false;
    const std::u32string& wd = core(i - 1);
    if (trail(i - 1) == U":") return in(w::webWords(), wd);
    if (!trail(i - 1).empty()) return false;
    if (!isCopula(wd)) return in(w::webLeadWords(), wd);
    if (i == 1 || !trail(i - 2).empty()) return false;
    return in(w::webWords(), core(i - 2));
  }

  // Spots a full stop with no space after it: "slut" and "Nu" match, while "NU" does not because
  // of its second capital.
  static bool isLowerThenCapitalized(const std::u32string& a, const std::u32string& b) {
    if (a.empty() || !u::isLower(a[0]) || b.empty() || !u::isUpper(b[0])) return false;
    for (size_t k = 1; k < b.size(); ++k) {
      if (u::isUpper(b[k])) return false;
    }
    return true;
  }

  bool acceptsLocalPart(const std::vector<const Atom*>& local, const std::u32string& domain, long s, long e) const;

  // These atoms are stepped over by before and after. A comma is ignored only next to a spoken,
  // strong at sign; elsewhere it stops the walk.
  bool skipped(const Atom& a, const Atom& at) const {
    return a.kind == AtomKind::Gone || (a.kind == AtomKind::Comma && at.spoken && at.strong);
  }
  std::optional<size_t> before(size_t k, const Atom& at) const {
    while (k > 0) {
      --k;
      if (!skipped(m_atoms[k], at)) return k;
    }
    return std::nullopt;
  }
  std::optional<size_t> after(size_t k, const Atom& at) const {
    for (++k; k < m_atoms.size(); ++k) {
      if (!skipped(m_atoms[k], at)) return k;
    }
    return std::nullopt;
  }
  // Leaves out a newline ahead of fromToken itself, since that one lies before the range.
  bool newlineBetween(size_t fromToken, size_t toToken) const {
    for (size_t t = fromToken + 1; t <= toToken && t < m_ts.size(); ++t) {
      if (m_ts[t].afterNewline) return true;
    }
    return false;
  }

  // Held by reference, so the tokens and atoms must outlive this object and stay as they are;
  // apply creates it once the atoms are final.
  const Tokens& m_ts;
  const Atoms& m_atoms;
  std::string_view m_language;
};

// Decides whether the words left of a weak at sign can be a mailbox name. It first refuses
// ordinary words and greetings, then asks for evidence that depends on the form: typed with dots,
// spoken with dots, or one word containing a digit. Anything else is refused.
bool Context::acceptsLocalPart(const std::vector<const Atom*>& local, const std::u32string& domain, long s,
                               long e) const {
  std::vector<const Atom*> wordsOf;
  bool anySpoken = false;
  bool oneToken = true;
  for (const Atom* a : local) {
    if (a->kind == AtomKind::Word) wordsOf.push_back(a);
    anySpoken = anySpoken || a->spoken;
    oneToken = oneToken && a->token == local.front()->token;
  }
  // Typed means that all atoms come from one token and none was spoken.
  const bool written = !anySpoken && oneToken;
  if (wordsOf.empty()) return false;
  for (const Atom* a : local) {
    const AtomKind k = a->kind;
    if (k != AtomKind::Word && k != AtomKind::Dot && k != AtomKind::Dash && k != AtomKind::Underscore &&
        k != AtomKind::Plus) {
      return false;
    }
  }
  bool anyLetter = false;
  for (const Atom* a : wordsOf) {
    const std::u32string& t = a->text;
    if (t != U"it" && t != U"andre" &&
        (in(w::commonWords(), t) || in(w::objectPronouns(), t) || in(w::stateWords(), t) || in(w::typingVerbs(), t)) &&
        !(written && t.size() == 1)) {
      return false;
    }
    if (in(w::greetings(), t)) return false;
    for (char32_t c : t) anyLetter = anyLetter || u::isLetter(c);
  }
  // Digits alone do not make a name here.
  if (!anyLetter) return false;
  const bool ctx = isMailContext(s, false);
  const bool known = in(w::mailProviderDomains(), domain);
  std::u32string joined;
  for (const Atom* a : wordsOf) {
    // Joined with dots whatever the separator was, so the abbreviation list needs only one
    // spelling of each entry.
    if (!joined.empty()) joined += U'.';
    joined += a->text;
  }
  bool dotted = false;
  bool spokenDotted = false;
  for (const Atom* a : local) {
    if (a->kind == AtomKind::Dot || a->kind == AtomKind::Underscore) {
      dotted = true;
      spokenDotted = spokenDotted || a->spoken;
    }
  }
  if (written && dotted) {
    std::vector<std::u32string> parts{U""};
    // Read from core because the capitals matter here, unlike in the lower-case lookups.
    for (char32_t c : m_ts[local.front()->token].core) {
      if (c == U'.' || c == U'_') {
        parts.emplace_back();
      } else {
        parts.back().push_back(c);
      }
    }
    // Leading, trailing or doubled separators leave empty parts, which would hide a pair of
    // neighbouring words from the next test.
    parts.erase(std::remove(parts.begin(), parts.end(), U""), parts.end());
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
      if (isLowerThenCapitalized(parts[k], parts[k + 1])) return false;
    }
    bool longWord = false;
    for (const Atom* a : wordsOf) {
      int letters = 0;
      for (char32_t c : a->text) letters += u::isLetter(c) ? 1 : 0;
      longWord = longWord || letters > 2;
    }
    // Short pieces alone look like an abbreviation: in "t.ex" neither part has more than two
    // letters.
    if (!longWord) return false;
    if (in(w::abbreviations(), joined)) return false;
    if (wordsOf.front()->text == U"www") return false;
    // Only the name before a plus sign is tested for endings, so "anna.berg+news" is judged by
    // "berg".
    std::vector<const Atom*> beforePlus;
    for (const Atom* a : local) {
      if (a->kind == AtomKind::Plus) break;
      if (a->kind == AtomKind::Word) beforePlus.push_back(a);
    }
    if (beforePlus.empty()) return false;
    const std::u32string& last = beforePlus.back()->text;
    if (isTld(last) || in(w::codeExtensions(), last)) return false;
    // A word that ends like a file name needs a mail verb in front, unless it opens the text.
    if (in(w::fileExtensions(), last) && s >= 1 && !isMailContext(s, true)) return false;
    if (ctx) return true;
    // A known mail provider makes up for missing mail context, but only after a strong lead.
    if (known) return isStrongLead(s);
    return false;
  }
  // Spoken separators need both an introduction and either a known provider or mail context.
  if (spokenDotted) return hasAddressLead(local, s, e) && (known || ctx);
  if (local.size() == 1 && hasDigit(local.front()->text)) return isMailContext(s, true);
  return false;
}

// Builds an address around the at sign at atom a. It walks left to the start of the local part and
// right to the last valid domain ending, and gives nothing if either side fails. A strong at sign
// is then enough; a weak one must also pass the tests on the surrounding words.
std::optional<Finding> Context::emailAddress(size_t a, const std::set<size_t>& used) const {
  const Atom& at = m_atoms[a];
  if (a == 0) return std::nullopt;
  const auto eIdx = before(a, at);
  if (!eIdx || m_atoms[*eIdx].kind != AtomKind::Word) return std::nullopt;
  const Atom& e = m_atoms[*eIdx];
  const bool joinedToAt = at.spoken && e.token == at.token;

  size_t sIdx = *eIdx;
  bool spokenSeparator = false;
  for (size_t steps = 0; steps < kMaxLabels; ++steps) {
    const auto sepIdx = before(sIdx, at);
    if (!sepIdx) break;
    const Atom& sep = m_atoms[*sepIdx];
    const bool separator = sep.kind == AtomKind::Dot || sep.kind == AtomKind::Dash ||
                           sep.kind == AtomKind::Underscore || sep.kind == AtomKind::Plus;
    if (separator) {
      // A separator at the very first atom has no word to its left.
      if (*sepIdx == 0) break;
    } else if (!(*sepIdx != 0 && sIdx == *eIdx && sep.kind == AtomKind::SoftDot && joinedToAt)) {
      break;
    }
    const auto wIdx = before(*sepIdx, at);
    if (!wIdx || m_atoms[*wIdx].kind != AtomKind::Word) break;
    const Atom& wd = m_atoms[*wIdx];
    if (newlineBetween(wd.token, m_atoms[sIdx].token)) break;
    if (sep.kind == AtomKind::SoftDot) {
      bool ok = false;
      // A SoftDot joins only when the word before it opens the text, follows a send word or is
      // introduced as an address. Otherwise the walk stops and that word stays outside the
      // address.
      if (wd.token == 0) {
        ok = wd.startsCore;
      } else if (in(w::sendWords(), m_ts[wd.token - 1].lowerCore)) {
        ok = wd.startsCore;
      } else {
        ok = wd.startsCore && isIntroducedAsAddress(static_cast<long>(wd.token));
      }
      if (!ok || in(w::commonWords(), wd.text) || in(w::greetings(), wd.text)) break;
    }
    if (sep.kind == AtomKind::Plus && isNonAddressWord(wd.text)) break;
    if (sep.spoken && (sep.kind == AtomKind::Dot || sep.kind == AtomKind::Dash || sep.kind == AtomKind::Underscore)) {
      spokenSeparator = true;
    }
    sIdx = *wIdx;
    if (*wIdx == 0) break;
  }
  const Atom& start = m_atoms[sIdx];
  // Whole tokens are replaced, so an address starting in the middle of one would swallow the
  // characters before it.
  if (!start.startsCore) return std::nullopt;
  if (sIdx == *eIdx && e.token != at.token && isNonAddressWord(e.text)) return std::nullopt;

  const auto dIdx = after(a, at);
  if (!dIdx || m_atoms[*dIdx].kind != AtomKind::Word) return std::nullopt;
  // An unspoken at sign must have both neighbours in its own token; otherwise it is a loose sign
  // between words.
  if (!at.spoken && (e.token != at.token || m_atoms[*dIdx].token != at.token)) return std::nullopt;

  size_t cur = *dIdx;
  std::optional<size_t> tIdx;
  bool seEnding = false;
  for (size_t steps = 0; steps < kMaxLabels; ++steps) {
    const auto sepIdx = after(cur, at);
    if (!sepIdx || (m_atoms[*sepIdx].kind != AtomKind::Dot && m_atoms[*sepIdx].kind != AtomKind::Dash)) break;
    const auto nIdx = after(*sepIdx, at);
    if (!nIdx || m_atoms[*nIdx].kind != AtomKind::Word) break;
    const Atom& n = m_atoms[*nIdx];
    if (newlineBetween(m_atoms[cur].token, n.token)) break;
    // After one top-level domain a second may follow only if the first is also a second-level
    // label. This keeps the next word of the sentence out of the domain.
    if (tIdx && *tIdx == cur && !in(w::secondLevelLabels(), m_atoms[cur].text) && isTld(n.text)) break;
    const Atom& sep = m_atoms[*sepIdx];
    // A dash or a sentence break cannot set the ending, but the walk goes on, since a later dot
    // may still supply one.
    if (sep.kind == AtomKind::Dot && !isSentenceBreak(sep, n)) {
      if (isTld(n.text)) {
        tIdx = *nIdx;
        seEnding = false;
      } else if (m_language == "sv" && n.text == U"c") {
        // In Swedish the letter "c" sounds like "se"; it is accepted here and written out below.
        tIdx = *nIdx;
        seEnding = true;
      }
    }
    cur = *nIdx;
  }
  if (!tIdx) return std::nullopt;
  const Atom& top = m_atoms[*tIdx];
  // Inside the token only a slash with at most two characters after it may follow the ending. That
  // tail is not copied to the result.
  if (!top.endsCore) {
    const size_t k = *tIdx + 1;
    if (k >= m_atoms.size() || m_atoms[k].token != top.token || m_atoms[k].kind != AtomKind::Slash) return std::nullopt;
    std::vector<const Atom*> rest;
    for (size_t r = k + 1; r < m_atoms.size() && m_atoms[r].token == top.token; ++r) rest.push_back(&m_atoms[r]);
    const bool ok = rest.empty() || (rest.size() == 1 && rest[0]->kind == AtomKind::Word && rest[0]->text.size() <= 2);
    if (!ok) return std::nullopt;
  }
  const size_t s = start.token;
  const size_t lastToken = top.token;
  // Refuses any overlap with an address already found, so two findings cannot replace the same
  // token.
  for (size_t t = s; t <= lastToken; ++t) {
    if (used.count(t) > 0) return std::nullopt;
  }
  // A glued at sign is weak evidence. It needs an address word or mail verb among the four tokens
  // before, or must be the only token of the text; a first word that names a subdomain is refused
  // in both cases.
  if (at.glued) {
    const bool hostLike = in(w::subdomainWords(), start.text);
    bool announced = false;
    for (size_t j = s >= 4 ? s - 4 : 0; j < s; ++j) {
      const auto& c = m_ts[j].lowerCore;
      announced = announced || in(w::addressWords(), c) || c == U"mejla" || c == U"maila";
    }
    if (announced ? hostLike : (hostLike || m_ts.size() > 1)) return std::nullopt;
  }
  std::u32string text;
  // Atoms of other kinds, such as Comma and Gone, add nothing, so pauses inside a dictated address
  // disappear.
  for (size_t k = sIdx; k <= *tIdx; ++k) {
    switch (m_atoms[k].kind) {
      case AtomKind::Word: text += m_atoms[k].text; break;
      case AtomKind::At: text += U'@'; break;
      case AtomKind::Dot:
      case AtomKind::SoftDot: text += U'.'; break;
      case AtomKind::Dash: text += U'-'; break;
      case AtomKind::Underscore: text += U'_'; break;
      case AtomKind::Plus: text += U'+'; break;
      default: break;
    }
  }
  if (seEnding) {
    // The text ends at the accepted ending, so its last character is the "c": "firma.c" becomes
    // "firma.se".
    text.pop_back();
    text += U"se";
  }
  if (!at.strong) {
    std::vector<const Atom*> local;
    for (size_t k = sIdx; k < a; ++k) {
      if (m_atoms[k].kind != AtomKind::Gone && m_atoms[k].kind != AtomKind::Comma) local.push_back(&m_atoms[k]);
    }
    const std::u32string domain = text.substr(text.rfind(U'@') + 1);
    const long sl = static_cast<long>(s);
    const long el = static_cast<long>(lastToken);
    bool accepted = false;
    // A strict at sign gets none of these shortcuts and has to pass acceptsLocalPart.
    if (!at.strict) {
      accepted = (spokenSeparator && hasAddressLead(local, sl, el)) || isPlainDottedName(local) ||
                 (local.size() == 1 && isIntroducedAsAddress(sl) && !in(w::objectPronouns(), local[0]->text));
    }
    if (!accepted && !acceptsLocalPart(local, domain, sl, el)) return std::nullopt;
  }
  // An address already typed in one token needs no change and must not be counted as one.
  if (s == lastToken && top.endsCore) {
    bool spoken = false;
    for (size_t k = sIdx; k <= *tIdx; ++k) spoken = spoken || m_atoms[k].spoken;
    if (!spoken) return std::nullopt;
  }
  return Finding{s, lastToken, text};
}

// Tries to read a web address starting at atom a. The second value is the last atom used, from
// which apply moves on.
std::optional<std::pair<Finding, size_t>> Context::webAddress(size_t a, const std::set<size_t>& used) const {
  const Atom& first = m_atoms[a];
  if (first.kind != AtomKind::Word || !first.startsCore || used.count(first.token) > 0) return std::nullopt;
  for (size_t k = a; k > 0;) {
    --k;
    const Atom& left = m_atoms[k];
    if (left.kind == AtomKind::Comma || left.kind == AtomKind::Gone) continue;
    // The word after an at sign belongs to an e-mail domain, even when that address was turned
    // down.
    if (left.kind == AtomKind::At && left.strong && (left.spoken || a + 1 == m_atoms.size())) return std::nullopt;
    break;
  }
  std::optional<size_t> label;
  bool labelDotsSpoken = false;
  bool anyDotSpoken = false;
  // Expects separators and words to alternate, so i is a separator and i + 1 its word. The last
  // ending that passes is kept in label, and words after it are left out.
  for (size_t i = a + 1; i + 1 < m_atoms.size() && i < a + 2 * kMaxLabels; i += 2) {
    const Atom& sep = m_atoms[i];
    const Atom& n = m_atoms[i + 1];
    // A typed dash can belong to a host name; a spoken one ends it.
    if (!(sep.kind == AtomKind::Dot || (sep.kind == AtomKind::Dash && !sep.spoken)) || n.kind != AtomKind::Word) break;
    if (label && *label == i - 1 && !in(w::secondLevelLabels(), m_atoms[*label].text) && isTld(n.text)) break;
    if (sep.kind == AtomKind::Dot) {
      anyDotSpoken = anyDotSpoken || sep.spoken;
      if (isTld(n.text)) {
        const auto& c = m_ts[n.token].core;
        const bool sentence =
            sep.spoken && n.token != sep.token && n.startsCore && n.text.size() >= 2 && !c.empty() && u::isUpper(c[0]);
        if (!sentence) {
          label = i + 1;
          // Stored together with the label, so a spoken dot beyond the accepted ending does not
          // count as part of the address.
          labelDotsSpoken = anyDotSpoken;
        }
      }
    }
  }
  if (!label) return std::nullopt;
  std::u32string path;
  bool slashSpoken = false;
  size_t lastIdx = *label;
  while (lastIdx + 2 < m_atoms.size() && lastIdx < *label + 2 * kMaxLabels &&
         m_atoms[lastIdx + 1].kind == AtomKind::Slash && m_atoms[lastIdx + 2].kind == AtomKind::Word) {
    path += U'/';
    path += m_atoms[lastIdx + 2].text;
    slashSpoken = slashSpoken || m_atoms[lastIdx + 1].spoken;
    lastIdx += 2;
  }
  // Text left over in the last token would be lost, as the whole token is replaced.
  if (!m_atoms[lastIdx].endsCore) return std::nullopt;
  const std::u32string& f = first.text;
  const bool nothingSpoken = !labelDotsSpoken && !slashSpoken;
  bool fixW = false;
  const bool allW = f.size() >= 3 && std::all_of(f.begin(), f.end(), [](char32_t c) { return c == U'w'; });
  if (allW) {
    // A correctly typed "www" address is left as it is.
    if (nothingSpoken && f.size() == 3) return std::nullopt;
    fixW = f.size() > 3 || nothingSpoken;
  } else {
    // Without a run of w there must be something spoken to rewrite. A path is then evidence
    // enough; without one the ending must be on the plain list and the words before must introduce
    // a web address, so that ordinary sentences are not joined up.
    if (nothingSpoken) return std::nullopt;
    if (path.empty()) {
      const bool plain = in(w::plainTopLevelDomains(), m_atoms[*label].text) && f.size() >= 2 &&
                         !in(w::commonWords(), f) && !in(w::objectPronouns(), f) &&
                         isIntroducedAsWebAddress(static_cast<long>(first.token));
      if (!plain) return std::nullopt;
    }
  }
  const size_t s = first.token;
  const size_t t = m_atoms[lastIdx].token;
  for (size_t k = s; k <= t; ++k) {
    if (used.count(k) > 0) return std::nullopt;
  }
  if (newlineBetween(s, t)) return std::nullopt;
  std::u32string text;
  for (size_t k = a; k <= *label; ++k) {
    if (m_atoms[k].kind == AtomKind::Word) text += m_atoms[k].text;
    if (m_atoms[k].kind == AtomKind::Dot) text += U'.';
    if (m_atoms[k].kind == AtomKind::Dash) text += U'-';
  }
  if (fixW) {
    size_t lead = 0;
    while (lead < text.size() && text[lead] == U'w') ++lead;
    text = U"www" + text.substr(lead);
  }
  // Added after the correction, which concerns only the host.
  text += path;
  return std::make_pair(Finding{s, t, text}, lastIdx);
}

}  // namespace

// Returns the text with its addresses rewritten and the number of replacements; with no tokens or
// no findings the input comes back unchanged with 0.
Applied apply(std::string_view text, std::string_view language) {
  const std::u32string t32 = u::fromUtf8(text);
  const Tokens ts = tokenize(t32);
  if (ts.empty()) return {std::string(text), 0};
  Atoms atoms;
  for (size_t k = 0; k < ts.size(); ++k) {
    for (auto& a : atomsOf(ts[k], k, language)) atoms.push_back(std::move(a));
  }
  resolveWants(atoms);
  atoms = insertImplicitAts(atoms);

  const Context ctx(ts, atoms, language);
  std::vector<Finding> findings;
  std::set<size_t> used;
  for (size_t k = 0; k < atoms.size(); ++k) {
    if (atoms[k].kind != AtomKind::At) continue;
    if (auto f = ctx.emailAddress(k, used)) {
      // Marked at once, because the next at sign and the web search both test this set.
      for (size_t t = f->first; t <= f->last; ++t) used.insert(t);
      findings.push_back(std::move(*f));
    }
  }
  for (size_t j = 0; j < atoms.size();) {
    if (auto f = ctx.webAddress(j, used)) {
      for (size_t t = f->first.first; t <= f->first.last; ++t) used.insert(t);
      findings.push_back(std::move(f->first));
      // Continues after the address, so its later labels are not tried as addresses of their own.
      j = f->second + 1;
    } else {
      ++j;
    }
  }
  if (findings.empty()) return {std::string(text), 0};
  // Web addresses were added after all e-mail addresses, but the splice below moves only forward
  // through the text.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& x, const Finding& y) { return x.first < y.first; });
  std::u32string out;
  size_t cursor = 0;
  for (const Finding& f : findings) {
    // Copies the untouched text up to the finding. The first token's lead and the last token's
    // trail are put back around it, so brackets and closing punctuation survive.
    out.append(t32, cursor, ts[f.first].start - cursor);
    out += ts[f.first].lead;
    out += f.text;
    out += ts[f.last].trail;
    cursor = ts[f.last].end;
  }
  out.append(t32, cursor, std::u32string::npos);
  return {u::toUtf8(out), static_cast<int>(findings.size())};
}

}  // namespace dorvu::text::SpokenAddresses
