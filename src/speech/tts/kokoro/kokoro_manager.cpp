/*
 * Turns text into speech in three steps: a language front end makes a phoneme string, the
 * vocabulary encodes it as ids, and the synthesizer runs those ids with a voice pack's style for
 * that length. One-shot calls go through runSynthesis, which makes a single pass, while streaming
 * cuts the phonemes into growing pieces and hands each result to a sink. Models, vocabulary,
 * voices and language pipelines belong to the shared store, which loads them when first asked. The
 * manager's own mutex guards the settings a caller can replace: default voice, phonemizer,
 * normalizer and the English sources. Those are mostly copied out under the lock and used after it
 * is released, so slow work does not block the setters; the English phonemizer is the exception.
 */
#include "speech/tts/kokoro/kokoro_manager.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "speech/foundation/ascii_text.h"
#include "speech/foundation/audio_wav.h"
#include "speech/tts/kokoro/frontends/japanese/japanese_g2p.h"
#include "speech/tts/kokoro/frontends/spanish/spanish_g2p.h"
#include "speech/tts/frontend/english_normalizer.h"
#include "speech/tts/frontend/text_normalizer.h"
#include "speech/tts/kokoro/kokoro_synthesizer.h"
#include "speech/tts/kokoro/kokoro_vocab.h"

