#pragma once
// The English front end Inflect shares with StyleTTS2: the grapheme-to-phoneme assets, the
// lexicon cache and the shared word model, reduced to the tokens Inflect's table knows.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "speech/foundation/result.h"
#include "speech/tts/frontend/lexicon_cache.h"

namespace sonvexa::tts::InflectFrontEnd {

// Fetches the grapheme-to-phoneme assets (below `directory` when given) and the lexicon cache
// (always in the default cache), loads the shared word model and returns the lexicon's two maps
// holding only entries made of `allowedTokens`.
Result<LexiconAssetCache::Lexicons> load(const std::optional<std::filesystem::path>& directory,
                                         const std::set<std::string>& allowedTokens);

}  // namespace sonvexa::tts::InflectFrontEnd
