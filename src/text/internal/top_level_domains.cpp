/*
 * Holds one shared set of domain endings as UTF-32 strings, so that callers can look a word up
 * without building the table themselves.
 */
#include "text/internal/top_level_domains.h"

namespace dorvu::text {

const std::unordered_set<std::u32string>& knownTopLevelDomains() {
  // The set is built on the first call and lives until the program ends, so callers may keep the
  // returned reference. Entries carry no dot and no capitals: "com" is found, ".com" and "COM" are
  // not, so a caller has to cut the ending out and lower-case it before asking.
  static const std::unordered_set<std::u32string> domains = {
      U"com",     U"net",    U"org",    U"edu",    U"gov",   U"mil",     U"int",   U"info",    U"biz",   U"name",
      U"pro",     U"mobi",   U"app",    U"dev",    U"io",    U"ai",      U"co",    U"me",      U"tv",    U"fm",
      U"cc",      U"ly",     U"gg",     U"sh",     U"so",    U"to",      U"ws",    U"xyz",     U"tech",  U"online",
      U"site",    U"store",  U"shop",   U"cloud",  U"blog",  U"email",   U"live",  U"life",    U"world", U"space",
      U"website", U"agency", U"studio", U"design", U"media", U"digital", U"group", U"company", U"team",  U"works",
      U"news",    U"page",   U"se",     U"nu",     U"no",    U"dk",      U"fi",    U"is",      U"de",    U"at",
      U"ch",      U"nl",     U"be",     U"fr",     U"es",    U"it",      U"pt",    U"pl",      U"cz",    U"sk",
      U"ee",      U"lv",     U"lt",     U"uk",     U"ie",    U"eu",      U"us",    U"ca",      U"au",    U"nz",
      U"jp",      U"cn",     U"kr",     U"in",     U"ru",    U"ua",      U"br",    U"mx",      U"ar",    U"za",
      U"hu",      U"ro",     U"gr",     U"tr",     U"il",    U"sg",      U"hk",    U"tw",      U"ax",    U"fo",
      U"gl"};
  return domains;
}

}  // namespace dorvu::text