namespace sonvexa::tts {

namespace {

// Translates the variant for the text normalizer. The return after the switch serves a value
// outside the enumerators, which is then treated as English.
NemoTextNormalizer::Language languageOf(KokoroVariant variant) {
  switch (variant) {
    case KokoroVariant::english: return NemoTextNormalizer::Language::english;
    case KokoroVariant::mandarin: return NemoTextNormalizer::Language::mandarin;
    case KokoroVariant::japanese: return NemoTextNormalizer::Language::japanese;
    case KokoroVariant::spanish: return NemoTextNormalizer::Language::spanish;
    case KokoroVariant::french: return NemoTextNormalizer::Language::french;
  }
  return NemoTextNormalizer::Language::english;
}

// Both tests look at one scalar and serve splitPhonemes, which cuts just after a match, so the
// mark stays with the piece it closes.
bool isSentenceEnd(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026' || c == U'\u3002'; }
bool isClauseEnd(char32_t c) {
  return c == U',' || c == U';' || c == U':' || c == U'\u2014' || c == U'\u3001' || c == U'\uFF0C';
}

// Encodes the half-open range [from, to), so from == to gives an empty string. There is no bounds
// check: the caller keeps `to` within s.size().
std::string toUtf8(const std::vector<char32_t>& s, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) appendUtf8(out, s[i]);
  return out;
}

// An empty string counts as blank too, since the search then finds nothing.
bool isBlank(const std::string& s) { return s.find_first_not_of(" \t\n") == std::string::npos; }

std::string trimmed(const std::string& s) { return std::string(trimBytes(s, " ")); }

}  // namespace

// A store passed in wins: directory and computeUnits are then unused, and the store keeps the
// variant it was built with. That variant has to match this one for Mandarin, Japanese and French,
// because the store refuses to build those pipelines for another language.
KokoroManager::KokoroManager(KokoroVariant variant, std::optional<std::string> defaultVoice,
                             std::optional<std::filesystem::path> directory, KokoroComputeUnits computeUnits,
                             std::shared_ptr<KokoroModelStore> modelStore)
    : m_store(modelStore ? std::move(modelStore)
                         : std::make_shared<KokoroModelStore>(std::move(directory), computeUnits, variant)),
      m_variant(variant),
      m_defaultVoice(defaultVoice.value_or(std::string(KokoroVariants::defaultVoice(variant)))),
      m_normalizer([](std::string_view text, KokoroVariant v) {
        // English: the grammar, then our own passes when it changed nothing.
        if (v == KokoroVariant::english) return EnglishTextNormalizer::normalize(text);
        // English has already returned above, so languageOf is asked here about the other
        // variants.
        return NemoTextNormalizer::normalize(text, languageOf(v));
      }) {}

// Does ahead of time what the first request would otherwise wait for. The store must load first,
// because voice packs need the model folder it finds. Skipping this call is allowed: the request
// paths load what they need themselves.
Result<void> KokoroManager::initialize(const std::set<std::string>& preloadVoices) {
  if (auto r = m_store->loadIfNeeded(); !r) return r;
  if (m_variant == KokoroVariant::english) {
    // Loading ahead of time includes the word model, so its failure is heard here; the lexicon
    // is only warmed and never fails.
    if (auto g2p = m_store->warmEnglishG2P(); !g2p) return g2p;
    // Runs after loadIfNeeded so that the vocabulary is there when the store filters the lexicon
    // by its symbols.
    adoptEnglishSources();
  }
  if (m_variant == KokoroVariant::spanish) (void)m_store->spanishLexicon();  // warms the cache; never fails
  if (m_variant == KokoroVariant::french) {
    if (auto french = m_store->frenchG2PPipeline(); !french) return fail(french.error());
    // Words outside the French lexicon go to the multilingual model; its files come now.
    if (auto g2p = m_store->warmMultilingualG2P(); !g2p) return fail(g2p.error());
  }
  for (const auto& v : preloadVoices)
    if (auto p = m_store->voicePack(v); !p) return fail(p.error());
  // The normalizer builds its grammars on its first text, which took longer than the first
  // piece's synthesis: it is done here, so that the first reading's first sound does not wait.
  Normalizer normalizer;
  {
    // The normalizer is copied under the lock and called outside it, so building the grammars does
    // not hold up the setters.
    std::lock_guard lock(m_mutex);
    normalizer = m_normalizer;
  }
  // setNormalizer may have stored an empty function, and calling one throws, hence the test. The
  // text "a" is there to trigger the building; its result is dropped.
  if (normalizer) (void)normalizer("a", m_variant);
  return {};
}

// Works in two locked steps with the store call between them, since that call may fetch files and
// takes the store's own lock.
void KokoroManager::adoptEnglishSources() {
  {
    std::lock_guard lock(m_mutex);
    // One non-empty map is enough to count as set, whether the caller filled it or an earlier
    // adoption did. While both are empty the store is asked again, which is how a lexicon that
    // failed to load gets another chance.
    if (!m_englishWords.empty() || !m_englishCased.empty()) return;
  }
  // The lexicon and the word model fill only what the caller has not set.
  auto sources = m_store->englishSources();
  std::lock_guard lock(m_mutex);
  // Checked a second time because a caller may have set a lexicon while the store was working;
  // that one must not be overwritten. The two maps are taken as a pair, so a caller's words are
  // never mixed with the store's cased entries.
  if (m_englishWords.empty() && m_englishCased.empty()) {
    m_englishWords = std::move(sources.words);
    m_englishCased = std::move(sources.caseSensitive);
  }
  if (!m_englishG2P) m_englishG2P = std::move(sources.wordG2P);
}

// Asks the store directly, so the answer turns false again after cleanup().
bool KokoroManager::isAvailable() const { return m_store->isLoaded(); }

void KokoroManager::setDefaultVoice(std::string voice) {
  std::lock_guard lock(m_mutex);
  m_defaultVoice = std::move(voice);
}

std::string KokoroManager::defaultVoice() const {
  std::lock_guard lock(m_mutex);
  return m_defaultVoice;
}

void KokoroManager::setPhonemizer(std::shared_ptr<KokoroPhonemizer> phonemizer) {
  std::lock_guard lock(m_mutex);
  m_phonemizer = std::move(phonemizer);
}

void KokoroManager::setNormalizer(Normalizer normalizer) {
  std::lock_guard lock(m_mutex);
  m_normalizer = std::move(normalizer);
}

// Empties the store but leaves this object's settings alone: default voice, phonemizer, normalizer
// and English sources survive. The next synthesis loads the models again through loadIfNeeded.
void KokoroManager::cleanup() { m_store->cleanup(); }

void KokoroManager::setEnglishLexicon(std::map<std::string, std::vector<std::string>> words,
                                      std::map<std::string, std::vector<std::string>> caseSensitive) {
  // Both maps change under one lock, so a request sees either the old pair or the new one. Passing
  // two empty maps makes the next English request using the built-in front end ask the store for
  // its lexicon again.
  std::lock_guard lock(m_mutex);
  m_englishWords = std::move(words);
  m_englishCased = std::move(caseSensitive);
}

void KokoroManager::setEnglishCustomLexicon(std::map<std::string, std::string> lexicon) {
  std::lock_guard lock(m_mutex);
  m_englishCustom = std::move(lexicon);
}

void KokoroManager::setEnglishWordG2P(KokoroEnglishPhonemizer::WordG2P g2p) {
  std::lock_guard lock(m_mutex);
  m_englishG2P = std::move(g2p);
}

bool KokoroManager::containsNonPhonemeScalars(std::string_view text) {
  for (char32_t c : utf8Scalars(text)) {
    // The gap between 0x2F and 0x3A leaves out the ASCII digits: "3" is 0x33 and makes the answer
    // true, as does a line break at 0x0A. A space, 0x20, is accepted, and so are Latin letters
    // with accents and the IPA blocks inside 0xC0 to 0x3FF.
    const bool phonemeScalar = (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x7E) || c == 0xAB || c == 0xBB ||
                               (c >= 0xC0 && c <= 0x3FF) || (c >= 0x1D00 && c <= 0x1DBF) ||
                               (c >= 0x2010 && c <= 0x2027) || c == 0x2039 || c == 0x203A;
    if (!phonemeScalar) return true;
  }
  return false;
}

// Covers the ideograph blocks and their extensions, plus U+3007, the ideographic zero, which lies
// outside those blocks. Kana and full-width punctuation do not count.
bool KokoroManager::containsHan(std::string_view text) {
  for (char32_t c : utf8Scalars(text))
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
        (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007)
      return true;
  return false;
}

// Guards against a front end that succeeds with nothing to speak: an empty string or "., " is
// turned into an error. The Spanish and French branches pass the caller's original text as
// `input`, so the message shows what was typed rather than the normalised form.
Result<std::string> KokoroManager::requireLetterPhonemes(std::string phonemes, std::string_view input) {
  for (char32_t c : utf8Scalars(phonemes))
    if (u_isalpha(static_cast<UChar32>(c))) return phonemes;
  return fail(KokoroErrors::inputProcessingFailed("G2P produced no phonemes for '" + std::string(input) + "'."));
}

// Picks the front end by variant; a phonemizer set by the caller replaces the built-in one, but
// normalisation still comes first. An absent normalizedText means that the input was taken as
// phonemes already. The English case leaves the switch and is handled below it.
Result<KokoroManager::FrontEndResult> KokoroManager::normalizeAndPhonemize(std::string_view text) {
  std::shared_ptr<KokoroPhonemizer> phonemizer;
  Normalizer normalizer;
  {
    // The shared pointer copy keeps the phonemizer alive for this request even if setPhonemizer
    // replaces it meanwhile.
    std::lock_guard lock(m_mutex);
    phonemizer = m_phonemizer;
    normalizer = m_normalizer;
  }
  const auto normalize = [&](std::string_view t) { return normalizer ? normalizer(t, m_variant) : std::string(t); };
  switch (m_variant) {
    case KokoroVariant::mandarin: {
      // The Mandarin pipeline needs the store's model folder, which is known once the models are
      // loaded; without this step it would report that the folder is not initialized.
      if (auto r = m_store->loadIfNeeded(); !r) return fail(r.error());
      std::string s = normalize(text);
      // Without a Han character the text is taken as phonemes and goes on after normalisation. The
      // test comes after the normalizer, so it judges what the normalizer wrote, not what was
      // typed.
      if (!containsHan(s)) return FrontEndResult{std::nullopt, std::move(s)};
      Result<std::string> p = std::string();
      if (phonemizer) {
        p = phonemizer->phonemize(s);
      } else {
        auto mandarin = m_store->mandarinG2PPipeline();
        if (!mandarin) return fail(mandarin.error());
        p = (*mandarin)->phonemize(s);
      }
      if (!p) return fail(p.error());
      return FrontEndResult{std::move(s), std::move(*p)};
    }
    case KokoroVariant::japanese: {
      // Text such as "konnichiwa" passes through untouched as phonemes, while "3" or any kana
      // sends the whole text to the front end. Empty text goes there as well, because the scalar
      // test alone would let it pass as phonemes.
      if (!text.empty() && !containsNonPhonemeScalars(text)) return FrontEndResult{std::nullopt, std::string(text)};
      std::string s = normalize(JapaneseCutlet::preNormalize(text));
      Result<std::string> p = std::string();
      if (phonemizer) {
        p = phonemizer->phonemize(s);
      } else {
        auto japanese = m_store->japaneseG2PPipeline();
        if (!japanese) return fail(japanese.error());
        p = (*japanese)->phonemize(s);
      }
      if (!p) return fail(p.error());
      return FrontEndResult{std::move(s), std::move(*p)};
    }
    case KokoroVariant::spanish: {
      std::string s = normalize(text);
      // The store answers with an empty lexicon when it cannot load one, so the built-in Spanish
      // path keeps working by spelling rules instead of failing.
      auto p = phonemizer ? phonemizer->phonemize(s)
                          : Result<std::string>(SpanishG2P::phonemize(s, m_store->spanishLexicon()));
      if (!p) return fail(p.error());
      auto checked = requireLetterPhonemes(std::move(*p), text);
      if (!checked) return fail(checked.error());
      return FrontEndResult{std::move(s), std::move(*checked)};
    }
    case KokoroVariant::french: {
      std::string s = normalize(text);
      Result<std::string> p = std::string();
      if (phonemizer) {
        p = phonemizer->phonemize(s);
      } else {
        // Unlike Spanish, French has no path without its lexicon: a pipeline that cannot be built
        // ends the request with the store's error.
        auto french = m_store->frenchG2PPipeline();
        if (!french) return fail(french.error());
        p = (*french)->phonemize(s);
      }
      if (!p) return fail(p.error());
      auto checked = requireLetterPhonemes(std::move(*p), text);
      if (!checked) return fail(checked.error());
      return FrontEndResult{std::move(s), std::move(*checked)};
    }
    case KokoroVariant::english: break;
  }
  // Blank English input is refused before any normalising or loading. The other branches have no
  // such test.
  if (isBlank(std::string(text))) return fail(KokoroErrors::inputProcessingFailed("(empty input)"));
  std::string normalized = normalize(text);
  Result<std::string> phonemes = std::string();
  if (phonemizer) {
    phonemes = phonemizer->phonemize(normalized);
  } else {
    // Punctuation the vocabulary knows is kept; without a vocabulary, none is.
    std::set<std::string> punctuation;
    auto loaded = m_store->loadIfNeeded();
    auto vocab = loaded ? m_store->vocabulary() : Result<KokoroVocab>(fail(loaded.error()));
    // Without initialize() the first English request fetches the lexicon and the word model.
    if (vocab) adoptEnglishSources();
    if (!vocab) m_logger.warning("English lexicon unavailable (" + vocab.error().message + "); using BART G2P only");
    if (vocab) {
      for (const auto& [sym, _] : vocab->map()) {
        // An empty symbol has no first scalar to read, so it becomes 0 here and is dropped by the
        // size test below.
        const auto c = static_cast<UChar32>(sym.empty() ? 0 : sym[0]);
        // Keeps single scalars that are neither letter, number nor white space: "," goes in, while
        // "a", "1" and " " stay out.
        if (sym.size() == 1 && !u_isalpha(c) && u_getNumericValue(c) == U_NO_NUMERIC_VALUE && !u_isUWhiteSpace(c)) {
          std::string one;
          appendUtf8(one, sym[0]);
          punctuation.insert(one);
        }
      }
    }
    // The lock is held through phonemize, so setters wait until the text is done. The mutex is not
    // recursive: a word model set with setEnglishWordG2P must not call back into a method of this
    // manager that locks, such as defaultVoice(), or it would deadlock.
    std::lock_guard lock(m_mutex);
    const KokoroEnglishPhonemizer english(m_englishWords, m_englishCased, m_englishCustom, std::move(punctuation),
                                          m_englishG2P);
    phonemes = english.phonemize(normalized);
  }
  if (!phonemes) return fail(phonemes.error());
  return FrontEndResult{std::move(normalized), std::move(*phonemes)};
}

Result<std::string> KokoroManager::phonemes(std::string_view text) {
  auto r = normalizeAndPhonemize(text);
  if (!r) return fail(r.error());
  return r->phonemes;
}

// The normalised text travels along so that the result can report it; it plays no part in the
// synthesis itself.
Result<KokoroSynthesisResult> KokoroManager::synthesizeDetailed(std::string_view text,
                                                                const std::optional<std::string>& voice, float speed,
                                                                std::stop_token stop) {
  auto fe = normalizeAndPhonemize(text);
  if (!fe) return fail(fe.error());
  return runSynthesis(fe->phonemes, fe->normalizedText, voice, speed, stop);
}

Result<std::vector<uint8_t>> KokoroManager::synthesize(std::string_view text, const std::optional<std::string>& voice,
                                                       float speed, std::stop_token stop) {
  auto r = synthesizeDetailed(text, voice, speed, stop);
  if (!r) return fail(r.error());
  return wav(*r);
}

// Skips the front end, so the result carries no normalised text.
Result<KokoroSynthesisResult> KokoroManager::synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                                            const std::optional<std::string>& voice,
                                                                            float speed, std::stop_token stop) {
  return runSynthesis(phonemes, std::nullopt, voice, speed, stop);
}

