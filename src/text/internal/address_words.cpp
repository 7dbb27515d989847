/*
 * Holds the fixed vocabularies for telling dictated mail and web addresses apart from ordinary
 * Swedish, Norwegian and English words. Each accessor builds its set on the first call and returns
 * a reference to that same object from then on, so callers share the data and no set is built
 * before it is needed. All tables but one are literal lists generated by a macro; the last is
 * merged from two of the others plus some extra words. Nothing here decides what a hit means; that
 * is left to the caller.
 */
#include "text/internal/address_words.h"

namespace dorvu::text::SpokenAddresses::words {

// Each use defines one accessor. The list is variadic because the commas between the words would
// otherwise count as separate macro arguments. The function-local static is initialised once even
// when several threads make the first call, and it lets one table use another without depending on
// initialisation order between source files. Keep the comma after each word: adjacent literals
// join, so U"ab" U"cd" compiles as the single entry "abcd" and neither word is found.
#define DORVU_SET(name, ...)                    \
  const WordSet& name() {                       \
    static const WordSet words = {__VA_ARGS__}; \
    return words;                               \
  }

// Entries are compared whole and case-sensitively, so they are lower case without a leading dot:
// "com" is found, ".com" and "Com" are not. Provider domains and abbreviations keep their inner
// dots and need the joined text as key: "gmail.com" hits where "gmail" misses, and "m.fl" hits
// where "m.fl." misses. Tables overlap; "app" is a top-level domain, a subdomain word and a file
// extension, so a hit in one does not rule out another. This first table is not a full list of
// endings: "se", "no" and "net" are not in it.
DORVU_SET(plainTopLevelDomains, U"com", U"org", U"edu", U"gov", U"io", U"ai", U"app", U"dev", U"info", U"biz", U"xyz",
          U"tech", U"mobi", U"co", U"uk", U"eu", U"fi", U"dk", U"nl", U"fr", U"ch", U"pl", U"ee", U"lv", U"lt", U"cz",
          U"jp", U"cn", U"fm", U"ly", U"gg", U"cc")
DORVU_SET(secondLevelLabels, U"co", U"com", U"org", U"net", U"ac", U"gov", U"edu")
DORVU_SET(mailProviderDomains, U"gmail.com", U"googlemail.com", U"hotmail.com", U"hotmail.se", U"hotmail.no",
          U"outlook.com", U"outlook.se", U"live.com", U"live.se", U"live.no", U"msn.com", U"icloud.com", U"me.com",
          U"mac.com", U"yahoo.com", U"yahoo.se", U"yahoo.no", U"proton.me", U"protonmail.com", U"protonmail.ch",
          U"pm.me", U"telia.com", U"online.no", U"aol.com", U"gmx.com", U"gmx.de", U"fastmail.com", U"hey.com")
DORVU_SET(subdomainWords, U"www", U"app", U"api", U"news", U"mail", U"blog", U"shop", U"docs", U"help", U"support",
          U"web", U"cdn", U"static", U"dev", U"login", U"portal", U"my", U"go", U"m", U"en", U"sv", U"no", U"info",
          U"status")
DORVU_SET(fileExtensions, U"pdf", U"doc", U"docx", U"xls", U"xlsx", U"ppt", U"pptx", U"key", U"pages", U"numbers",
          U"png", U"jpg", U"jpeg", U"gif", U"heic", U"svg", U"mp3", U"mp4", U"mov", U"wav", U"zip", U"dmg", U"pkg",
          U"app", U"exe", U"log", U"ini", U"toml", U"conf", U"cfg", U"env", U"lock", U"rst", U"vcf", U"ics", U"tar",
          U"gz", U"mjs", U"scss", U"bak", U"tmp", U"plist")
DORVU_SET(codeExtensions, U"js", U"ts", U"jsx", U"tsx", U"py", U"rb", U"kt", U"java", U"json", U"yaml", U"yml", U"md",
          U"txt", U"html", U"css", U"sh", U"swift", U"go", U"rs", U"php", U"cs", U"cpp", U"h", U"m", U"sql", U"xml",
          U"csv")
DORVU_SET(abbreviations, U"f.eks", U"bl.annat", U"bl.annet", U"m.fl", U"osv", U"dvs", U"etc", U"s.k", U"t.ex", U"d.v.s",
          U"o.s.v", U"tel.nr", U"tfn.nr", U"mob.nr", U"org.nr", U"ref.nr", U"reg.nr", U"pers.nr", U"kund.nr",
          U"order.nr")
DORVU_SET(commonWords, U"the", U"a", U"an", U"this", U"that", U"these", U"those", U"it", U"its", U"and", U"or", U"but",
          U"of", U"in", U"on", U"at", U"to", U"for", U"with", U"by", U"from", U"as", U"is", U"are", U"was", U"be",
          U"my", U"your", U"our", U"their", U"his", U"her", U"next", U"last", U"first", U"main", U"key", U"final",
          U"big", U"en", U"ett", U"den", U"det", U"de", U"dem", U"denna", U"detta", U"och", U"eller", U"men", U"att",
          U"som", U"på", U"i", U"för", U"med", U"till", U"av", U"om", U"är", U"var", U"vi", U"jag", U"du", U"han",
          U"hon", U"ni", U"min", U"din", U"sin", U"vår", U"er", U"nästa", U"sista", U"första", U"varje", U"ingen",
          U"någon", U"hela", U"samma", U"viktig", U"viktiga", U"ny", U"nya", U"nytt", U"andra", U"annan", U"tredje",
          U"fjärde", U"femte", U"et", U"ei", U"og", U"til", U"jeg", U"hun", U"dere", U"neste", U"siste", U"første",
          U"hver", U"nye", U"andre", U"annen", U"fjerde")
DORVU_SET(objectPronouns, U"me", U"us", U"him", U"her", U"them", U"you", U"it", U"mig", U"oss", U"dig", U"honom",
          U"henne", U"dem", U"er", U"meg", U"deg", U"ham", U"dere", U"seg", U"sig")
DORVU_SET(stateWords, U"hosted", U"registered", U"stuck", U"down", U"blocked", U"listed", U"located", U"based", U"set",
          U"up", U"full", U"broken", U"gone", U"back", U"not", U"still", U"also", U"now", U"here", U"there", U"linked",
          U"connected", U"synced", U"stored", U"saved", U"verified", U"working", U"hacked", U"available", U"active",
          U"managed", U"handled", U"different", U"only", U"probably", U"actually", U"currently", U"always", U"never",
          U"nere", U"borta", U"fel", U"feil")
DORVU_SET(typingVerbs, U"skriv", U"lägg", U"sätt", U"använd", U"glöm", U"skrive", U"bruk", U"write", U"type", U"add",
          U"use", U"put", U"enter")
DORVU_SET(greetings, U"hej", U"hejsan", U"hallå", U"tjena", U"okej", U"ok", U"tack", U"hei", U"takk", U"hi", U"hello",
          U"thanks", U"okay")
DORVU_SET(possessiveWords, U"my", U"our", U"your", U"his", U"her", U"their", U"min", U"mitt", U"mi", U"din", U"ditt",
          U"hans", U"hennes", U"vår", U"vårt", U"er", U"ert", U"deras", U"deres")
DORVU_SET(addressWords, U"address", U"adress", U"adressen", U"adresse", U"adressa", U"mail", U"mailen", U"maila",
          U"mailadress", U"mailadressen", U"mejl", U"mejla", U"mejlen", U"mejladress", U"mejladressen", U"email",
          U"e-mail", U"emaila", U"e-post", U"epost", U"e-posten", U"eposten", U"e-postadresse", U"epostadresse")
DORVU_SET(addressNouns, U"address", U"adress", U"adressen", U"adresse", U"adressa", U"mailadress", U"mailadressen",
          U"mejladress", U"mejladressen", U"e-postadress", U"e-postadressen", U"epostadress", U"e-postadresse",
          U"epostadresse")
DORVU_SET(contactWords, U"contact", U"write", U"reach", U"cc", U"skriv", U"skrive", U"kontakt", U"kontakte",
          U"kontakta", U"sende")
DORVU_SET(sendWords, U"till", U"to", U"til", U"åt", U"skicka", U"skickade", U"mejla", U"maila", U"kontakta", U"send")
DORVU_SET(contactVerbs, U"skicka", U"skickar", U"send", U"sende", U"mejla", U"maila", U"email", U"mail", U"kontakta",
          U"kontakte", U"contact", U"kontakt", U"nå", U"når", U"nås", U"reach", U"skriv", U"skrive", U"write", U"hör",
          U"hør", U"hörs", U"høres", U"hittar", U"finner", U"find", U"e-post", U"epost", U"mejl")
DORVU_SET(mailVerbs, U"mejla", U"maila", U"mail", U"email", U"e-mail", U"emaila", U"e-posta")
DORVU_SET(definiteMailNouns, U"mejlen", U"mailen", U"e-posten", U"eposten", U"mejlet", U"mailet")
DORVU_SET(webWords, U"länken", U"sajten", U"adressen", U"hemsidan", U"webbplatsen", U"webbsidan", U"domänen", U"lenken",
          U"siden", U"adresse", U"hjemmesiden", U"nettsiden", U"domenet", U"link", U"site", U"address", U"url",
          U"website", U"domain")
DORVU_SET(webLeadWords, U"på", U"till", U"in", U"från", U"via", U"besök", U"besöka", U"länken", U"sajten", U"adressen",
          U"til", U"inn", U"fra", U"besøk", U"lenken", U"siden", U"to", U"at", U"on", U"from", U"visit", U"link",
          U"site", U"address")
DORVU_SET(wordEndings, U"ate", U"ated", U"ates", U"ating", U"ation", U"ations", U"ing", U"ings", U"ade", U"ades",
          U"ande", U"andet", U"ning", U"ningen", U"ningar", U"ningarna", U"ningens", U"ende", U"ingen", U"inger",
          U"ingene", U"ene", U"ens", U"ets")
DORVU_SET(attLikeWords, U"att", U"ät", U"ätt", U"et")

const WordSet& mailLeadWords() {
  // Running a lambda inside the initialiser allows several building steps while the finished set
  // stays const, and it happens only on the first call.
  static const WordSet words = [] {
    // This is a copy, so the inserts below leave addressWords() unchanged. Going through the
    // accessor also makes sure that table is built before it is read.
    WordSet all = addressWords();
    // begin() and end() come from two separate calls and form a valid range only because the
    // accessor returns the same object each time. An accessor returning by value would break this
    // line.
    all.insert(contactWords().begin(), contactWords().end());
    // Five of these fourteen words are new here: "skicka", "skickade", "send", "e-postadress" and
    // "e-postadressen". The other nine already came from the two sets, and inserting a duplicate
    // changes nothing, so the result has 24 + 10 + 5 = 39 words.
    for (const auto* w : {U"skicka", U"skickade", U"send", U"sende", U"mejla", U"maila", U"mail", U"email", U"kontakta",
                          U"contact", U"e-postadress", U"e-postadressen", U"mejladress", U"mailadress"}) {
      // The loop variable is a pointer to a literal; insert builds a string from it, so the set
      // owns its text.
      all.insert(w);
    }
    return all;
  }();
  return words;
}

}  // namespace dorvu::text::SpokenAddresses::words
