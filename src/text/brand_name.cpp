/*
 * Puts the product name in Swedish and Norwegian text where a word that sounds like it was written
 * instead. apply cuts the text into words, keeps those match recognises, passes over the ones in
 * protectedRanges or in an address, and lets replaceWord decide on the rest. Capital letters
 * settle much of that; in Swedish, Context also reads the neighbouring words, since some of the
 * sound-alikes are verbs. Every decision reads the original text, so one replacement does not
 * change the next. dictionaryEntries takes the same sound-alikes out of the seeded dictionary
 * entry for these languages.
 */
#include "text/brand_name.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "text/internal/brand_name_tables.h"
#include "text/internal/unicode.h"

namespace dorvu::text::BrandName {
namespace {

namespace t = tables;
namespace u = unicode;
using Idx = long;  // word indices; tests ask about words before the first and after the last

// The context tests walk to the end or start of the sentence. Dictated sentences are far shorter;
// the cap keeps the rule linear on any text, such as a long transcript without punctuation.
constexpr Idx kMaxScan = 64;

// The lookup is exact. Passing lw(k) makes capitals irrelevant, while with text(k) a capital
// letter fails against a lower-case entry, so the two cannot be swapped freely.
bool in(const t::WordSet& set, std::u32string_view w) { return set.count(std::u32string(w)) > 0; }

// Space, no-break space and tab. A line break is left out, so it ends a phrase for the tests built
// on plainGap.
bool isPlainChar(char32_t c) { return c == 0x20 || c == 0xA0 || c == 0x09; }

bool acceptableCase(std::u32string_view s) { return u::isAllLower(s) || isTitleCase(s); }

bool isHomophone(std::u32string_view s) { return in(t::homophones(), u::lower(s)) && acceptableCase(s); }

// The word as it must be compared: dictated text may carry decomposed umlauts.
std::u32string composed(std::u32string_view word) {
  bool combining = false;
  for (char32_t c : word) {
    if (c >= 0x300 && c <= 0x36F) combining = true;
  }
  // Only a word with a mark from U+0300 to U+036F goes through ICU: a plus U+030A becomes the
  // single character å. When ICU fails, the word is compared as it stands.
  if (!combining) return std::u32string(word);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::u32string(word);
  const std::u16string w16 = u::toUtf16(word);
  icu::UnicodeString out = nfc->normalize(icu::UnicodeString(w16.data(), static_cast<int32_t>(w16.size())), status);
  if (U_FAILURE(status)) return std::u32string(word);
  return u::fromUtf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(out.getBuffer()), static_cast<size_t>(out.length())));
}

// The word in front of a sound-alike that decides how it is read. index is where that word stands,
// which may be several places back, and some later tests look around it and not around the
// sound-alike.
struct Governor {
  enum class Kind { Use, Opinion, Comparison, Belief } kind;
  Idx index;
};

// Answers questions about the neighbours of a word. It holds a view of the text and a reference to
// the words, so both must outlive it. Index k counts words, and gap k lies between word k-1 and
// word k. text and lw do not check their index, so exists, or a helper that calls it, has to come
// first.
class Context {
 public:
  Context(std::u32string_view text, const std::vector<Word>& words) : m_text(text), m_words(words) {
    m_lower.reserve(words.size());
    for (const Word& w : words) m_lower.push_back(u::lower(w.text));
  }

  bool exists(Idx k) const { return k >= 0 && k < static_cast<Idx>(m_words.size()); }
  const std::u32string& text(Idx k) const { return m_words[static_cast<size_t>(k)].text; }
  const std::u32string& lw(Idx k) const { return m_lower[static_cast<size_t>(k)]; }
  std::u32string lwOrEmpty(Idx k) const { return exists(k) ? lw(k) : std::u32string(); }

  // Empty for the first word and past the last, so characters before the first word or after the
  // last one are not seen here.
  std::u32string_view gap(Idx k) const {
    if (k < 1 || !exists(k)) return {};
    const size_t from = m_words[static_cast<size_t>(k - 1)].end;
    return m_text.substr(from, m_words[static_cast<size_t>(k)].start - from);
  }
  // False when there is no such pair of words, so a true answer also proves that words k-1 and k
  // exist.
  bool plainGap(Idx k) const {
    if (k < 1 || !exists(k)) return false;
    for (char32_t c : gap(k)) {
      if (!isPlainChar(c)) return false;
    }
    return true;
  }
  bool gapHasSentenceEnd(Idx k) const {
    for (char32_t c : gap(k)) {
      if (t::isSentenceEnd(c) || u::isLineBreak(c)) return true;
    }
    return false;
  }
  Idx plainNext(Idx k) const { return (exists(k + 1) && plainGap(k + 1)) ? k + 1 : -1; }
  std::optional<std::u32string> plainWord(Idx k) const {
    if (k >= 1 && exists(k) && plainGap(k)) return lw(k);
    return std::nullopt;
  }
  bool startsClause(Idx k) const {
    if (k < 1) return true;
    for (char32_t c : gap(k)) {
      if (t::isClauseMark(c) || u::isLineBreak(c)) return true;
    }
    return false;
  }