Result<std::vector<uint8_t>> KokoroManager::synthesizeFromPhonemes(std::string_view phonemes,
                                                                   const std::optional<std::string>& voice, float speed,
                                                                   std::stop_token stop) {
  auto r = synthesizeFromPhonemesDetailed(phonemes, voice, speed, stop);
  if (!r) return fail(r.error());
  return wav(*r);
}

Result<std::vector<uint8_t>> KokoroManager::wav(const KokoroSynthesisResult& result) const {
  auto bytes = AudioWAV::data(result.samples, static_cast<double>(result.sampleRate), false);
  if (!bytes) return fail(KokoroErrors::audioConversionFailed(bytes.error().message));
  return bytes;
}

// Walks over scalars, not bytes, so a cut cannot fall inside a UTF-8 sequence. With a limit of 6,
// "ab, cd ef" gives "ab," and "cd ef": the comma is the last break in the first six scalars, and
// the rest then fits whole.
std::vector<std::string> KokoroManager::splitPhonemes(std::string_view phonemes, size_t maxScalars) {
  std::vector<std::string> pieces;
  // A limit of 0 would set the cut at the start again and the loop below would not end.
  if (maxScalars == 0) return pieces;
  const auto s = utf8Scalars(phonemes);
  size_t start = 0;
  while (start < s.size()) {
    while (start < s.size() && s[start] == U' ') ++start;
    if (start >= s.size()) break;
    if (s.size() - start <= maxScalars) {
      pieces.push_back(trimmed(toUtf8(s, start, s.size())));
      break;
    }
    const size_t limit = start + maxScalars;  // one past the last scalar a piece may hold
    size_t cut = 0;
    // The whole window is searched for a sentence end before clause marks are tried, so an early
    // full stop beats a later comma. The scan runs backwards to make the piece as long as
    // possible. It stops before the window's first scalar, so a lone leading mark does not become
    // a piece of its own here.
    for (auto isBreak : {isSentenceEnd, isClauseEnd}) {
      for (size_t i = limit; i > start + 1 && cut == 0; --i)
        if (isBreak(s[i - 1])) cut = i;
      if (cut) break;
    }
    if (!cut)
      for (size_t i = limit; i > start + 1 && cut == 0; --i)
        if (s[i - 1] == U' ') cut = i;
    // With no break at all, "abcdef" and a limit of 4 give "abcd" and "ef". The cut lies beyond
    // `start` in every case, which is what makes the loop end.
    if (!cut) cut = limit;
    std::string piece = trimmed(toUtf8(s, start, cut));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    start = cut;
  }
  return pieces;
}

