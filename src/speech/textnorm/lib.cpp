// The C entry points: argument checks, UTF-8 validation and ownership of returned strings.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "speech/textnorm/custom_rules.h"
#include "speech/textnorm/dispatch.h"
#include "speech/textnorm/fst/grammar.h"
#include "speech/textnorm/textnorm.h"

namespace {

using sonvexa::textnorm::Opt;
using sonvexa::textnorm::valid_utf8;

std::optional<std::string_view> arg(const char* p) {
  if (!p) return std::nullopt;
  std::string_view s(p, std::strlen(p));
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

// Work grows with the text, and faster than that within a long run of the grammars' input: texts
// past kMaxTextBytes are refused, and longer than kMaxPieceBytes are normalised a piece at a time.
constexpr size_t kMaxTextBytes = 64 * 1024;
constexpr size_t kMaxPieceBytes = 2048;
// Spans longer than this never form one expression, and each token's spans cost their length.
constexpr uint32_t kMaxSpanTokens = 32;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Where the piece starting at `start` ends: after the last sentence end or line break before the
// limit, else at its last blank, else at the last character boundary.
size_t piece_end(std::string_view text, size_t start) {
  const size_t limit = start + kMaxPieceBytes;
  if (limit >= text.size()) return text.size();
  size_t sentence = 0, space = 0;
  for (size_t i = start + 1; i < limit; ++i) {
    if (!blank(text[i])) continue;
    space = i;
    const char before = text[i - 1];
    if (text[i] == '\n' || before == '.' || before == '!' || before == '?') sentence = i;
  }
  if (sentence) return sentence;
  if (space) return space;
  size_t cut = limit;
  while (cut > start + 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// `normalize` on each piece of a long text; the blanks between pieces stay as written.
template <typename F>
Opt piecewise(std::string_view text, F&& normalize) {
  if (text.size() > kMaxTextBytes) return std::nullopt;
  if (text.size() <= kMaxPieceBytes) return normalize(text);
  std::string out;
  for (size_t start = 0; start < text.size();) {
    const size_t end = piece_end(text, start);
    Opt piece = normalize(text.substr(start, end - start));
    if (!piece) return std::nullopt;
    out += *piece;
    size_t next = end;
    while (next < text.size() && blank(text[next])) ++next;
    out.append(text.substr(end, next - end));
    start = next;
  }
  return out;
}

char* give(const std::string& s) {
  if (s.find('\0') != std::string::npos) return nullptr;
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

// Nothing may unwind into a C caller; a failure inside becomes "no result".
template <typename F>
char* guarded(F&& f) noexcept {
  try {
    Opt r = f();
    return r ? give(*r) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

char* nemo_normalize(const char* text) {
  return guarded([&]() -> Opt {
    auto t = arg(text);
    if (!t || t->size() > kMaxTextBytes) return std::nullopt;
    return sonvexa::textnorm::itn_normalize(*t, false);
  });
}

char* nemo_normalize_sentence(const char* text) {
  return guarded([&]() -> Opt {
    auto t = arg(text);
    if (!t) return std::nullopt;
    return piecewise(
        *t, [](std::string_view p) -> Opt { return sonvexa::textnorm::itn_normalize_sentence(p, 16, false, false); });
  });
}

char* nemo_normalize_sentence_with_options(const char* text, int32_t aviation, uint32_t max_span,
                                           int32_t second_guard) {
  return guarded([&]() -> Opt {
    auto t = arg(text);
    if (!t) return std::nullopt;
    const uint32_t span = max_span == 0 ? 16 : std::min(max_span, kMaxSpanTokens);
    return piecewise(*t, [&](std::string_view p) -> Opt {
      return sonvexa::textnorm::itn_normalize_sentence(p, span, aviation != 0, second_guard != 0);
    });
  });
}

char* nemo_tn_normalize(const char* text) {
  return guarded([&]() -> Opt {
    auto t = arg(text);
    if (!t || t->size() > kMaxTextBytes) return std::nullopt;
    return sonvexa::textnorm::tn_normalize(*t);
  });
}

char* nemo_tn_normalize_sentence(const char* text) {
  return guarded([&]() -> Opt {
    auto t = arg(text);
    if (!t) return std::nullopt;
    return piecewise(
        *t, [](std::string_view p) -> Opt { return sonvexa::textnorm::tn_normalize_sentence_with_max_span(p, 16); });
  });
}

char* nemo_tn_fst(const char* text, const char* language) {
  return guarded([&]() -> Opt {
    auto t = arg(text);
    auto l = arg(language);
    if (!t || !l) return std::nullopt;
    const auto lang = sonvexa::textnorm::fst::language_from_code(*l);
    if (!lang) return std::nullopt;
    return piecewise(*t, [&](std::string_view p) { return sonvexa::textnorm::fst::normalize(*lang, p); });
  });
}

void nemo_add_rule(const char* spoken, const char* written) {
  try {
    auto s = arg(spoken);
    auto w = arg(written);
    if (!s || !w) return;
    sonvexa::textnorm::custom_rules::add_rule(*s, *w);
  } catch (...) {
  }
}

int32_t nemo_remove_rule(const char* spoken) {
  try {
    auto s = arg(spoken);
    if (!s) return 0;
    return sonvexa::textnorm::custom_rules::remove_rule(*s) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void nemo_clear_rules(void) { sonvexa::textnorm::custom_rules::clear_rules(); }

uint32_t nemo_rule_count(void) { return static_cast<uint32_t>(sonvexa::textnorm::custom_rules::rule_count()); }

const char* nemo_version(void) {
  static const char kVersion[] = "0.3.0";
  return kVersion;
}

void nemo_free_string(char* text) { std::free(text); }

}  // extern "C"
