/*
 * Turns a sentence, already split into characters, into model inputs and picks a reading for the
 * requested polyphones from the classifier's scores. Vocabulary text passes through load, parse
 * and make, which resolves the four special ids before a tokenizer is handed out. disambiguate
 * encodes the sentence once, runs the model per usable target and compares only the scores of that
 * character's catalog candidates. Failures travel up as Result errors, while targets that cannot
 * be looked up are left out of the answer.
 */
#include "speech/tts/kokoro/frontends/mandarin/mandarin_g2pw.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "speech/tts/kokoro/kokoro_synthesizer.h"
#include "speech/tts/kokoro/kokoro_vocab.h"

namespace sonvexa::tts {

Result<MandarinBertTokenizer> MandarinBertTokenizer::make(std::map<std::string, int32_t> vocab) {
  MandarinBertTokenizer t;
  // Runs in parallel with names: the id found for names[i] is stored through ids[i], so both
  // arrays must keep the same order.
  int32_t* ids[] = {&t.m_cls, &t.m_sep, &t.m_pad, &t.m_unk};
  const char* names[] = {"[CLS]", "[SEP]", "[PAD]", "[UNK]"};
  for (int i = 0; i < 4; ++i) {
    auto it = vocab.find(names[i]);
    if (it == vocab.end())
      return fail(MandarinG2pwError::MissingSpecialToken,
                  std::string("BERT vocab is missing required special token '") + names[i] + "'");
    *ids[i] = it->second;
  }
  t.m_vocab = std::move(vocab);
  return t;
}

Result<MandarinBertTokenizer> MandarinBertTokenizer::parse(std::string_view text, const std::filesystem::path& file) {
  std::vector<std::string_view> lines;
  size_t from = 0;
  for (;;) {
    const size_t nl = text.find('\n', from);
    lines.push_back(text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  // Splitting an empty text still yields one empty line, so emptiness is tested on the text and
  // not on the line count.
  if (text.empty()) return fail(MandarinG2pwError::EmptyVocab, "BERT vocab at " + file.string() + " is empty");
  if (lines.size() >= (size_t{1} << 31))
    return fail(MandarinG2pwError::EmptyVocab, "BERT vocab at " + file.string() + " is too long");
  std::map<std::string, int32_t> vocab;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only the empty piece after a final newline is skipped. A blank line elsewhere keeps its
    // number, because ids are zero-based line numbers: in "a\n\nb\n" the token b gets id 2. A
    // repeated token ends up with its last line.
    if (line.empty() && i + 1 == lines.size()) continue;
    vocab[std::string(line)] = static_cast<int32_t>(i);
  }
  return make(std::move(vocab));
}

Result<MandarinBertTokenizer> MandarinBertTokenizer::load(const std::filesystem::path& file) {
  auto text = readUtf8File(file);
  if (!text) return fail(text.error());
  return parse(*text, file);
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& chars,
                                                             int64_t maxLength) const {
  Encoded e;
  // Two places are reserved for [CLS] and [SEP], so a maxLength of 512 keeps at most 510
  // characters. Later ones get no entry in tokenPositionForChar.
  const size_t kept = std::min(chars.size(), static_cast<size_t>(std::max<int64_t>(maxLength - 2, 0)));
  e.inputIds.push_back(m_cls);
  for (size_t i = 0; i < kept; ++i) {
    // Taken before the push, so it is the index the id is about to occupy: character 0 sits at
    // token 1, behind [CLS].
    e.tokenPositionForChar.push_back(static_cast<int64_t>(e.inputIds.size()));
    auto it = m_vocab.find(chars[i]);
    e.inputIds.push_back(it == m_vocab.end() ? m_unk : it->second);
  }
  e.inputIds.push_back(m_sep);
  // Filled before padding starts, so real tokens get 1 and padding 0: two characters with
  // maxLength 6 give 1 1 1 1 0 0.
  e.attentionMask.assign(e.inputIds.size(), 1);
  while (static_cast<int64_t>(e.inputIds.size()) < maxLength) {
    e.inputIds.push_back(m_pad);
    e.attentionMask.push_back(0);
  }
  e.tokenTypeIds.assign(e.inputIds.size(), 0);
  return e;
}

Result<MultiArray> MandarinG2pwModel::inputArray(const Shape& shape, const std::vector<int32_t>& values) {
  int64_t product = 1;
  std::string dims;
  for (int64_t d : shape) {
    product *= d;
    dims += (dims.empty() ? "" : ", ") + std::to_string(d);
  }
  if (static_cast<int64_t>(values.size()) != product)
    return fail(MandarinG2pwError::ShapeMismatch, "g2pW shape mismatch: expected " + std::to_string(product) +
                                                      " elements for shape [" + dims + "], got " +
                                                      std::to_string(values.size()));
  return KokoroArrays::int32Array(shape, values);
}

Result<std::map<int64_t, std::string>> MandarinG2pwModel::disambiguate(const std::vector<std::string>& chars,
                                                                       const std::vector<int64_t>& targets) {
  // Held until return, so calls on one object run one at a time, predictions included.
  std::lock_guard lock(m_mutex);
  std::map<int64_t, std::string> out;
  if (targets.empty()) return out;
  const auto enc = m_tokenizer.encode(chars, m_maxLength);
  const auto L = static_cast<int64_t>(enc.inputIds.size());
  auto ids = inputArray({1, L}, enc.inputIds);
  if (!ids) return fail(ids.error());
  auto mask = inputArray({1, L}, enc.attentionMask);
  if (!mask) return fail(mask.error());
  auto types = inputArray({1, L}, enc.tokenTypeIds);
  if (!types) return fail(types.error());
  for (int64_t p : targets) {
    // The last test drops targets that truncation cut off; the caller sees a missing key, not an
    // error.
    if (p < 0 || p >= static_cast<int64_t>(chars.size()) || p >= static_cast<int64_t>(enc.tokenPositionForChar.size()))
      continue;
    const auto cands = m_catalog.candidates(chars[static_cast<size_t>(p)]);
    if (!cands || cands->empty()) continue;
    auto position = inputArray({1}, {static_cast<int32_t>(enc.tokenPositionForChar[static_cast<size_t>(p)])});
    if (!position) return fail(position.error());
    DictionaryFeatureProvider inputs(
        {{"input_ids", *ids}, {"attention_mask", *mask}, {"token_type_ids", *types}, {"target_position", *position}});
    auto result = m_model->predict(inputs);
    if (!result) return fail(result.error());
    const MultiArray* logits = result->multiArray("logits");
    if (!logits) return fail(MandarinG2pwError::MissingOutput, "g2pW model output 'logits' is missing");
    const auto scores = KokoroArrays::floatValues(*logits);
    // The first candidate stands when no score qualifies. The strict comparison below also keeps
    // the earlier one on a tie: candidates 4 and 9, both scoring 1.5, give 4.
    int64_t choice = cands->front();
    float best = -std::numeric_limits<float>::infinity();
    for (int64_t c : *cands)
      if (c >= 0 && c < static_cast<int64_t>(scores.size()) && scores[static_cast<size_t>(c)] > best) {
        best = scores[static_cast<size_t>(c)];
        choice = c;
      }
    if (auto label = m_catalog.bopomofo(choice)) out[p] = *label;
  }
  return out;
}

}  // namespace sonvexa::tts