// With the defaults the limits run 32, 128, then 512 or maxPhonemeLength if that is smaller, and
// stay there.
std::vector<std::string> KokoroManager::streamingPieces(std::string_view phonemes, size_t firstScalars, size_t growth) {
  std::vector<std::string> pieces;
  std::string_view rest = phonemes;
  // A first limit of 0 is raised to 1, since splitPhonemes returns nothing for 0 and the stream
  // would end silently.
  size_t limit = std::max<size_t>(firstScalars, 1);
  for (;;) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) break;
    // The first piece alone is used: the rest is split afresh on the next round under a larger
    // limit.
    auto cut = splitPhonemes(rest, limit);
    if (cut.empty()) break;
    // The piece is `rest`'s own bytes up to its cut (only blanks are trimmed around it).
    pieces.push_back(std::move(cut.front()));
    // This byte count is right because leading spaces were removed above, so the piece starts
    // exactly where `rest` does. Spaces trimmed from its end stay in `rest` and are skipped on the
    // next round.
    rest.remove_prefix(std::min(rest.size(), pieces.back().size()));
    limit = std::min<size_t>(limit * std::max<size_t>(growth, 1), KokoroConstants::maxPhonemeLength);
  }
  return pieces;
}

// The front end runs over the whole text before the first piece is made; its errors therefore
// arrive before the sink is called.
Result<void> KokoroManager::synthesizeStreaming(std::string_view text, const PieceSink& sink,
                                                const std::optional<std::string>& voice, float speed,
                                                std::stop_token stop) {
  auto fe = normalizeAndPhonemize(text);
  if (!fe) return fail(fe.error());
  return synthesizeFromPhonemesStreaming(fe->phonemes, sink, voice, speed, stop);
}

