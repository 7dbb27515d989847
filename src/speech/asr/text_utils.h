#pragma once

#include <string>
#include <string_view>
#include <vector>

// Small UTF-8 helpers for token pieces: the SentencePiece word marker "▁" (U+2581), blanks,
// Unicode classes and lower-casing.
namespace sonvexa::asr {

inline constexpr std::string_view kWordMarker = "\xE2\x96\x81";

// Starts with "▁" or a space.
bool hasWordMarker(std::string_view piece);
// Removes exactly one leading "▁" or space when present.
std::string stripOneMarker(std::string_view piece);
// Every "▁" becomes a space.
std::string markersToSpaces(std::string_view text);
// Every "▁" removed.
std::string withoutMarkers(std::string_view text);
// Trims space separators and tabs (not line breaks) at both ends.
std::string trimBlanks(std::string_view text);
// Trims space separators, tabs and line breaks at both ends.
std::string trimWhitespaceAndNewlines(std::string_view text);

std::vector<char32_t> decodeUtf8(std::string_view text);
std::string encodeUtf8(const std::vector<char32_t>& cps);

bool isPunctuation(char32_t cp);  // general category P
bool isSymbol(char32_t cp);       // general category S
bool isBlank(char32_t cp);        // space separators and tab
bool isLetter(char32_t cp);
// Unicode full lower-case of a whole text.
std::string lowercased(std::string_view text);

}  // namespace sonvexa::asr