  // Some word of the next three (all reached over plain gaps) is an app word of the list.
  bool appWordWithin(Idx from, Idx to, const t::WordList& list) const {
    // Both ends are included, and the gap in front of from is tested too: with from = j + 1, a
    // comma right after word j ends the search at once.
    for (Idx i = from; i <= to && exists(i); ++i) {
      if (!plainGap(i)) return false;
      if (isAppWord(lw(i), list)) return true;
    }
    return false;
  }

  std::optional<Governor> governor(Idx j) const;
  bool isProductInLowercase(const Match& m, Idx j) const;
  bool isProductSubject(Idx j) const;
  bool productVerbFollowsModal(Idx i, const std::u32string& modal) const;
  bool describesProduct(Idx i) const;
  bool verbPhraseFollows(Idx k) const;
  bool nameFollows(Idx j) const;
  bool nameComesBefore(Idx j) const;
  bool pairsWithName(Idx j) const;
  bool languageTalkFollows(Idx j) const;
  bool isVerbUse(Idx j) const;
  bool objectFollows(Idx j) const;
  bool endsPhrase(Idx j) const;
  bool clauseFollows(Idx j) const;
  bool opensClause(Idx i) const;
  bool closesVerbComparison(Idx i) const;
  bool isFreePreposition(Idx i) const;
  bool isInQuestionOrRelative(Idx i) const;

 private:
  std::u32string_view m_text;
  const std::vector<Word>& m_words;
  std::vector<std::u32string> m_lower;
};

// Goes by the ending, with word lists for the exceptions: "skriva" and "skrivas" pass by their
// endings, while "filerna" falls on "na" first. The exceptions must be tested first, as many would
// pass by the same ending.
bool looksLikeInfinitive(const std::u32string& w) {
  if (in(t::notInfinitives(), w)) return false;
  if (in(t::adverbs(), w) || u::endsWith(w, U"na")) return false;
  if (w.size() > 2 && (u::endsWith(w, U"a") || u::endsWith(w, U"as"))) return true;
  return in(t::shortInfinitives(), w);
}

std::u32string segmentAfterHyphen(const std::u32string& suffix) {
  std::u32string seg;
  for (size_t i = 1; i < suffix.size() && !t::isHyphen(suffix[i]); ++i) seg.push_back(suffix[i]);
  return u::lower(seg);
}

// Steps back from word j over adverbs and sorts the word it lands on. The lists are asked in a
// fixed order and the first that holds the word wins, so moving a test changes the kind of a word
// found in two lists.
std::optional<Governor> Context::governor(Idx j) const {
  using K = Governor::Kind;
  if (j == 0) return std::nullopt;
  Idx k = j - 1;
  while (k > 0 && k > j - kMaxScan && plainGap(k + 1) && in(t::adverbs(), lw(k))) --k;
  if (!plainGap(k + 1)) return std::nullopt;
  const std::u32string& w = lw(k);
  // In "ladda ner" the particle stands next to the sound-alike but the verb before it governs, so
  // the index returned is the verb's. A particle after another word governs nothing.
  if (w == U"ner" || w == U"ned" || w == U"hem" || w == U"upp") {
    if (k > 0 && plainGap(k)) {
      const std::u32string& p = lw(k - 1);
      if (p == U"ladda" || p == U"laddar" || p == U"laddade" || p == U"laddat") return Governor{K::Use, k - 1};
    }
    return std::nullopt;
  }
  if (in(t::useVerbs(), w)) return Governor{K::Use, k};
  if (in(t::compareVerbs(), w)) return Governor{K::Comparison, k};
  const std::u32string previous = (k > 0 && plainGap(k)) ? lw(k - 1) : std::u32string();
  const bool grammatical = previous.size() == 1 || in(t::grammarTerms(), previous);
  if (in(t::prepositions(), w)) {
    if (grammatical || previous == U"och") return std::nullopt;
    return Governor{K::Use, k};
  }
  if (w == U"till" && grammatical) return std::nullopt;
  if (in(t::opinionWords(), w)) return Governor{K::Opinion, k};
  if (isAppWord(w, t::definiteAppWords())) return Governor{K::Opinion, k};
  if (in(t::beliefWords(), w)) return Governor{K::Belief, k};
  // With the subject after the verb, as in "använder du", the pronoun is passed over and the verb
  // before it governs. Naming words are refused in this position, even when they are opinion
  // words.
  if (in(t::personalPronouns(), w) && k > 0 && plainGap(k)) {
    const std::u32string& p = lw(k - 1);
    if (in(t::useVerbs(), p)) return Governor{K::Use, k - 1};
    if (in(t::compareVerbs(), p)) return Governor{K::Comparison, k - 1};
    if (!in(t::opinionWords(), p)) return std::nullopt;
    if (in(t::namingWords(), p)) return std::nullopt;
    return Governor{K::Opinion, k - 1};
  }
  return std::nullopt;
}

