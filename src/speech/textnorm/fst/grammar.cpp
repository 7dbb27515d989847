/*
 * Finds a language's grammars among the built-in members, loads them on first use and runs a text
 * through them. normalize() asks grammars() for the stages, which come from load_slot() and
 * load_grammar(), and normalize_with() passes them on to driver::run. The slots last as long as
 * the process, and the raw pointers in LanguageGrammars point into them.
 */
#include "speech/textnorm/fst/grammar.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "speech/textnorm/fst/driver.h"
#include "speech/textnorm/fst/grammar_members.h"

namespace sonvexa::textnorm::fst {

namespace {

std::atomic<size_t> g_loaded{0};

// The other two fields are written only inside the single run guarded by once, and read after it.
struct Slot {
  std::once_flag once;
  engine::TransducerPtr fst;
  std::string error;
};

const engine::Transducer* load_slot(Slot& slot, std::string_view name) {
  // Simultaneous first callers wait here for one load. A reported error counts as a finished run,
  // so a damaged member is neither retried nor logged again.
  std::call_once(slot.once, [&] {
    const auto member = built_in_member(name);
    if (!member) {
      slot.error = "missing";
    } else {
      auto result = load_grammar(member->bytes);
      if (auto* err = std::get_if<LoadError>(&result)) {
        slot.error = err->reason;
      } else {
        slot.fst = std::move(std::get<0>(result));
        ++g_loaded;
      }
    }
    if (!slot.fst)
      std::fprintf(stderr, "textnorm: built-in grammar %.*s cannot be used: %s\n", static_cast<int>(name.size()),
                   name.data(), slot.error.c_str());
  });
  return slot.fst.get();
}

struct LanguageInfo {
  std::string_view code, classify, verbalize, postprocess, joiner;
};

// The order has to match enum Language, because indices are cast to and from it: "hi" is entry 4,
// as is Language::hi. An empty postprocess name means the language has no such stage.
constexpr std::array<LanguageInfo, 7> kLanguages = {{
    {"de", "de_classify.fst", "de_verbalize.fst", "", " "},
    {"en", "en_classify.fst", "en_verbalize.fst", "en_postprocess.fst", " "},
    {"es", "es_classify.fst", "es_verbalize.fst", "", " "},
    {"fr", "fr_classify.fst", "fr_verbalize.fst", "", " "},
    {"hi", "hi_classify.fst", "hi_verbalize.fst", "hi_postprocess.fst", " "},
    {"ja", "ja_classify.fst", "ja_verbalize.fst", "", ""},
    {"zh", "zh_classify.fst", "zh_verbalize.fst", "", ""},
}};

}  // namespace

std::optional<Language> language_from_code(std::string_view code) {
  for (size_t i = 0; i < kLanguages.size(); ++i)
    if (code == kLanguages[i].code) return static_cast<Language>(i);
  return std::nullopt;
}

// The error text names the expectation that did not hold, followed by the reason.
std::variant<engine::TransducerPtr, LoadError> load_grammar(std::string_view stored) {
  auto content = gunzip_member(stored);
  if (auto* err = std::get_if<LoadError>(&content)) return LoadError{"bundled grammar is valid gzip: " + err->reason};
  auto machine = read_binary(std::get<std::string>(content));
  if (auto* err = std::get_if<LoadError>(&machine))
    return LoadError{"bundled grammar is valid OpenFST binary: " + err->reason};
  return engine::to_transducer(std::get<Machine>(machine));
}

std::optional<LanguageGrammars> grammars(Language lang) {
  static std::array<std::array<Slot, 3>, 7> slots;
  const auto i = static_cast<size_t>(lang);
  const LanguageInfo& info = kLanguages[i];
  LanguageGrammars g;
  g.classify = load_slot(slots[i][0], info.classify);
  if (!g.classify) return std::nullopt;
  g.verbalize = load_slot(slots[i][1], info.verbalize);
  if (!g.verbalize) return std::nullopt;
  // Skipped for an empty name, which load_slot() would look up as a member and report as missing.
  if (!info.postprocess.empty()) {
    g.postprocess = load_slot(slots[i][2], info.postprocess);
    if (!g.postprocess) return std::nullopt;
  }
  return g;
}

Opt normalize_with(const LanguageGrammars& g, Language lang, std::string_view text) {
  // A null stage becomes an empty Step, as for "de", which has no postprocess grammar.
  auto step = [](const engine::Transducer* t) -> driver::Step {
    if (!t) return {};
    return [t](std::string_view s) { return engine::apply(*t, s); };
  };
  return driver::run(step(g.classify), step(g.verbalize), step(g.postprocess), text,
                     kLanguages[static_cast<size_t>(lang)].joiner);
}

Opt normalize(Language lang, std::string_view text) {
  const auto g = grammars(lang);
  if (!g) return std::nullopt;
  return normalize_with(*g, lang, text);
}

// Counts successful loads only: a first German text brings it to 2, a first English one adds 3.
size_t members_loaded() { return g_loaded.load(); }

std::optional<StoredMember> built_in_member(std::string_view name) {
  for (const auto& m : grammar_members())
    if (m.name == name) return m;
  return std::nullopt;
}

}  // namespace sonvexa::textnorm::fst
