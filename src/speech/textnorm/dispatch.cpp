/*
 * Rewrites text by offering it to classes such as money, date or cardinal in a fixed order, where
 * the first to accept wins. The whole-text functions offer the trimmed text once. The sentence
 * functions split it with pretokenize, and scan then offers runs of neighbouring tokens to a
 * classifier and joins the results through append_pretoken. Each token carries the separator that
 * stood before it, so punctuation goes back without added blanks in most places.
 */
#include "speech/textnorm/dispatch.h"

#include <functional>

#include "speech/textnorm/custom_rules.h"
#include "speech/textnorm/itn/en/rules.h"
#include "speech/textnorm/tn/en/rules.h"

namespace sonvexa::textnorm {

namespace {

bool is_closing_mark(char32_t c) {
  return c == U'!' || c == U')' || c == U'?' || c == U']' || c == U'}' || c == 0x2013;
}
// Marks peeled off the two ends of a word. Inside a word a full stop, comma or colon does not
// split, so "3.50," gives "3.50" and ",", and "10:30" stays whole.
bool is_edge_mark(char32_t c) {
  switch (c) {
    case U'!':
    case U'"':
    case U'(':
    case U')':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case U'[':
    case U']':
    case U'`':
    case U'{':
    case U'}': return true;
    default: return false;
  }
}
// Marks that become tokens of their own even in the middle of a word.
bool is_inner_mark(char32_t c) {
  switch (c) {
    case U'!':
    case U'\'':
    case U'(':
    case U')':
    case U'?':
    case U'[':
    case U']':
    case U'{':
    case U'}':
    case 0xA7:
    case 0x2013: return true;
    default: return false;
  }
}

using SpanClass = std::function<Opt(std::string_view)>;
struct ScoredClass {
  SpanClass parse;
  uint8_t score;
};

// Longest rewritable span wins; at equal end a strictly higher score replaces the best.
template <typename Classify>
std::string scan(const std::vector<Pretoken>& tokens, uint32_t limit_in, Classify classify) {
  // A limit of 0 is raised to 1 so that each token is still offered on its own.
  const size_t limit = limit_in == 0 ? 1 : limit_in;
  std::string out;
  size_t i = 0;
  while (i < tokens.size()) {
    std::optional<Scored> best;
    size_t best_end = 0;
    // With a limit of 3 and tokens a b c d, the spans tried at a are "a b c", "a b" and "a". If
    // none is rewritten, a is copied and the search starts again at b.
    for (size_t end = std::min(i + limit, tokens.size()); end > i; --end) {
      std::string span = tokens[i].text;
      for (size_t k = i + 1; k < end; ++k) span += tokens[k].separator + tokens[k].text;
      auto candidate = classify(span);
      if (!candidate) continue;
      const std::string_view trimmed = trim(candidate->text);
      // An empty or unchanged result counts as no rewrite, so the shorter spans still get their
      // turn.
      if (trimmed.empty() || trimmed == span) continue;
      if (!best || end > best_end || (end == best_end && candidate->score > best->score)) {
        best = std::move(candidate);
        best_end = end;
      }
      // Shorter spans can no longer win over this one.
      break;
    }
    if (best) {
      append_pretoken(out, tokens[i].separator, best->text);
      // Moving past the whole span means rewritten text is not offered again.
      i = best_end;
    } else {
      append_pretoken(out, tokens[i].separator, tokens[i].text);
      ++i;
    }
  }
  return out;
}

}  // namespace

// Only the first token of a word carries the blank before it. "say (don't)" gives "say", "(",
// "don", "'", "t" and ")", where "(" has the separator " " and the tokens after it have none.
std::vector<Pretoken> pretokenize(std::string_view text) {
  std::vector<Pretoken> out;
  const auto words = split_ws(text);
  for (size_t w = 0; w < words.size(); ++w) {
    const std::string separator = w == 0 ? "" : " ";
    const std::u32string cps = to_u32(words[w]);
    size_t lead = 0;
    while (lead < cps.size() && is_edge_mark(cps[lead])) ++lead;
    // A word made up of marks alone is finished here, one token per mark, so the code below can
    // rely on a core that is not empty.
    if (lead == cps.size()) {
      for (size_t k = 0; k < cps.size(); ++k) out.push_back({to_utf8(cps.substr(k, 1)), k == 0 ? separator : ""});
      continue;
    }
    size_t trail = 0;
    while (trail < cps.size() - lead && is_edge_mark(cps[cps.size() - 1 - trail])) ++trail;
    for (size_t k = 0; k < lead; ++k) out.push_back({to_utf8(cps.substr(k, 1)), k == 0 ? separator : ""});
    std::string pending = lead == 0 ? separator : "";
    std::u32string run;
    for (size_t k = lead; k < cps.size() - trail; ++k) {
      if (is_inner_mark(cps[k])) {
        if (!run.empty()) {
          out.push_back({to_utf8(run), pending});
          pending.clear();
          run.clear();
        }
        out.push_back({to_utf8(cps.substr(k, 1)), pending});
        pending.clear();
      } else {
        run.push_back(cps[k]);
      }
    }
    if (!run.empty()) {
      out.push_back({to_utf8(run), pending});
      pending.clear();
    }
    for (size_t k = cps.size() - trail; k < cps.size(); ++k) {
      out.push_back({to_utf8(cps.substr(k, 1)), pending});
      pending.clear();
    }
  }
  return out;
}

void append_pretoken(std::string& out, std::string_view separator, std::string_view text) {
  if (!separator.empty()) {
    out += separator;
    out += text;
    return;
  }
  if (!out.empty() && !text.empty()) {
    // The last scalar of `out`: step back over continuation bytes.
    size_t p = out.size() - 1;
    while (p > 0 && (static_cast<unsigned char>(out[p]) & 0xC0) == 0x80) --p;
    size_t q = p;
    const char32_t last = next_cp(out, q);
    // A letter or digit that directly follows a closing mark gets a blank: "hi!there" is split
    // into three tokens and comes out as "hi! there" if no class rewrites it.
    if (is_closing_mark(last) && (is_alpha(text[0]) || is_digit(text[0]))) out += ' ';
  }
  out += text;
}

std::string tn_normalize(std::string_view text) {
  using namespace tn::en;
  const std::string_view t = trim(text);
  using ParseFn = Opt (*)(std::string_view);
  static const ParseFn kOrder[] = {whitelist::parse, math::parse,    roman::parse,    money::parse,      measure::parse,
                                   date::parse,      time::parse,    fraction::parse, electronic::parse, range::parse,
                                   telephone::parse, ordinal::parse, decimal::parse,  cardinal::parse};
  // The order settles texts that several classes would accept. Text that none accepts comes back
  // trimmed.
  for (auto parse : kOrder)
    if (auto r = parse(t)) return *r;
  return std::string(t);
}

std::optional<Scored> tn_normalize_scored(std::string_view text) {
  using namespace tn::en;
  if (text.empty()) return std::nullopt;
  struct Row {
    Opt (*parse)(std::string_view);
    uint8_t score;
  };
  static const Row kOrder[] = {{whitelist::parse, 100}, {math::parse, 96},    {roman::parse, 94},
                               {money::parse, 95},      {measure::parse, 90}, {address::parse, 89},
                               {date::parse, 88},       {time::parse, 85},    {fraction::parse, 81},
                               {electronic::parse, 82}, {range::parse, 79},   {telephone::parse, 78},
                               {ordinal::parse, 75},    {decimal::parse, 73}, {cardinal::parse, 70},
                               {serial::parse, 65},     {word::parse, 60}};
  // Rows are tried in table order and not by score: fraction with 81 comes before electronic with
  // 82. The score only travels with the result.
  for (const auto& row : kOrder)
    if (auto r = row.parse(text)) return Scored{std::move(*r), row.score};
  return std::nullopt;
}

std::string tn_normalize_sentence_with_max_span(std::string_view text, uint32_t max_span) {
  const std::string_view t = trim(text);
  if (t.empty()) return {};
  // Done before the split, because a backtick is an edge mark and a pair would end up as two
  // separate tokens.
  const std::string quoted = replace_all(t, "``", "\"");
  return scan(pretokenize(quoted), max_span, [](std::string_view span) { return tn_normalize_scored(span); });
}

bool is_second(std::string_view text) { return text.size() == 6 && ascii_lower(text) == "second"; }

std::string itn_normalize(std::string_view text, bool second_guard) {
  using namespace itn::en;
  const std::string_view t = trim(text);
  using ParseFn = Opt (*)(std::string_view);
  static const ParseFn kBefore[] = {custom_rules::parse, whitelist::parse, punctuation::parse, word::parse,
                                    time::parse,         date::parse,      money::parse,       measure::parse,
                                    decimal::parse,      telephone::parse, electronic::parse,  fraction::parse};
  for (auto parse : kBefore)
    if (auto r = parse(t)) return *r;
  // The guard covers only a text that is exactly "second" in any letter case. "twenty second"
  // still reaches the ordinal class if no earlier class took it.
  if (!(second_guard && is_second(t)))
    if (auto r = ordinal::parse(t)) return *r;
  if (auto r = cardinal::parse(t, cardinal::words_to_number)) return *r;
  return std::string(t);
}

std::string itn_normalize_sentence(std::string_view text, uint32_t span_limit, bool aviation, bool second_guard) {
  using namespace itn::en;
  const std::string_view t = trim(text);
  if (t.empty()) return {};
  auto classify = [&](std::string_view span) -> std::optional<Scored> {
    const size_t w = split_ws(span).size();
    struct Row {
      Opt (*parse)(std::string_view);
      uint8_t score;
    };
    // Custom rules come first, so they beat the built-in classes on the same span. A longer span
    // accepted by another class still wins, because scan tries longer spans first.
    static const Row kHead[] = {{custom_rules::parse, 110},
                                {whitelist::parse, 100},
                                {punctuation::parse, 98},
                                {money::parse, 95},
                                {measure::parse, 90}};
    static const Row kMiddle[] = {
        {date::parse, 88}, {time::parse, 85}, {electronic::parse, 82}, {decimal::parse, 80}, {fraction::parse, 78}};
    for (const auto& row : kHead)
      if (auto r = row.parse(span)) return Scored{std::move(*r), row.score};
    // Aviation numbers are tried before dates and times, and their score of 89 fits between the
    // two tables. In this mode the ordinary cardinal step at the end is skipped.
    if (aviation)
      if (auto r = cardinal::parse(span, cardinal::words_to_number_aviation)) return Scored{std::move(*r), 89};
    for (const auto& row : kMiddle)
      if (auto r = row.parse(span)) return Scored{std::move(*r), row.score};
    if (!(second_guard && w == 1 && is_second(trim(span))))
      if (auto r = ordinal::parse(span)) return Scored{std::move(*r), 75};
    // Ordinary cardinals take at most four words. A span of five is refused here, and scan goes on
    // to the four-word span from the same start.
    if (!aviation && w <= 4)
      if (auto r = cardinal::parse(span, cardinal::words_to_number)) return Scored{std::move(*r), 70};
    return std::nullopt;
  };
  return scan(pretokenize(t), span_limit, classify);
}

}  // namespace sonvexa::textnorm