// Judges a lower-case verb form in Swedish, where the spelling gives no hint. Doubt means false,
// so the word stays a verb: a compound is settled by its suffix alone, and the other forms need a
// governor.
bool Context::isProductInLowercase(const Match& m, Idx j) const {
  using K = Governor::Kind;
  if (m.form == Form::Compound) {
    if (m.suffix.empty() || !t::isHyphen(m.suffix.front())) return true;
    return isAppWord(segmentAfterHyphen(m.suffix), t::appWordsAndSuffixes());
  }
  if (startsClause(j)) return false;
  const auto g = governor(j);
  if (!g) return false;
  if (m.form == Form::Genitive) {
    if (g->kind == K::Belief) return false;
    return appWordWithin(j + 1, j + 3, t::appAndFeatureWords());
  }
  if (nameFollows(j)) return false;
  switch (g->kind) {
    case K::Use:
      if (isVerbUse(j)) return false;
      if (closesVerbComparison(g->index)) return false;
      // A verb of using, or a preposition bound to one, is enough. A preposition on its own is
      // weaker, so an object or a clause after the word still makes it a verb.
      if (!isFreePreposition(g->index)) return true;
      if (objectFollows(j)) return false;
      return !clauseFollows(j);
    case K::Opinion:
      if (endsPhrase(j) && !isInQuestionOrRelative(g->index) && !clauseFollows(j)) return true;
      return isProductSubject(j);
    case K::Comparison: return pairsWithName(j);
    case K::Belief: return isProductSubject(j);
  }
  return false;
}

// Tests whether word j is the subject of something said about a program. The word after it, h,
// picks the branch, and the complement at i, past the adverbs, must then fit; a verb with nothing
// after it gives false.
bool Context::isProductSubject(Idx j) const {
  const Idx n = plainNext(j);
  if (n < 0) return false;
  if (in(t::editionWords(), text(n))) return true;
  const std::u32string& h = lw(n);
  if (h == U"och" || h == U"eller") return exists(j + 2) && plainGap(j + 2) && isTitleCase(text(j + 2));
  if (!u::isAllLower(text(n))) return false;
  if (verbPhraseFollows(j + 1)) return false;
  Idx i = j + 2;
  while (exists(i) && i < j + kMaxScan && plainGap(i) && in(t::adverbs(), lw(i))) ++i;
  if (!exists(i)) return false;
  if (!plainGap(i)) return false;
  const std::u32string& w = text(i);
  if (in(t::productVerbs(), h)) {
    if (!u::isAllLower(w)) return false;
    return in(t::productVerbComplements(), w);
  }
  if (h == U"har" || h == U"hade") {
    if (w == U"varit" || w == U"blivit") return describesProduct(i + 1);
    if (w == U"stöd") return exists(i + 1) && text(i + 1) == U"för" && plainGap(i + 1);
    if (w != U"en" && w != U"ett" && w != U"fått" && w != U"nya" && w != U"fler") return false;
    return appWordWithin(i + 1, i + 3, t::appAndFeatureWords());
  }
  if (in(t::copulas(), h)) return describesProduct(i);
  if (in(t::modals(), h)) return productVerbFollowsModal(i, h);
  return false;
}

bool Context::productVerbFollowsModal(Idx i, const std::u32string& modal) const {
  if (!exists(i)) return false;
  if (modal == U"kommer" && text(i) == U"att" && exists(i + 1) && plainGap(i + 1)) ++i;
  const std::u32string& w = text(i);
  if (in(t::productInfinitives(), w)) return true;
  if (w == U"få" && exists(i + 1) && plainGap(i + 1)) return appWordWithin(i + 1, i + 3, t::appFeatureAndLanguage());
  if (w == U"bli" || w == U"vara") return describesProduct(i + 1);
  return false;
}

// Expects i at the first word after the verb and skips adverbs. An article or possessive asks for
// an app word at the next three places, "snabbare än" for a title-case word after it, and any
// other word must be a listed adjective.
bool Context::describesProduct(Idx i) const {
  if (!exists(i)) return false;
  for (const Idx limit = i + kMaxScan; plainGap(i) && in(t::adverbs(), lw(i));) {
    if (i >= limit) return false;
    ++i;
    if (!exists(i)) return false;
  }
  if (!plainGap(i)) return false;
  const std::u32string& w = text(i);
  if (w != U"en" && w != U"ett" && !in(t::possessives(), w)) {
    if (w == U"snabbare") {
      return exists(i + 1) && exists(i + 2) && text(i + 1) == U"än" && plainGap(i + 1) && plainGap(i + 2) &&
             isTitleCase(text(i + 2));
    }
    return in(t::productAdjectives(), w);
  }
  return appWordWithin(i + 1, i + 3, t::appWords());
}

