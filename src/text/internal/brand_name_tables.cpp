/*
 * Supplies Swedish word tables and character tests for judging, from the words and marks around
 * it, whether a word is meant as a product name or as ordinary language. Literal tables come from
 * two macros, one for unordered sets and one for ordered lists. Further tables are combined from
 * these on first use, so the base tables are built before the combined ones that read them. The
 * character tests are independent of the tables and keep no state, but the groups they recognise
 * overlap, so callers must mind which one they ask first.
 */
#include "text/internal/brand_name_tables.h"

namespace dorvu::text::BrandName::tables {

// For tables that are only asked whether they contain a word: lookup is by hash, order is lost and
// duplicates collapse. Tables may call each other while being built, but never in a circle,
// because re-entering the initialisation of a function-local static is undefined behaviour.
#define DORVU_WORD_SET(name, ...)               \
  const WordSet& name() {                       \
    static const WordSet words = {__VA_ARGS__}; \
    return words;                               \
  }
// For tables whose order may matter or that are joined into longer lists. Unlike the set version
// it keeps the written order and any duplicates, and finding a word means walking the list.
#define DORVU_WORD_LIST(name, ...)               \
  const WordList& name() {                       \
    static const WordList words = {__VA_ARGS__}; \
    return words;                                \
  }

// Words match code point for code point, so "ö" as one code point does not equal "o" plus a
// combining mark, and case counts. Entries are lower case except in editionWords, where "Pro" is
// found but "pro" is not. appSuffixes runs from longer to shorter, so a scan that stops at the
// first matching ending meets "appen" before "app"; keep that order when adding one. Some tables
// contain another without being linked to it: subjectWords repeats personalPronouns and adds
// "man", "det" and "den", so a new pronoun must be entered in both.
DORVU_WORD_SET(verbForms, U"dörva", U"dörja", U"dirva")
DORVU_WORD_SET(misheardForms, U"darja", U"dairja", U"derja", U"derya", U"deirja")
DORVU_WORD_LIST(appSuffixes, U"apparna", U"appens", U"appen", U"appar", U"app")
DORVU_WORD_LIST(appWords, U"app", U"appen", U"program", U"programmet", U"verktyg", U"verktyget", U"tjänst", U"tjänsten")
DORVU_WORD_LIST(featureWords, U"ordlista", U"ordlistan", U"funktion", U"funktionen", U"funktioner", U"läge", U"läget",
                U"version", U"versionen", U"inställning", U"inställningar", U"genväg", U"kortkommando", U"knapp",
                U"knappen", U"meny", U"menyn", U"ikon", U"ikonen", U"fönster", U"fönstret", U"språk", U"röst", U"logga",
                U"loggan")
DORVU_WORD_SET(editionWords, U"Pro", U"Free", U"Mac", U"Plus", U"Beta")
DORVU_WORD_SET(productVerbs, U"fungerar", U"funkar", U"fungerade", U"funkade", U"transkriberar", U"transkriberade",
               U"skriver", U"skrev", U"sparar", U"sparade", U"körs", U"kördes", U"översätter", U"översatte", U"rättar",
               U"rättade", U"klistrar", U"klistrade", U"startar", U"startade", U"stöder", U"stödjer", U"lagrar",
               U"laddar", U"installeras", U"uppdateras", U"uppdaterades", U"släpptes", U"lanserades", U"stavar",
               U"lyssnar", U"kraschar", U"kraschade")
DORVU_WORD_SET(productVerbComplements, U"till", U"utan", U"för", U"med", U"från", U"när", U"medan", U"direkt",
               U"lokalt", U"automatiskt", U"offline", U"snabbt", U"perfekt", U"allt", U"texten", U"orden", U"ingenting",
               U"inget", U"under", U"efter")
DORVU_WORD_SET(productInfinitives, U"skriva", U"transkribera", U"översätta", U"rätta", U"spara", U"köras", U"användas",
               U"starta", U"startas", U"stava", U"klistra", U"installeras", U"laddas", U"uppdateras", U"hantera",
               U"diktera", U"fungera", U"funka")
DORVU_WORD_SET(productAdjectives, U"snabb", U"enkel", U"smidig", U"byggd", U"gjord", U"tillgänglig", U"installerad",
               U"nedladdad", U"uppdaterad", U"igång", U"aktiv", U"svensk")
DORVU_WORD_SET(useVerbs, U"använder", U"använde", U"använt", U"använda", U"använd", U"öppnar", U"öppnade", U"öppnat",
               U"öppna", U"startar", U"startade", U"startat", U"starta", U"installerar", U"installerade",
               U"installerat", U"installera", U"avinstallerar", U"avinstallerade", U"avinstallerat", U"avinstallera",
               U"uppdaterar", U"uppdaterade", U"uppdaterat", U"uppdatera", U"köper", U"köpte", U"köpt", U"köpa", U"köp",
               U"stänger", U"stängde", U"stängt", U"stänga", U"stäng", U"hittar", U"hittade", U"hittat", U"upptäcker",
               U"upptäckte", U"upptäckt", U"kraschar", U"kraschade", U"kraschat", U"släpper", U"släppte", U"släppt",
               U"släppa", U"släpp", U"lanserar", U"lanserade", U"lanserat", U"lansera", U"bygger", U"byggde", U"byggt",
               U"bygga", U"bygg", U"skapar", U"skapade", U"skapat", U"skapa", U"utvecklar", U"utvecklade", U"utvecklat",
               U"utveckla", U"säljer", U"sålde", U"sålt", U"sälja", U"sälj", U"presenterar", U"presenterade",
               U"presenterat", U"presentera", U"demonstrerar", U"demonstrerade", U"demonstrerat", U"demonstrera",
               U"demoar", U"demoade", U"demoat", U"demoa", U"demar", U"demade", U"demat", U"recenserar", U"recenserade",
               U"recenserat", U"recensera")
DORVU_WORD_SET(opinionWords, U"testar", U"testade", U"testat", U"testa", U"provar", U"provade", U"provat", U"prova",
               U"gillar", U"gillade", U"gillat", U"älskar", U"älskade", U"älskat", U"hatar", U"hatade",
               U"rekommenderar", U"rekommenderade", U"rekommenderat", U"rekommendera", U"kör", U"körde", U"kört",
               U"köra", U"heter", U"hette", U"kallas", U"till", U"om")
DORVU_WORD_SET(compareVerbs, U"jämför", U"jämförde", U"jämfört", U"jämföra")
DORVU_WORD_SET(beliefWords, U"tror", U"trodde", U"tycker", U"tyckte", U"märker", U"märkte", U"vet", U"visste",
               U"undrar", U"undrade", U"när", U"eftersom", U"medan")
DORVU_WORD_SET(prepositions, U"i", U"med", U"från", U"av", U"via")
DORVU_WORD_SET(namingWords, U"till", U"om", U"heter", U"hette", U"kallas")
DORVU_WORD_SET(verbObjects, U"att", U"det", U"detta", U"den", U"dem", U"dom", U"något", U"nåt", U"någonting",
               U"ingenting", U"inget", U"nej", U"ja", U"jo", U"till", U"emot", U"mot", U"ifrån", U"upp", U"hej",
               U"hejdå", U"adjö", U"farväl", U"godnatt", U"grattis", U"sanningen", U"vad", U"hur", U"varför", U"vem",
               U"vilken", U"vilket", U"sin", U"sitt", U"sina", U"förlåt", U"tack", U"åt", U"så", U"mig", U"dig",
               U"honom", U"henne", U"oss", U"er", U"sig", U"högt", U"rakt", U"ordet", U"orden", U"sådant", U"sånt",
               U"sådana", U"såna", U"sorry", U"okej", U"hallå")
DORVU_WORD_SET(verbReplies, U"ja", U"nej", U"till", U"emot", U"upp", U"ifrån", U"det", U"vad", U"hej", U"och",
               U"förlåt", U"tack", U"adjö", U"sanningen", U"som", U"nåt", U"något")
DORVU_WORD_SET(wordTalkVerbs, U"betyder", U"menar", U"böjs", U"stavas", U"skrivs", U"uttalas", U"rimmar", U"heter")
DORVU_WORD_SET(pairedInfinitives, U"göra", U"påstå", U"tala", U"prata", U"skriva", U"tänka", U"tiga", U"lyssna",
               U"mena", U"tycka", U"höra", U"berätta", U"fråga", U"svara", U"sjunga", U"ropa", U"viska", U"skrika",
               U"le", U"skratta", U"visa", U"lova", U"hålla", U"tro", U"veta", U"känna", U"uttrycka", U"förklara")
DORVU_WORD_SET(grammarTerms, U"imperativ", U"imperativet", U"infinitiv", U"infinitiven", U"infinitivet", U"grundform",
               U"grundformen", U"presens", U"preteritum", U"supinum", U"particip", U"böjning", U"böjningen",
               U"böjningar", U"böjningarna", U"betydelse", U"betydelsen", U"betydelser", U"synonym", U"synonymen",
               U"synonymer", U"stavning", U"stavningen", U"uttal", U"uttalet", U"motsats", U"motsatsen", U"form",
               U"formen", U"former", U"formerna", U"ordet", U"orden", U"verbet", U"verb", U"ord", U"bokstav",
               U"bokstaven", U"bokstäverna", U"stavelse", U"stavelser", U"vokal", U"vokalen", U"ljudet")
DORVU_WORD_SET(languageNames, U"svenska", U"engelska", U"norska", U"danska", U"finska", U"tyska", U"franska",
               U"spanska", U"italienska")
DORVU_WORD_SET(contrastWords, U"än", U"som", U"ersätta", U"ersätter", U"istället", U"stället", U"framför")
DORVU_WORD_SET(personalPronouns, U"jag", U"du", U"vi", U"ni", U"han", U"hon", U"hen", U"de", U"dom")
DORVU_WORD_SET(subjectWords, U"jag", U"du", U"vi", U"ni", U"han", U"hon", U"hen", U"de", U"dom", U"man", U"det", U"den")
DORVU_WORD_SET(possessives, U"min", U"din", U"hans", U"hennes", U"vår", U"er", U"deras")
DORVU_WORD_SET(questionWords, U"vad", U"vem", U"vilken", U"vilket", U"vilka")
DORVU_WORD_SET(relativeWords, U"som", U"allt", U"något", U"nåt", U"någonting", U"nånting", U"det", U"detta", U"sånt",
               U"sådant", U"inget", U"ingenting")
DORVU_WORD_SET(conjunctions, U"och", U"men", U"eller", U"så", U"för", U"eftersom", U"fast", U"utan", U"där", U"som",
               U"sen", U"sedan")
DORVU_WORD_SET(coordinators, U"men", U"och", U"medan", U"fast", U"eller", U"utan")
DORVU_WORD_SET(copulas, U"är", U"var", U"blir", U"blev")
DORVU_WORD_SET(modals, U"kan", U"kunde", U"ska", U"skall", U"skulle", U"vill", U"ville", U"måste", U"borde", U"bör",
               U"får", U"fick", U"brukar", U"kommer", U"lär", U"behöver", U"behövde")
DORVU_WORD_SET(adverbs, U"inte", U"ofta", U"alltid", U"aldrig", U"mycket", U"väldigt", U"ganska", U"så", U"lite",
               U"nog", U"ju", U"väl", U"faktiskt", U"oftast", U"sällan", U"bara", U"också", U"jätte", U"rätt",
               U"nästan", U"verkligen", U"även", U"redan", U"fortfarande", U"numera", U"nu", U"dock", U"ändå", U"visst",
               U"heller", U"säkert", U"gärna", U"helt")
DORVU_WORD_SET(intensifiers, U"ganska", U"rätt", U"väldigt", U"riktigt", U"mycket", U"lite", U"så")
DORVU_WORD_SET(howWords, U"mycket", U"länge", U"ofta", U"många", U"lite", U"gärna", U"sent", U"tidigt")
DORVU_WORD_SET(notInfinitives, U"man", U"jag", U"du", U"vi", U"ni", U"de", U"dom", U"han", U"hon", U"hen", U"den",
               U"det", U"alla", U"ingen", U"inga", U"många", U"få", U"fler", U"flera", U"färre", U"andra", U"båda",
               U"bägge", U"någon", U"några", U"folk", U"vem", U"vilka", U"varje", U"varenda", U"envar", U"somliga",
               U"vissa", U"mången", U"mamma", U"pappa")
DORVU_WORD_SET(shortInfinitives, U"ha", U"gå", U"få", U"se", U"stå", U"dra", U"bli", U"ge", U"ta", U"nå", U"tro", U"bo",
               U"slå", U"le", U"dö", U"må", U"sy")
DORVU_WORD_SET(timeNouns, U"stund", U"gång", U"dag", U"vecka", U"månad", U"timme", U"minut", U"tid", U"år", U"kväll",
               U"morgon", U"helg", U"tag", U"halvår", U"dygn", U"natt", U"kvart", U"sekund", U"stunder", U"gånger",
               U"dagar", U"veckor", U"månader", U"timmar", U"minuter", U"kvällar", U"morgnar", U"helger", U"nätter",
               U"sekunder")
DORVU_WORD_SET(timeAdverbs, U"ikväll", U"idag", U"imorgon", U"igår", U"inatt", U"imorse", U"dagligen", U"sedan")
DORVU_WORD_SET(timesAfterI, U"kväll", U"dag", U"morgon", U"går", U"natt", U"morse", U"helgen", U"veckan", U"somras",
               U"våras", U"höstas", U"vintras")
DORVU_WORD_SET(placeNouns, U"jobbet", U"datorn", U"macen", U"mobilen", U"kontoret", U"jobbdatorn", U"laptopen", U"min",
               U"mitt")
DORVU_WORD_SET(nameParticles, U"af", U"von", U"van", U"de", U"du", U"di")
DORVU_WORD_SET(secondNameParticles, U"der", U"den", U"de", U"la", U"le")
DORVU_WORD_LIST(definiteAppWords, U"appen", U"programmet", U"verktyget", U"tjänsten")

const WordSet& homophones() {
  // Derived instead of typed out, so a form added to either source table is included here without
  // another edit. The sources share no word, which gives 3 + 5 = 8 entries.
  static const WordSet words = [] {
    // Copying keeps verbForms() itself free of the misheard forms, so callers can still tell the
    // two groups apart.
    WordSet all = verbForms();
    all.insert(misheardForms().begin(), misheardForms().end());
    return all;
  }();
  return words;
}

namespace {
// Concatenates the lists in the order given and then appends the extra words, without removing
// duplicates. The lists are passed as pointers because an initializer_list cannot hold references
// and passing them by value would copy each vector. The pointers must not be null; the callers
// here pass addresses of function-local statics.
WordList joined(std::initializer_list<const WordList*> lists, WordList extra = {}) {
  WordList out;
  // The strings are copied, so the result does not depend on the source lists afterwards.
  for (const WordList* l : lists) out.insert(out.end(), l->begin(), l->end());
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}
}  // namespace

// The app words come first and the feature words after them, 8 + 25 = 33 entries.
const WordList& appAndFeatureWords() {
  static const WordList words = joined({&appWords(), &featureWords()});
  return words;
}
// "app" and "appen" are in both sources and so appear twice: "app" is at index 0 and again at
// index 12, the end. The longer-to-shorter order of appSuffixes() does not hold for the whole
// list, because "app" now precedes "appen"; code that needs the longest ending should use
// appSuffixes() directly.
const WordList& appWordsAndSuffixes() {
  static const WordList words = joined({&appWords(), &appSuffixes()});
  return words;
}
// The suffixes come last, so a scan from the front reaches the plain app words and feature words
// before "apparna" or "appens".
const WordList& appFeatureAndSuffixes() {
  static const WordList words = joined({&appWords(), &featureWords(), &appSuffixes()});
  return words;
}
// The extra "språk" keeps that word in this list even if it is dropped from featureWords(). While
// both supply it, it is stored twice, at index 29 and 33, which does not affect a membership test.
const WordList& appFeatureAndLanguage() {
  static const WordList words = joined({&appWords(), &featureWords()}, {U"språk"});
  return words;
}
// Adds the two plural forms but not the genitive "appens", which is the difference in content from
// appWordsAndSuffixes().
const WordList& appWordsAndPlurals() {
  static const WordList words = joined({&appWords()}, {U"appar", U"apparna"});
  return words;
}

// Accepts the ASCII hyphen, the Unicode hyphen and the non-breaking hyphen, the characters that
// can join parts of a compound. En and em dashes are left out and count as clause marks instead.
bool isHyphen(char32_t c) { return c == 0x2D || c == 0x2010 || c == 0x2011; }
// Covers the full stop, exclamation mark, question mark and the single ellipsis character. Three
// typed dots also pass, one at a time.
bool isSentenceEnd(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == 0x2026; }
// Double quotation marks only: straight, curly, low and the two guillemets. Single marks are
// excluded because the same characters serve as apostrophes inside words.
bool isQuoteMark(char32_t c) {
  return c == 0x22 || c == 0x201C || c == 0x201D || c == 0x201E || c == 0xAB || c == 0xBB;
}
// The widest of the four tests: it is true for everything isSentenceEnd() and isQuoteMark()
// accept, and also for colons, brackets, dashes and single quotes. The values are written out
// again here, so a character added to either of those tests must be added to this switch too.
bool isClauseMark(char32_t c) {
  switch (c) {
    case 0x2E:
    case 0x21:
    case 0x3F:
    case 0x2026:
    case 0x3A:
    case 0x3B:
    case 0x22:
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0xAB:
    case 0xBB:
    case 0x28:
    case 0x29:
    case 0x5B:
    case 0x5D:
    case 0x7B:
    case 0x7D:
    // Single quotes and apostrophes count here although isQuoteMark() rejects them: for 0x2019
    // this returns true and isQuoteMark() false.
    case 0x27:
    case 0x2018:
    case 0x2019:
    case 0x2013:
    case 0x2014:
    // The ASCII hyphen is also accepted by isHyphen(), so code that treats "x-y" as one word has
    // to ask isHyphen() first. The other two hyphens, 0x2010 and 0x2011, are not clause marks.
    case 0x2D:
    // The bullet, the asterisk and the greater-than sign commonly open a list item or a quoted
    // line.
    case 0x2022:
    case 0x2A:
    case 0x3E: return true;
    // Commas, slashes and white space, line breaks included, end up here, so a caller for whom
    // those also end a clause must test them itself.
    default: return false;
  }
}

}  // namespace dorvu::text::BrandName::tables