Result<void> KokoroManager::synthesizeFromPhonemesStreaming(std::string_view phonemes, const PieceSink& sink,
                                                            const std::optional<std::string>& voice, float speed,
                                                            std::stop_token stop) {
  if (auto r = m_store->loadIfNeeded(); !r) return fail(r.error());
  auto vocab = m_store->vocabulary();
  if (!vocab) return fail(KokoroErrors::modelNotLoaded("vocab.json"));
  // Comes after loadIfNeeded because the store cannot find a voice before it knows its model
  // folder. One pack serves the whole stream, so a change of default voice takes effect with the
  // next request.
  auto pack = m_store->voicePack(voice.value_or(defaultVoice()));
  if (!pack) return fail(pack.error());
  for (const auto& piece : streamingPieces(phonemes)) {
    auto part = synthesizePiece(piece, *vocab, *pack, speed, stop, 0);
    if (!part) return fail(part.error());
    part->phonemes = piece;
    // An empty sink is allowed, and the pieces are then made and dropped. An error in a later
    // piece is returned after earlier ones have already been delivered.
    if (sink && !sink(std::move(*part))) return {};
  }
  return {};
}

// Tries the piece in one pass and, if it needs too many acoustic frames, splits it and calls
// itself on the parts. The caller sees one joined result whose samples are in text order.
Result<KokoroSynthesisResult> KokoroManager::synthesizePiece(const std::string& phonemes, const KokoroVocab& vocab,
                                                             const KokoroVoicePack& pack, float speed,
                                                             std::stop_token stop, int depth) {
  auto ids = vocab.encode(phonemes);
  if (!ids) return fail(ids.error());
  // The style depends on the phoneme count, so after a split each part gets the style for its own
  // length.
  const auto styles = pack.slice(KokoroVocab::phonemeLength(phonemes));
  auto r = KokoroSynthesizer::synthesize(*ids, styles.styleS, styles.styleTimbre, speed, *m_store, stop);
  // Other errors are returned at once, as shorter input is tried for the frame cap alone. The
  // depth limit of 8 bounds the recursion.
  if (r || !r.error().is(KokoroError::acousticFramesExceedCap) || depth >= 8) return r;
  // Too many frames for one pass: halve the piece at its best boundary and speak both halves.
  const size_t n = static_cast<size_t>(KokoroVocab::phonemeLength(phonemes));
  // Rounding up keeps the limit at 1 or more: a length of 7 gives 4. Breaks before the limit can
  // yield more than two parts, for instance "ab, cdefgh" with a limit of 5 gives "ab,", "cdefg"
  // and "h".
  const auto halves = splitPhonemes(phonemes, (n + 1) / 2);
  // A piece that cannot be divided further returns the original frame cap error.
  if (halves.size() < 2) return r;
  m_logger.debug("Splitting a piece of " + std::to_string(n) + " phonemes that exceeded the frame cap");
  KokoroSynthesisResult joined;
  for (const auto& h : halves) {
    auto part = synthesizePiece(h, vocab, pack, speed, stop, depth + 1);
    // One failing part fails the whole piece; samples already joined are discarded.
    if (!part) return part;
    joined.samples.insert(joined.samples.end(), part->samples.begin(), part->samples.end());
    joined.encoderTokens += part->encoderTokens;
    joined.acousticFrames += part->acousticFrames;
    joined.inputIds.insert(joined.inputIds.end(), part->inputIds.begin(), part->inputIds.end());
    joined.predictedDurations.insert(joined.predictedDurations.end(), part->predictedDurations.begin(),
                                     part->predictedDurations.end());
    for (KokoroStage st : KokoroStages::allCases()) joined.timings.of(st) += part->timings.of(st);
  }
  return joined;
}