// Looks for a second infinitive set against the first, which shows that the sound-alike is a verb.
// In "läsa är kul, skriva är bättre" with k on the first "är", "skriva" follows a comma and the
// word after it equals word k, so the result is true.
bool Context::verbPhraseFollows(Idx k) const {
  for (Idx c = k; c < k + kMaxScan; ++c) {
    if (!exists(c + 1)) return false;
    if (gapHasSentenceEnd(c + 1)) return false;
    const std::u32string& v = text(c + 1);
    if (u::isAllLower(v) && looksLikeInfinitive(v)) {
      const std::u32string next = (exists(c + 2) && plainGap(c + 2)) ? lw(c + 2) : std::u32string();
      bool marked = in(t::coordinators(), lw(c));
      for (char32_t ch : gap(c + 1)) {
        if (ch == U',' || ch == U';' || ch == 0x2013 || ch == 0x2014 || ch == U'-') marked = true;
      }
      if (marked && (in(t::copulas(), next) || in(t::modals(), next) || next == lw(k) ||
                     (next.size() >= 3 && next.back() == U'r') || next == U"gjorde")) {
        return true;
      }
      std::u32string e = lw(c);
      if (e == U"att" && c >= 1) e = lw(c - 1);
      if (in(t::contrastWords(), e)) return true;
    }
    if (lw(c + 1) == U"sagt" && exists(c + 3) && lw(c + 2) == U"än" && lw(c + 3) == U"gjort") return true;
  }
  return false;
}

bool Context::nameFollows(Idx j) const {
  const Idx n = plainNext(j);
  if (n < 0) return false;
  const std::u32string& nt = text(n);
  std::u32string head;
  for (char32_t c : nt) {
    if (t::isHyphen(c)) break;
    head.push_back(c);
  }
  if (in(t::editionWords(), head)) return false;
  if (match(nt)) return false;
  if (isCapitalized(nt)) return true;
  // words splits "O'Brien" at the apostrophe, so the single capital and the name after it are
  // looked at together here.
  if (nt.size() == 1 && u::isUpper(nt[0]) && exists(j + 2)) {
    const auto g = gap(j + 2);
    if (g.size() == 1 && (g[0] == 0x27 || g[0] == 0x2019) && isCapitalized(text(j + 2))) return true;
  }
  if (!in(t::nameParticles(), text(j + 1))) return false;
  Idx i = j + 2;
  if (!exists(i)) return false;
  if (plainGap(i) && in(t::secondNameParticles(), text(i))) {
    i = j + 3;
    if (!exists(i)) return false;
  }
  return plainGap(i) && isCapitalized(text(i));
}

// A capital at the start of a clause proves no name, so a word in front that opens one is not
// counted; for j = 1 the answer is therefore false.
bool Context::nameComesBefore(Idx j) const {
  return j > 0 && plainGap(j) && !startsClause(j - 1) && isCapitalized(text(j - 1)) &&
         !in(t::editionWords(), text(j - 1));
}

// Reads "jämför X med Y" with j on X: Y must be capitalised, or an app word must stand at j+2 to
// j+4. An infinitive as Y makes X a verb as well.
bool Context::pairsWithName(Idx j) const {
  const Idx x = plainNext(j);
  if (x < 0) return false;
  if (text(x) != U"med" && text(x) != U"mot" && text(x) != U"och") return false;
  const Idx y = plainNext(j + 1);
  if (y < 0) return false;
  if (languageTalkFollows(j)) return false;
  if (isCapitalized(text(y))) return true;
  if (text(y) == U"att" || looksLikeInfinitive(text(y))) return false;
  return appWordWithin(j + 2, j + 4, t::appWordsAndPlurals());
}

bool Context::languageTalkFollows(Idx j) const {
  for (Idx i = j + 1; exists(i) && i <= j + kMaxScan; ++i) {
    if (gapHasSentenceEnd(i)) return false;
    const std::u32string& w = lw(i);
    if (in(t::languageNames(), w) || in(t::grammarTerms(), w) || in(t::wordTalkVerbs(), w) ||
        u::endsWith(w, U"skans")) {
      return true;
    }
  }
  return false;
}

bool Context::isVerbUse(Idx j) const {
  const Idx x = plainNext(j);
  if (x < 0) return false;
  const std::u32string& b = lw(x);
  const Idx y = plainNext(j + 1);
  if (in(t::verbObjects(), b) || in(t::wordTalkVerbs(), b)) return true;
  if ((b == U"och" || b == U"eller") && y >= 0 && in(t::pairedInfinitives(), text(y))) return true;
  if (b == U"på" && y >= 0 && in(t::languageNames(), lw(y))) return true;
  if (b == U"i" && y >= 0 && lw(y) == U"stället") return true;
  return false;
}

