#pragma once
// The built-in grammars by language, loaded on first use, and the per-language normalisers.
#include <optional>
#include <string_view>
#include <variant>

#include "speech/textnorm/fst/engine.h"
#include "speech/textnorm/fst/format.h"
#include "speech/textnorm/text_util.h"

namespace sonvexa::textnorm::fst {

enum class Language { de, en, es, fr, hi, ja, zh };

// Exactly "en", "zh", "ja", "fr", "es", "de" or "hi", compared byte for byte.
std::optional<Language> language_from_code(std::string_view code);

struct StoredMember {
  std::string_view name;
  std::string_view bytes;  // one gzip member
};

// Decompresses and parses one member; damaged data is an error, never an abort.
std::variant<engine::TransducerPtr, LoadError> load_grammar(std::string_view stored);

struct LanguageGrammars {
  const engine::Transducer* classify = nullptr;
  const engine::Transducer* verbalize = nullptr;
  const engine::Transducer* postprocess = nullptr;  // may be null
};

// Loads the language's grammars once for the process. Nothing (with the reason logged once)
// when a member is damaged.
std::optional<LanguageGrammars> grammars(Language lang);

// Written-to-spoken normalisation with the language's grammars; nothing when they cannot load.
Opt normalize(Language lang, std::string_view text);
Opt normalize_with(const LanguageGrammars& g, Language lang, std::string_view text);

// How many members have been loaded so far (for tests of lazy loading).
size_t members_loaded();

// The members as built into the library, by name (for tests and benchmarks).
std::optional<StoredMember> built_in_member(std::string_view name);

}  // namespace sonvexa::textnorm::fst
