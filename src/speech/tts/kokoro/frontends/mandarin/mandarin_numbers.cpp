/*
 * Rewrites digits as Chinese number words by running an ordered list of regex rules over the text,
 * each on the result of the one before. The rules hand their captured groups to a few readers:
 * digit by digit for years, by value for counts, and a mix of both for decimals. Reading by value
 * splits a number into groups of four digits, matching the units 万, 亿 and 兆. Numbers too large for
 * that fall back to single digits or stay as they are, depending on the reader.
 */
#include "speech/tts/kokoro/frontends/mandarin/mandarin_numbers.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "speech/foundation/assert.h"
#include "speech/tts/kokoro/kokoro_types.h"

namespace sonvexa::tts::MandarinNumberNormalizer {

namespace {

const char* const kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
const char* const kBigUnits[] = {"", "万", "亿", "兆"};

// Reads one group of 0 to 9999 without its big unit. A gap inside the group is spoken as one 零:
// 1005 gives 一千零五 and 1050 gives 一千零五十. Zero gives an empty string, so readInteger handles a plain
// 0 itself.
std::string readGroup(int g, bool leading) {
  if (g == 0) return {};
  const int t = g / 1000, h = g / 100 % 10, d = g / 10 % 10, o = g % 10;
  // Reads the last two digits after a hundreds digit: 5 becomes 零五, 50 becomes 五十 and 0 adds
  // nothing.
  const auto tail = [&] {
    std::string s;
    if (d >= 1) {
      s += std::string(kDigits[d]) + "十";
      if (o >= 1) s += kDigits[o];
    } else if (o >= 1) {
      s += std::string("零") + kDigits[o];
    }
    return s;
  };
  if (g >= 1000) {
    std::string s = std::string(kDigits[t]) + "千";
    if (h >= 1) return s + kDigits[h] + "百" + tail();
    if (d >= 1) return s + "零" + kDigits[d] + "十" + (o >= 1 ? kDigits[o] : "");
    if (o >= 1) return s + "零" + kDigits[o];
    return s;
  }
  if (g >= 100) return std::string(kDigits[h]) + "百" + tail();
  // Only the group that opens the number shortens 一十 to 十: 12 is 十二, but in 100012 the low group
  // is read 一十二, giving 十万零一十二.
  if (g >= 10)
    return (d == 1 && leading ? std::string("十") : std::string(kDigits[d]) + "十") + (o >= 1 ? kDigits[o] : "");
  return kDigits[o];
}

// Accepts ASCII digits with an optional sign, and gives nullopt on empty input or overflow. The
// plus is stripped by hand because from_chars does not take one.
std::optional<int64_t> parseInt64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] >= '0' && s[i] <= '9') && !(i == 0 && s[i] == '-')) return std::nullopt;
  int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string readIntegerOrKeep(std::string_view s) {
  if (auto v = parseInt64(s)) return readInteger(*v);
  return std::string(s);
}

using Rewrite = std::function<std::string(const std::vector<std::string>&)>;

// Replaces each match of the pattern with the rewrite of its groups, where groups[0] is the whole
// match. Offsets are UTF-16 units of the ICU string, so the pieces between matches are copied from
// input and not from the UTF-8 text.
std::string applyRule(const char* pattern, const std::string& text, const Rewrite& rewrite) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexPattern> re(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
  SONVEXA_ASSERT(U_SUCCESS(status), (std::string("MandarinNumberNormalizer: invalid regex ") + pattern).c_str());
  std::unique_ptr<icu::RegexMatcher> m(re->matcher(input, status));
  icu::UnicodeString out;
  int32_t last = 0;
  bool any = false;
  while (m->find(status) && U_SUCCESS(status)) {
    any = true;
    const int32_t start = m->start(status), end = m->end(status);
    out.append(input, last, start - last);
    std::vector<std::string> groups;
    for (int32_t g = 0; g <= m->groupCount(); ++g) {
      std::string s;
      m->group(g, status).toUTF8String(s);
      groups.push_back(std::move(s));
    }
    out.append(icu::UnicodeString::fromUTF8(rewrite(groups)));
    last = end;
  }
  if (!any) return text;
  out.append(input, last, input.length() - last);
  std::string r;
  out.toUTF8String(r);
  return r;
}

}  // namespace

// Characters other than decimal digits, '-' and '.' are dropped. Digits of other scripts and
// full-width ones are read too, which matters because \d in ICU matches them while parseInt64
// refuses them.
std::string readDigits(std::string_view digits) {
  std::string out;
  for (char32_t c : utf8Scalars(digits)) {
    const int32_t v = u_charDigitValue(static_cast<UChar32>(c));
    if (v >= 0 && v <= 9 && u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER) out += kDigits[v];
    else if (c == U'-') out += "负";
    else if (c == U'.') out += "点";
  }
  return out;
}