// Tells an object after word j, which makes it a verb, from a phrase of time, which does not.
// After "en" the word at j+2 is tried first, then the one at j+3, or at j+4 when j+2 is an
// intensifier; if neither is a time noun, it is an object.
bool Context::objectFollows(Idx j) const {
  const Idx x = plainNext(j);
  if (x < 0) return false;
  const std::u32string& c = lw(x);
  if (c == U"en" || c == U"ett" || c == U"några" || c == U"samma" || c == U"massa") {
    const Idx y = plainNext(j + 1);
    if (y < 0) return c == U"några" || c == U"samma" || c == U"massa";
    const std::u32string& g = lw(y);
    if (c == U"en" && g == U"gång" && exists(j + 3) && plainGap(j + 3) && lw(j + 3) == U"till") return true;
    if (in(t::timeNouns(), g)) return false;
    const Idx a = in(t::intensifiers(), g) ? j + 4 : j + 3;
    if (!(exists(a) && plainGap(a))) return true;
    const std::u32string& m = lw(a);
    if (!in(t::timeNouns(), m)) return true;
    const std::u32string tw = (exists(a + 1) && plainGap(a + 1)) ? lw(a + 1) : std::u32string();
    const std::u32string uw = (exists(a + 1) && exists(a + 2) && plainGap(a + 2)) ? lw(a + 2) : std::u32string();
    if ((tw == U"efter" || tw == U"på" || tw == U"för") && (uw == m || (m == U"tid" && uw == U"annan"))) return true;
    if (tw == U"ut") return uw == U"och";
    return false;
  }
  if (c == U"nu") return false;
  return !endsPhrase(j);
}

// Whether the phrase may close after word j. The end of the text or sentence closes it; after a
// comma only a few openings do, such as "appen" or "men den"; without punctuation a time, a place
// or a new main clause must follow.
bool Context::endsPhrase(Idx j) const {
  if (!exists(j + 1)) return true;
  const auto g = gap(j + 1);
  const std::u32string& n = lw(j + 1);
  if (gapHasSentenceEnd(j + 1)) return true;
  bool punctuated = false;
  for (char32_t c : g) {
    if (c == U',' || c == U';' || c == U':') punctuated = true;
  }
  if (punctuated) {
    for (char32_t c : g) {
      if (c != U',' && c != U' ') return false;
    }
    const std::u32string after = (exists(j + 2) && plainGap(j + 2)) ? text(j + 2) : std::u32string();
    if (n == U"den") return !(after == U"här" || after == U"där");
    if (n == U"appen") return true;
    if (n == U"och" || n == U"men") return after == U"den";
    return false;
  }
  for (char32_t c : g) {
    if (!isPlainChar(c)) return false;
  }
  if (in(t::timeAdverbs(), n)) return true;
  if (!exists(j + 2) || !plainGap(j + 2)) return false;
  const std::u32string& m = lw(j + 2);
  if (n == U"i") return in(t::timesAfterI(), m);
  if (n == U"hela") return m == U"dagen" || m == U"kvällen" || m == U"veckan" || m == U"helgen" || m == U"tiden";
  if (n == U"varje") return m == U"dag" || m == U"morgon" || m == U"kväll" || m == U"vecka";
  if (n == U"förra") return m == U"veckan" || m == U"året" || m == U"månaden" || m == U"helgen";
  if (n == U"på") return in(t::placeNouns(), m);
  if (n == U"och" || n == U"men") return m == U"det" || m == U"den" || m == U"jag" || m == U"vi";
  return false;
}

// An opening word alone is not enough; what follows it decides. "hur många filer du" is followed
// three words on: "många" at i+1, a noun at i+2 and the subject at i+3.
bool Context::opensClause(Idx i) const {
  if (i < 1 || !exists(i)) return false;
  const std::u32string& b = lw(i);
  if (b != U"att" && b != U"hur" && b != U"varför" && !in(t::questionWords(), b)) return false;
  const auto c = plainWord(i + 1);
  if (!c) return false;
  if (in(t::subjectWords(), *c)) return true;
  if (b == U"att") {
    if (in(t::adverbs(), *c) || looksLikeInfinitive(*c)) return false;
    return lw(i - 1) != U"efter";
  }
  if (b == U"hur") {
    if (!in(t::howWords(), *c)) return false;
    const auto d = plainWord(i + 2);
    if (!d) return false;
    if (in(t::subjectWords(), *d)) return true;
    if (*c != U"många" && *c != U"mycket") return false;
    const auto e = plainWord(i + 3);
    return e && in(t::subjectWords(), *e);
  }
  if (b == U"varför") return false;
  if (*c == U"som") return true;
  if (b != U"vilken" && b != U"vilket" && b != U"vilka") return false;
  const auto d = plainWord(i + 2);
  return d && (in(t::subjectWords(), *d) || *d == U"som");
}

bool Context::clauseFollows(Idx j) const {
  for (Idx c = j + 1; exists(c) && c <= j + kMaxScan; ++c) {
    const auto g = gap(c);
    // Must come before the loop below, which would answer false at the colon or quotation mark
    // that proves a clause here.
    if (c > j + 1 && g.size() > 1 && !gapHasSentenceEnd(c)) {
      if (g.find(U':') != std::u32string_view::npos || t::isQuoteMark(g.back())) return true;
    }
    for (char32_t ch : g) {
      if (!(isPlainChar(ch) || (c > j + 1 && ch == U','))) return false;
    }
    const std::u32string& w = lw(c);
    if (in(t::conjunctions(), w)) {
      if (c > j + 1) return false;
      if (!in(t::timeAdverbs(), w)) return false;
    }
    if (opensClause(c)) return true;
  }
  return false;
}