// The common end of the one-shot calls. The store comes first, because both the vocabulary and the
// voice pack depend on what loadIfNeeded finds; after a cleanup() this is where the models come
// back.
Result<KokoroSynthesisResult> KokoroManager::runSynthesis(std::string_view phonemes,
                                                          std::optional<std::string> normalizedText,
                                                          const std::optional<std::string>& voice, float speed,
                                                          std::stop_token stop) {
  if (auto r = m_store->loadIfNeeded(); !r) return fail(r.error());
  auto vocab = m_store->vocabulary();
  if (!vocab) return fail(KokoroErrors::modelNotLoaded("vocab.json"));
  const std::string voiceName = voice.value_or(defaultVoice());
  auto pack = m_store->voicePack(voiceName);
  if (!pack) return fail(pack.error());

  // One pass: a string over 510 scalars or over the frame cap is refused, not cut; the caller
  // chunks (streaming does so itself).
  auto ids = vocab->encode(phonemes);
  if (!ids) return fail(ids.error());
  const auto styles = pack->slice(KokoroVocab::phonemeLength(phonemes));
  auto synthesized = KokoroSynthesizer::synthesize(*ids, styles.styleS, styles.styleTimbre, speed, *m_store, stop);
  if (!synthesized) return fail(synthesized.error());
  KokoroSynthesisResult result = std::move(*synthesized);
  result.normalizedText = std::move(normalizedText);
  result.phonemes = std::string(phonemes);
  return result;
}

}  // namespace sonvexa::tts
