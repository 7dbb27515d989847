/*
 * Turns a tagged string into spoken text in stages that feed one another. The classifier's output
 * is parsed into a tree of fields, and a group of that tree is written back as candidate strings
 * with its fields in different orders. The first candidate the verbalizer accepts becomes that
 * group's piece. The joined pieces are then cleaned of extra spaces, and the spacing around ASCII
 * punctuation is copied from the original input. No state is kept between calls.
 */
#include "speech/textnorm/fst/driver.h"

#include <algorithm>
#include <numeric>

namespace sonvexa::textnorm::fst::driver {

namespace {

bool is_key_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void skip_blanks(const std::u32string& s, size_t& pos) {
  while (pos < s.size() && is_white_space(s[pos])) ++pos;
}

bool is_ascii_punct(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// Collapses only the plain space character, so tabs and line breaks stay as they are.
std::string collapse_spaces(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

}  // namespace

// Recursive descent over one shared position. A closing brace ends the level but is left unread
// for the caller. For example, time { hours: "5" } gives a Nested field "time" holding one Text
// field "hours" with the value 5.
std::vector<TokenField> parse_fields(const std::u32string& s, size_t& pos) {
  std::vector<TokenField> fields;
  while (true) {
    skip_blanks(s, pos);
    if (pos >= s.size() || s[pos] == U'}') return fields;
    const size_t key_start = pos;
    while (pos < s.size() && is_key_char(s[pos])) ++pos;
    // A character that cannot start a key ends the level; without this the loop would stay on it
    // forever.
    if (pos == key_start) return fields;
    TokenField field;
    field.key = to_utf8(s.substr(key_start, pos - key_start));
    skip_blanks(s, pos);
    // The value's letters are skipped and not stored; serialize_fields looks only for the presence
    // of this key.
    if (field.key == "preserve_order") {
      if (pos < s.size() && s[pos] == U':') ++pos;
      skip_blanks(s, pos);
      while (pos < s.size() && ((s[pos] >= 'a' && s[pos] <= 'z') || (s[pos] >= 'A' && s[pos] <= 'Z'))) ++pos;
      field.kind = TokenField::Kind::Flag;
      fields.push_back(std::move(field));
      continue;
    }
    if (pos < s.size() && s[pos] == U':') {
      ++pos;
      skip_blanks(s, pos);
      if (pos < s.size() && s[pos] == U'"') ++pos;
      std::u32string text;
      while (pos < s.size()) {
        const char32_t c = s[pos];
        // A quote closes the value only before a space or at the end, so quotes inside a value
        // survive: a"b" followed by a space reads as a"b.
        if (c == U'"' && (pos + 1 == s.size() || s[pos + 1] == U' ')) {
          ++pos;
          break;
        }
        text.push_back(c);
        ++pos;
      }
      field.kind = TokenField::Kind::Text;
      field.text = to_utf8(text);
      fields.push_back(std::move(field));
      continue;
    }
    if (pos < s.size() && s[pos] == U'{') ++pos;
    field.kind = TokenField::Kind::Nested;
    field.fields = parse_fields(s, pos);
    skip_blanks(s, pos);
    if (pos < s.size() && s[pos] == U'}') ++pos;
    fields.push_back(std::move(field));
  }
}

// Starts from the identity, so the original order is tried first. With limit 24, four fields get
// all their orderings, while five get the first 24 of 120, which all keep field 0 in front. A
// count of zero yields one empty ordering.
std::vector<std::vector<size_t>> permutations(size_t count, size_t limit) {
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::vector<std::vector<size_t>> out;
  // Lexicographic order of positions: abc, acb, bac, bca, cab, cba.
  do {
    if (out.size() >= limit) break;
    out.push_back(order);
  } while (std::next_permutation(order.begin(), order.end()));
  return out;
}

std::vector<std::string> serialize_fields(const std::vector<TokenField>& fields, size_t limit) {
  std::vector<std::string> result;
  if (limit == 0) return result;
  // The flag fixes the order of its own level only; nested levels are checked for their own flag
  // in the recursive call.
  const bool preserve =
      std::any_of(fields.begin(), fields.end(), [](const TokenField& f) { return f.key == "preserve_order"; });
  std::vector<std::vector<size_t>> orderings;
  if (preserve) {
    orderings.emplace_back(fields.size());
    std::iota(orderings[0].begin(), orderings[0].end(), 0);
  } else {
    orderings = permutations(fields.size(), limit);
  }
  // Nested candidates do not depend on the ordering of this level; build them once.
  std::vector<std::vector<std::string>> nested(fields.size());
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].kind == TokenField::Kind::Nested) nested[i] = serialize_fields(fields[i].fields, limit);
  for (const auto& order : orderings) {
    std::vector<std::string> prefixes{std::string()};
    for (size_t idx : order) {
      const TokenField& f = fields[idx];
      if (f.kind == TokenField::Kind::Text) {
        for (auto& p : prefixes) p += f.key + ": \"" + f.text + "\" ";
      } else if (f.kind == TokenField::Kind::Flag) {
        for (auto& p : prefixes) p += f.key + ": true ";
      } else {
        // Crosses the prefixes with the nested candidates: 2 prefixes and 3 candidates give 6, cut
        // off at the limit.
        std::vector<std::string> next;
        for (const auto& p : prefixes) {
          for (const auto& c : nested[idx]) {
            if (next.size() >= limit) break;
            next.push_back(p + " " + f.key + " { " + c + " } ");
          }
        }
        prefixes = std::move(next);
      }
    }
    for (auto& p : prefixes) {
      if (result.size() >= limit) return result;
      result.push_back(std::move(p));
    }
  }
  return result;
}

// Pairs the occurrences of a mark in input and output from left to right and copies the input's
// blank, or lack of one, on both sides.
std::string match_punctuation_spacing(std::string_view input, std::string_view output) {
  std::string reference(input);
  if (contains(input, "``") && !contains(output, "``")) reference = replace_all(input, "``", "\"");
  const std::u32string ref = to_u32(reference);
  // One string per character, so clearing a blank or appending one never shifts the indexes.
  std::vector<std::string> out;
  for (char32_t c : to_u32(output)) {
    std::string piece;
    append_utf8(piece, c);
    out.push_back(std::move(piece));
  }
  auto ref_char = [&](size_t k) {
    std::string s;
    append_utf8(s, ref[k]);
    return s;
  };
  for (char32_t p = 0x21; p <= 0x7E; ++p) {
    if (!is_ascii_punct(p)) continue;
    const size_t ref_count = static_cast<size_t>(std::count(ref.begin(), ref.end(), p));
    if (ref_count == 0) continue;
    std::string ps;
    append_utf8(ps, p);
    const size_t out_count = static_cast<size_t>(std::count(out.begin(), out.end(), ps));
    const bool equal = ref_count == out_count;
    size_t in = 0, o = 0;
    while (true) {
      size_t k = in;
      while (k < ref.size() && ref[k] != p) ++k;
      if (k >= ref.size()) break;
      if (o >= out.size()) break;
      size_t m = o;
      while (m < out.size() && out[m] != ps) ++m;
      if (m >= out.size()) break;
      in = k + 1;
      const bool valid = (k > 0 && m > 0 && out[m - 1] == ref_char(k - 1)) ||
                         (m + 1 < out.size() && k + 1 < ref.size() && out[m + 1] == ref_char(k + 1));
      // With unequal counts a pair needs a matching neighbour. On a mismatch only the input side
      // advances: for "3.5 ok." against "three point five ok.", the first full stop is passed over
      // and the second matches through the "k".
      if (!equal && !valid) continue;
      if (k > 0 && m > 0) {
        // Any blank of the input counts as the space the output joins words with: a line break
        // after a full stop must not glue the sentences together.
        if (out[m - 1] == " " && !is_white_space(ref[k - 1])) out[m - 1].clear();
        else if (out[m - 1] != " " && is_white_space(ref[k - 1])) out[m - 1] += " ";
      }
      if (k + 1 < ref.size() && m + 1 < out.size()) {
        // The added space goes on the mark itself, ahead of the right neighbour: input "a, b"
        // turns output "a,b" into "a, b".
        if (out[m + 1] == " " && !is_white_space(ref[k + 1])) out[m + 1].clear();
        else if (out[m + 1] != " " && is_white_space(ref[k + 1])) out[m] += " ";
      }
      o = m + 1;
    }
  }
  std::string joined;
  for (const auto& s : out) joined += s;
  return joined;
}

std::string run(const Step& classify, const Step& verbalize, const Step& postprocess, std::string_view text,
                std::string_view joiner, size_t* verbalize_passes) {
  const Opt tagged = classify(text);
  if (!tagged) return std::string(text);
  const std::u32string chars = to_u32(*tagged);
  size_t pos = 0;
  const auto groups = parse_fields(chars, pos);
  std::vector<std::string> pieces;
  for (const auto& group : groups) {
    std::string piece;
    // Wrapping the group in a one-element list writes its outer key and braces too, so only the
    // fields inside it are reordered. If no candidate is accepted, the piece stays empty and the
    // group drops out of the result.
    for (const auto& candidate : serialize_fields({group})) {
      if (verbalize_passes) ++*verbalize_passes;
      if (auto spoken = verbalize(candidate)) {
        piece = std::move(*spoken);
        break;
      }
    }
    pieces.push_back(std::move(piece));
  }
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) joined += joiner;
    joined += pieces[i];
  }
  std::string result(trim(collapse_spaces(joined)));
  // An empty result from the postprocess step keeps the text as it was.
  if (postprocess)
    if (auto post = postprocess(result)) result = std::move(*post);
  // Joining leaves spaces before these marks; they are removed first, then the comparison with the
  // input puts back those the input had.
  for (std::string_view mark : {" .", " ,", " !", " ?", " ;", " :"}) result = replace_all(result, mark, mark.substr(1));
  return collapse_spaces(match_punctuation_spacing(text, result));
}

}  // namespace sonvexa::textnorm::fst::driver