// Asks whether the "med" at i compares actions and not things. In "jämför att läsa med" the walk
// back stops at the comparing verb, then "att" decides at once. "jämför med" has nothing in
// between and gives false.
bool Context::closesVerbComparison(Idx i) const {
  if (!exists(i) || lw(i) != U"med" || i <= 0) return false;
  Idx v = i - 1;
  for (;; --v) {
    if (v < 0 || v < i - kMaxScan) return false;
    if (!plainGap(v + 1)) return false;
    if (in(t::compareVerbs(), lw(v))) break;
  }
  if (v == i - 1) return false;
  for (Idx k = v + 1; k <= i - 1; ++k) {
    const std::u32string& w = text(k);
    if (in(t::adverbs(), w) || in(t::personalPronouns(), w) || w == U"man") continue;
    if (w == U"att" || w == U"det" || w == U"den" || w == U"detta" || w == U"dessa" || w == U"dem" || w == U"dom") {
      return true;
    }
    if (!u::isAllLower(w)) return false;
    if (looksLikeInfinitive(w)) return true;
    const auto m = match(w);
    if (!m) return false;
    return in(t::verbForms(), u::lower(m->core));
  }
  return false;
}

bool Context::isFreePreposition(Idx i) const {
  if (!exists(i) || !in(t::prepositions(), lw(i))) return false;
  if (i == 0 || !plainGap(i)) return true;
  return !in(t::useVerbs(), lw(i - 1));
}

// Walks left from the governor to the start of its clause. A question word on the way gives true,
// except for "om" and "till". Unless the governor is a naming verb such as "heter", a relative
// word does too if it stands within two places, or opens the clause with two words between,
// adverbs not counted, the second a pronoun or "man".
bool Context::isInQuestionOrRelative(Idx i) const {
  if (i <= 0 || !exists(i)) return false;
  const std::u32string& g = lw(i);
  const bool naming = g == U"heter" || g == U"hette" || g == U"kallas";
  for (Idx a = i; a >= 1 && a > i - kMaxScan; --a) {
    const std::u32string& f = lw(a - 1);
    if (startsClause(a)) return false;
    if (in(t::questionWords(), f) && g != U"om" && g != U"till") return true;
    if (naming) {
      if (a >= i - 1 && (f == U"det" || f == U"detta")) return true;
      if (a == i && in(t::grammarTerms(), f)) return true;
    } else if (in(t::relativeWords(), f)) {
      if (a - 1 >= i - 2) return true;
      if (startsClause(a - 1)) {
        std::vector<std::u32string> kept;
        for (Idx k = a; k <= i - 1; ++k) {
          if (!in(t::adverbs(), lw(k))) kept.push_back(lw(k));
        }
        bool plain = true;
        for (Idx k = a; k <= i; ++k) plain = plain && plainGap(k);
        if (kept.size() == 2 && (in(t::personalPronouns(), kept[1]) || kept[1] == U"man") && plain) return true;
      }
    }
  }
  return false;
}

bool rangesOverlap(size_t aStart, size_t aEnd, const Range& b) {
  return aStart < aEnd && b.start < b.end && aStart < b.end && b.start < aEnd;
}

// The order of the tests carries the rule: lower-case verb forms go to Context and never reach the
// looser tests below, and outside Swedish they are left alone.
bool replaceWord(const Context& ctx, const Match& m, Idx j, bool swedish) {
  const std::u32string coreLower = u::lower(m.core);
  const bool verbForm = in(t::verbForms(), coreLower);
  if (verbForm && u::isAllLower(m.core)) return swedish && ctx.isProductInLowercase(m, j);
  if (m.form == Form::Compound) {
    // Only verb forms with a capital get this far, and at the start of a clause the capital may
    // come from the sentence, so the part after the hyphen must then be a listed word or an app
    // word.
    if (swedish && verbForm && !m.suffix.empty() && t::isHyphen(m.suffix.front())) {
      const std::u32string segment = segmentAfterHyphen(m.suffix);
      if (ctx.startsClause(j)) return isAppWord(segment, t::appFeatureAndSuffixes());
      return !in(t::verbReplies(), segment);
    }
    return true;
  }
  if (ctx.nameFollows(j)) return false;
  if (ctx.nameComesBefore(j)) return false;
  // Here the capital proves as little: a bare form must be the subject of a statement about a
  // product, and a genitive needs an app or feature word after it.
  if (swedish && verbForm && ctx.startsClause(j)) {
    if (m.form == Form::Bare && !ctx.isProductSubject(j)) return false;
    if (m.form == Form::Genitive && !ctx.appWordWithin(j + 1, j + 3, t::appAndFeatureWords())) return false;
  }
  return true;
}