std::string readInteger(int64_t value) {
  if (value == 0) return "零";
  if (value < 0) {
    // Adding 1 before negating avoids overflow on INT64_MIN, whose magnitude does not fit int64_t
    // and is therefore read digit by digit.
    const uint64_t mag = static_cast<uint64_t>(-(value + 1)) + 1;
    return "负" + (mag > static_cast<uint64_t>(INT64_MAX) ? readDigits(std::to_string(mag))
                                                          : readInteger(static_cast<int64_t>(mag)));
  }
  std::vector<int> groups;
  for (int64_t v = value; v > 0; v /= 10000) groups.push_back(static_cast<int>(v % 10000));
  // Four groups reach up to 兆, so a value of more than 16 digits is read digit by digit.
  if (groups.size() > 4) return readDigits(std::to_string(value));
  std::string out;
  bool started = false;
  for (size_t c = groups.size(); c-- > 0;) {
    const int g = groups[c];
    if (g == 0) continue;
    // A later group below 1000 has a leading gap that needs 零. 100050000 splits into 1, 5 and 0
    // and reads 一亿零五万, the zero group being skipped.
    if (started && g < 1000) out += "零";
    out += readGroup(g, !started) + kBigUnits[c];
    started = true;
  }
  return out;
}

std::string readDecimal(std::string_view text) {
  const size_t dot = text.find('.');
  const auto readWhole = [](std::string_view s) {
    if (auto v = parseInt64(s)) return readInteger(*v);
    return readDigits(s);
  };
  if (dot == std::string_view::npos) return readWhole(text);
  // Trailing zeros are not spoken: "3.140" gives 三点一四, and "5.00" shrinks to "0" and gives just 五.
  std::string frac(text.substr(dot + 1));
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  const std::string whole = readWhole(text.substr(0, dot));
  if (frac.empty() || frac == "0") return whole;
  return whole + "点" + readDigits(frac);
}

std::string normalize(std::string_view input) {
  using G = std::vector<std::string>;
  // Order matters, since a rule sees only the digits that earlier ones left. Full dates precede
  // fractions, or 2024/5/1 would start as a fraction; times with seconds precede those without;
  // and decimals precede integers, or 3.14 would be split at its point.
  const std::vector<std::pair<const char*, Rewrite>> rules = {
      {"(\\d{4})年(\\d{1,2})月(\\d{1,2})[日号]",
       [](const G& g) {
         // The year is read by digits, month and day by value, so "05" becomes 五. A closing 号
         // comes out as 日.
         return readDigits(g[1]) + "年" + readIntegerOrKeep(g[2]) + "月" + readIntegerOrKeep(g[3]) + "日";
       }},
      {"(\\d{4})年(\\d{1,2})月", [](const G& g) { return readDigits(g[1]) + "年" + readIntegerOrKeep(g[2]) + "月"; }},
      {"(\\d{4})[-/](\\d{1,2})[-/](\\d{1,2})\\b",
       [](const G& g) {
         return readDigits(g[1]) + "年" + readIntegerOrKeep(g[2]) + "月" + readIntegerOrKeep(g[3]) + "日";
       }},
      {"(\\d{4})年", [](const G& g) { return readDigits(g[1]) + "年"; }},
      {"(\\d{1,2}):(\\d{2}):(\\d{2})",
       [](const G& g) {
         return readIntegerOrKeep(g[1]) + "点" + readIntegerOrKeep(g[2]) + "分" + readIntegerOrKeep(g[3]) + "秒";
       }},
      {"(\\d{1,2}):(\\d{2})",
       [](const G& g) { return readIntegerOrKeep(g[1]) + "点" + readIntegerOrKeep(g[2]) + "分"; }},
      {"[¥￥](\\d+(?:\\.\\d+)?)", [](const G& g) { return readDecimal(g[1]) + "元"; }},
      {"\\$(\\d+(?:\\.\\d+)?)", [](const G& g) { return readDecimal(g[1]) + "美元"; }},
      {"€(\\d+(?:\\.\\d+)?)", [](const G& g) { return readDecimal(g[1]) + "欧元"; }},
      {"£(\\d+(?:\\.\\d+)?)", [](const G& g) { return readDecimal(g[1]) + "英镑"; }},
      {"(\\d+(?:\\.\\d+)?)%", [](const G& g) { return "百分之" + readDecimal(g[1]); }},
      {"(\\d+)/(\\d+)", [](const G& g) { return readIntegerOrKeep(g[2]) + "分之" + readIntegerOrKeep(g[1]); }},
      {"\\d+\\.\\d+", [](const G& g) { return readDecimal(g[0]); }},
      {"\\d+", [](const G& g) { return readIntegerOrKeep(g[0]); }},
  };
  std::string text(input);
  for (const auto& [pattern, rewrite] : rules) text = applyRule(pattern, text, rewrite);
  return text;
}

}  // namespace sonvexa::tts::MandarinNumberNormalizer