bool isRuleLanguage(std::string_view language) {
  return language == "sv" || language == "no" || language == "nb" || language == "nn";
}

}  // namespace

// Every letter after the first must be lower case, and there must be one: "A" and "AbC" fail,
// "Abc1" passes, as digits are skipped.
bool isTitleCase(std::u32string_view s) {
  if (s.empty() || !u::isUpper(s[0])) return false;
  bool letterFollows = false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (!u::isLetter(s[i])) continue;
    letterFollows = true;
    if (!u::isLower(s[i])) return false;
  }
  return letterFollows;
}

// Looser than isTitleCase: one lower-case letter before the first hyphen is enough, so "AbC"
// passes, while "IT-chef" fails.
bool isCapitalized(std::u32string_view s) {
  if (s.empty() || !u::isUpper(s[0])) return false;
  for (size_t i = 1; i < s.size() && !t::isHyphen(s[i]); ++i) {
    if (u::isLower(s[i])) return true;
  }
  return false;
}

std::vector<Word> words(std::u32string_view text) {
  std::vector<Word> out;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (!u::isLetterOrNumber(text[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < n) {
      if (u::isLetterOrNumber(text[i]) || u::extendsCharacter(text[i])) {
        ++i;
      } else if (t::isHyphen(text[i]) && i + 1 < n && u::isLetterOrNumber(text[i + 1])) {
        // A hyphen belongs to the word only with a letter or number after it: "e-post" is one
        // word, "e- post" two. Both characters are consumed, as the second is already checked.
        i += 2;
      } else {
        break;
      }
    }
    out.push_back(Word{start, i, std::u32string(text.substr(start, i - start))});
  }
  return out;
}

std::optional<Match> match(std::u32string_view word) {
  // The first hyphen alone decides a hyphenated word: what follows it must start in lower case and
  // the head must be a sound-alike. Without a hyphen the whole word is tried first, then the
  // genitive, so a sound-alike that itself ends in "s" stays Bare.
  const std::u32string w = composed(word);
  for (size_t h = 0; h < w.size(); ++h) {
    if (!t::isHyphen(w[h])) continue;
    const std::u32string head = w.substr(0, h);
    const std::u32string rest = w.substr(h + 1);
    if (rest.empty() || !u::isLower(rest[0])) return std::nullopt;
    if (isHomophone(head)) return Match{head, Form::Compound, w.substr(h)};
    return std::nullopt;
  }
  if (isHomophone(w)) return Match{w, Form::Bare, U""};
  if (u::endsWith(w, U"s")) {
    const std::u32string stem = w.substr(0, w.size() - 1);
    if (isHomophone(stem)) return Match{stem, Form::Genitive, U"s"};
    // A genitive that does not qualify still lets the app suffixes be tried.
  }
  for (const auto& suffix : t::appSuffixes()) {
    if (!u::endsWith(w, suffix)) continue;
    const std::u32string stem = w.substr(0, w.size() - suffix.size());
    if (isHomophone(stem)) return Match{stem, Form::Compound, suffix};
  }
  return std::nullopt;
}

bool isAppWord(std::u32string_view w, const std::vector<std::u32string>& list) {
  for (const auto& item : list) {
    if (item == w) return true;
  }
  std::u32string_view stem;
  if (u::endsWith(w, U"appen")) {
    stem = w.substr(0, w.size() - 5);
  } else if (u::endsWith(w, U"app")) {
    stem = w.substr(0, w.size() - 3);
  } else {
    return false;
  }
  // Other words end the same way: "startknapp" leaves "startkn" and falls on "kn", "dörrlapp"
  // leaves "dörrl" and falls on its l. "spelapp" leaves "spel", one of the four l-endings that
  // pass.
  if (stem.size() <= 2) return false;
  if (u::endsWith(stem, U"kl") || u::endsWith(stem, U"kn") || u::endsWith(stem, U"tr")) return false;
  if (!u::endsWith(stem, U"l")) return true;
  return u::endsWith(stem, U"mobil") || u::endsWith(stem, U"spel") || u::endsWith(stem, U"mejl") ||
         u::endsWith(stem, U"mail");
}

bool isInsideAddress(size_t start, size_t end, std::u32string_view text) {
  end = std::min(end, text.size());
  start = std::min(start, end);
  while (start > 0 && !u::isWhitespace(text[start - 1])) --start;
  while (end < text.size() && !u::isWhitespace(text[end])) ++end;
  // The whole stretch between white space is searched. A dot counts only between letters or
  // numbers, so "namn.se" is an address while the full stop after a last word is not. "och/eller"
  // counts too, by its slash.
  for (size_t i = start; i < end; ++i) {
    const char32_t c = text[i];
    if (c == U'@' || c == U'/' || c == U'\\' || c == U'_' || c == U'=' || c == U'`') return true;
    if (c == U'.' && i > start && i + 1 < end && u::isLetterOrNumber(text[i - 1]) && u::isLetterOrNumber(text[i + 1])) {
      return true;
    }
  }
  return false;
}

bool startsClause(size_t k, const std::vector<Word>& ws, std::u32string_view text) {
  return Context(text, ws).startsClause(static_cast<Idx>(k));
}

std::vector<Range> protectedRanges(std::u32string_view text, const std::vector<DictionaryTerm>& entries,
                                   std::string_view language) {
  std::vector<Range> out;
  if (text.empty()) return out;
  const std::u32string lowerText = u::lower(text);
  for (const DictionaryTerm& entry : entries) {
    if (!entry.enabled) continue;
    if (entry.language && *entry.language != language) continue;
    const std::string& target = entry.replacement ? *entry.replacement : entry.term;
    // An entry that writes the product name itself protects nothing; it would otherwise block the
    // very words the rule replaces.
    if (target == kProductName) continue;
    for (const std::string& t8 : entry.allTerms()) {
      const std::u32string term = u::fromUtf8(t8);
      const std::u32string lowerTerm = u::lower(term);
      bool holdsForm = false;
      for (const auto& form : t::homophones()) holdsForm = holdsForm || u::contains(lowerTerm, form);
      // An empty term must not reach the search: find could return the same position for ever.
      if (!holdsForm || term.empty()) continue;
      // Whole-word occurrences: no letter or number right before or right after.
      const std::u32string& haystack = entry.matchCase ? std::u32string(text) : lowerText;
      const std::u32string& needle = entry.matchCase ? term : lowerTerm;
      size_t from = 0;
      while (from < haystack.size()) {
        // Positions found in the lower-cased copy are used on text as well, which rests on
        // u::lower keeping the number of characters.
        const size_t at = haystack.find(needle, from);
        if (at == std::u32string::npos) break;
        const size_t end = at + needle.size();
        const bool before = at > 0 && u::isLetterOrNumber(text[at - 1]);
        const bool after = end < text.size() && u::isLetterOrNumber(text[end]);
        if (!before && !after) {
          out.push_back(Range{at, end});
          from = end;
        } else {
          from = at + 1;
        }
      }
    }
  }
  return out;
}

Applied apply(std::string_view text, std::string_view language, const std::vector<DictionaryTerm>& entries) {
  if (!isRuleLanguage(language)) return {std::string(text), 0};
  const std::u32string t32 = u::fromUtf8(text);
  const std::vector<Word> ws = words(t32);
  std::vector<std::optional<Match>> matches(ws.size());
  bool any = false;
  for (size_t k = 0; k < ws.size(); ++k) {
    matches[k] = match(ws[k].text);
    any = any || matches[k].has_value();
  }
  if (!any) return {std::string(text), 0};

  const std::vector<Range> protectedList = protectedRanges(t32, entries, language);
  const bool swedish = language == "sv";
  const Context ctx(t32, ws);
  std::u32string output;
  size_t copy = 0;
  int count = 0;
  for (size_t j = 0; j < ws.size(); ++j) {
    if (!matches[j]) continue;
    const Word& w = ws[j];
    bool isProtected = false;
    for (const Range& r : protectedList) isProtected = isProtected || rangesOverlap(w.start, w.end, r);
    if (isProtected || isInsideAddress(w.start, w.end, t32)) continue;
    if (!replaceWord(ctx, *matches[j], static_cast<Idx>(j), swedish)) continue;
    // For a word at 8 to 13 with suffix "s", the characters from copy up to 8 are carried over
    // unchanged, "Dorvus" is written and copy becomes 13.
    output.append(t32, copy, w.start - copy);
    output += U"Dorvu";
    output += matches[j]->suffix;
    copy = w.end;
    ++count;
  }
  if (count == 0) return {std::string(text), 0};
  output.append(t32, copy, std::u32string::npos);
  return {u::toUtf8(output), count};
}

const std::unordered_set<std::u32string>& soundalikeWords() { return t::verbForms(); }

DictionaryTerm withoutHomophoneAliases(const DictionaryTerm& entry) {
  // Only the seeded entry that writes the product name is changed; one with another seed or
  // without a replacement comes back as it is.
  if (!entry.seedID || *entry.seedID != kSeedID || !entry.replacement || *entry.replacement != kProductName) {
    return entry;
  }
  DictionaryTerm copy = entry;
  copy.aliases.clear();
  for (const std::string& alias : entry.aliases) {
    // Composed and lower-cased as in match, so an alias with a decomposed umlaut is recognised
    // too.
    if (!in(t::homophones(), u::lower(composed(u::fromUtf8(alias))))) copy.aliases.push_back(alias);
  }
  return copy;
}

std::vector<DictionaryTerm> dictionaryEntries(const std::vector<DictionaryTerm>& entries, std::string_view language) {
  // apply does nothing in other languages, so there the entries keep their aliases.
  if (!isRuleLanguage(language)) return entries;
  std::vector<DictionaryTerm> out;
  out.reserve(entries.size());
  for (const DictionaryTerm& e : entries) out.push_back(withoutHomophoneAliases(e));
  return out;
}

}  // namespace dorvu::text::BrandName
