// Hindi, Japanese and Chinese: numbers, ordinals, decimals, money, measures, dates and times.
#include <array>

#include "speech/textnorm/fst/grammars/language.h"

namespace sonvexa::textnorm::grammars {

namespace {

// Days below 10 get two spellings, so 5 is accepted as "5" and "05". From 10 on the padded
// spelling would be a duplicate.
Pairs days_said(const std::function<std::string(int)>& say) {
  Pairs days;
  for (int d = 1; d <= 31; ++d) {
    days.emplace_back(std::to_string(d), say(d));
    if (d < 10) days.emplace_back("0" + std::to_string(d), say(d));
  }
  return days;
}

// say receives 1 to 12 only, which lets a caller index a table of month names with m - 1.
Pairs months_said(const std::function<std::string(int)>& say) {
  Pairs months;
  for (int m = 1; m <= 12; ++m) {
    months.emplace_back(std::to_string(m), say(m));
    if (m < 10) months.emplace_back("0" + std::to_string(m), say(m));
  }
  return months;
}

// Covers 1000 to 2099, which makes 1100 entries. say can therefore rely on four digits and on y /
// 1000 being 1 or 2.
Pairs years_said(const std::function<std::string(int)>& say) {
  Pairs years;
  for (int y = 1000; y <= 2099; ++y) years.emplace_back(std::to_string(y), say(y));
  return years;
}

// Lists all 1440 times of a day. Minutes need two digits, while hours below 10 may drop the zero:
// "9:05" and "09:05" both give say(9, 5), and "9:5" has no entry.
F clock(const std::string& sep, const std::function<std::string(int, int)>& say) {
  Pairs entries;
  for (int h = 0; h <= 23; ++h)
    for (int m = 0; m <= 59; ++m) {
      const std::string mm = (m < 10 ? "0" : "") + std::to_string(m);
      entries.emplace_back(std::to_string(h) + sep + mm, say(h, m));
      if (h < 10) entries.emplace_back("0" + std::to_string(h) + sep + mm, say(h, m));
    }
  return lexicon(entries);
}

// Writes the same field layout as field(), but as plain text, so that one lexicon entry can carry
// both fields. Empty minutes leave the field out altogether, and verbalize then has nothing to
// join after the hours.
std::string hm(const std::string& hours, const std::string& minutes) {
  std::string out = "hours: \"" + hours + "\" ";
  if (!minutes.empty()) out += "minutes: \"" + minutes + "\" ";
  return out;
}

// ---- Hindi ----

const std::array<const char*, 100> kHi = {
    "शून्य",   "एक",      "दो",     "तीन",    "चार",     "पाँच",    "छह",      "सात",    "आठ",      "नौ",
    "दस",    "ग्यारह",   "बारह",   "तेरह",    "चौदह",    "पंद्रह",   "सोलह",    "सत्रह",   "अठारह",   "उन्नीस",
    "बीस",   "इक्कीस",   "बाईस",   "तेईस",    "चौबीस",   "पच्चीस",  "छब्बीस",   "सत्ताईस", "अट्ठाईस",  "उनतीस",
    "तीस",   "इकतीस",   "बत्तीस",  "तैंतीस",   "चौंतीस",   "पैंतीस",   "छत्तीस",   "सैंतीस",   "अड़तीस",   "उनतालीस",
    "चालीस", "इकतालीस", "बयालीस", "तैंतालीस", "चौवालीस", "पैंतालीस", "छियालीस", "सैंतालीस", "अड़तालीस", "उनचास",
    "पचास",  "इक्यावन",  "बावन",   "तिरपन",  "चौवन",    "पचपन",   "छप्पन",    "सत्तावन", "अट्ठावन",  "उनसठ",
    "साठ",   "इकसठ",    "बासठ",   "तिरसठ",  "चौंसठ",    "पैंसठ",    "छियासठ",  "सड़सठ",   "अड़सठ",    "उनहत्तर",
    "सत्तर",  "इकहत्तर",  "बहत्तर",  "तिहत्तर", "चौहत्तर",  "पचहत्तर", "छिहत्तर",  "सतहत्तर", "अठहत्तर",  "उन्यासी",
    "अस्सी",  "इक्यासी",  "बयासी",  "तिरासी", "चौरासी",  "पचासी",  "छियासी",  "सत्तासी", "अट्ठासी",  "नवासी",
    "नब्बे",   "इक्यानवे",  "बानवे",   "तिरानवे", "चौरानवे",  "पचानवे",  "छियानवे",  "सत्तानवे", "अट्ठानवे",  "निन्यानवे"};

// 0 gives an empty string, so callers have to word zero themselves. Hindi numbers below 100 are
// irregular, hence the direct lookup: 345 is kHi[3], सौ and kHi[45]. n / 100 has to stay below 100
// to remain inside the table; the groups used here reach 999 at most.
std::string hi_words(int n) {
  std::string out;
  if (n >= 100) out = std::string(kHi[static_cast<size_t>(n / 100)]) + " सौ";
  if (n % 100) out += (out.empty() ? "" : " ") + std::string(kHi[static_cast<size_t>(n % 100)]);
  return out;
}

// ---- Japanese and Chinese ----

const std::array<const char*, 10> kKanji = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

// Japanese leaves out 一 before 十, 百 and 千.
std::string ja_words(int n) {
  // Handles one group of up to four digits; zeros are passed over in silence. 2015 gives 二千,
  // nothing for the hundreds, 十 and 五. A group of 0 gives an empty string.
  static const std::array<std::pair<int, const char*>, 3> kUnits = {{{1000, "千"}, {100, "百"}, {10, "十"}}};
  std::string out;
  for (const auto& [value, unit] : kUnits) {
    const int d = n / value % 10;
    if (d == 0) continue;
    if (d > 1) out += kKanji[static_cast<size_t>(d)];
    out += unit;
  }
  if (n % 10) out += kKanji[static_cast<size_t>(n % 10)];
  return out;
}

// Chinese says 零 for a gap of zeros inside a number, and 一十 only after a higher digit.
std::string zh_words(int n, bool after) {
  // gap remembers zeros that have been passed but not said. A run of them gives a single 零 before
  // the next digit, so 1005 is 一千零五, and zeros at the end stay silent, so 1200 is 一千二百.
  static const std::array<std::pair<int, const char*>, 3> kUnits = {{{1000, "千"}, {100, "百"}, {10, "十"}}};
  std::string out;
  bool gap = false;
  // With after set, leading zeros count as a gap too: the group 0005 of 10005 becomes 零五, which
  // makes 一万零五.
  bool started = after;
  for (const auto& [value, unit] : kUnits) {
    const int d = n / value % 10;
    if (d == 0) {
      gap = started;
      continue;
    }
    if (gap) out += "零";
    gap = false;
    // 15 on its own is 十五. In 115 the hundreds have already set started, so 一 is kept: 一百一十五.
    if (!(value == 10 && d == 1 && !started)) out += kKanji[static_cast<size_t>(d)];
    out += unit;
    started = true;
  }
  if (n % 10) {
    if (gap) out += "零";
    out += kKanji[static_cast<size_t>(n % 10)];
  }
  return out;
}

}  // namespace

LanguageSpec hindi() {
  LanguageSpec s;
  s.code = "hi";
  s.joiner = " ";
  // Widths run from the lowest group upwards, so 1234567 splits into 12, 34 and 567. Together they
  // allow nine digits; a longer number is not read as a cardinal.
  s.numbers.widths = {3, 2, 2, 2};
  s.numbers.words = hi_words;
  s.numbers.tail = [](int n, int) { return hi_words(n); };
  s.numbers.scaled = [](int n, int level, bool) {
    // Called with levels 1 to 3 only, since the lowest group goes through words or tail. The empty
    // entry keeps the index equal to the level.
    static const std::array<const char*, 4> kScales = {"", " हज़ार", " लाख", " करोड़"};
    return hi_words(n) + kScales[static_cast<size_t>(level)];
  };
  s.numbers.joiners = {"", " ", " ", " "};
  s.numbers.zero = "शून्य";
  s.numbers.minus = "ऋण";
  s.numbers.group_separator = ",";
  s.digit = [](int d) { return std::string(kHi[static_cast<size_t>(d)]); };
  s.decimal_mark = ".";
  s.decimal_word = "दशमलव";
  s.ordinals = {{"1ला", "पहला"}, {"2रा", "दूसरा"}, {"3रा", "तीसरा"}, {"4था", "चौथा"}, {"6ठा", "छठा"}};
  // 6 is left out because its irregular form is in the list above; a second entry would give it
  // two readings.
  for (int n = 5; n <= 100; ++n)
    if (n != 6) s.ordinals.emplace_back(std::to_string(n) + "वाँ", hi_words(n) + "वाँ");
  s.currencies = {{"₹", true, "रुपया", "रुपये", "पैसा", "पैसे"}, {"Rs.", true, "रुपया", "रुपये", "पैसा", "पैसे"}};
  s.minor_mark = ".";
  s.units = {{"km", "किलोमीटर", "किलोमीटर"},
             {"kg", "किलोग्राम", "किलोग्राम"},
             {"m", "मीटर", "मीटर"},
             {"%", "प्रतिशत", "प्रतिशत"},
             {"°C", "डिग्री सेल्सियस", "डिग्री सेल्सियस"}};
  // Static, because the lambda below uses the table after this function has returned.
  static const std::array<const char*, 12> kMonths = {"जनवरी", "फ़रवरी", "मार्च",  "अप्रैल",  "मई",   "जून",
                                                      "जुलाई",  "अगस्त",  "सितंबर", "अक्टूबर", "नवंबर", "दिसंबर"};
  s.dates = [](const F&) {
    Pairs named;
    for (const char* m : kMonths) named.emplace_back(m, m);
    const F day = field("day", lexicon(days_said(hi_words)));
    // The remainder is added only when there is one: 2020 is दो हज़ार बीस, while 2000 ends after
    // हज़ार without a trailing blank.
    const F year = field("year", lexicon(years_said([](int y) {
                           return hi_words(y / 1000) + " हज़ार" + (y % 1000 ? " " + hi_words(y % 1000) : "");
                         })));
    const F month_number =
        field("month", lexicon(months_said([](int m) { return std::string(kMonths[static_cast<size_t>(m - 1)]); })));
    // The year may be missing after a month name but not in the form with slashes, so "5/3" alone
    // is not taken as a date.
    return (day + remove(" ") + field("month", lexicon(named)) + optional(remove(" ") + year)) |
           (day + remove("/") + month_number + remove("/") + year);
  };
  s.times = [](const F&) {
    return clock(":", [](int h, int m) {
      // hi_words(0) is empty, so midnight needs its own word. On the full hour the phrase ends in
      // बजे, otherwise बजकर leads on to the minutes.
      const std::string hours = h == 0 ? std::string("शून्य") : hi_words(h);
      return m ? hm(hours + " बजकर", hi_words(m) + " मिनट") : hm(hours + " बजे", "");
    });
  };
  // The sentence mark sticks to the word before it.
  s.postprocess = [] { return star(any_char_except(" ") | weighted(accept(" "), 0.01f) | cross(" ।", "।")); };
  return s;
}

LanguageSpec japanese() {
  LanguageSpec s;
  s.code = "ja";
  s.joiner = "";
  // Units, 万 (10^4) and 億 (10^8).
  s.numbers.widths = {4, 4, 4};
  s.numbers.words = ja_words;
  s.numbers.tail = [](int n, int) { return ja_words(n); };
  // With three widths the level here is 1 or 2. 12345 becomes 一 with 万, and then tail says 2345.
  s.numbers.scaled = [](int n, int level, bool) { return ja_words(n) + (level == 1 ? "万" : "億"); };
  s.numbers.joiners = {"", "", ""};
  s.numbers.zero = "零";
  s.numbers.minus = "マイナス";
  s.numbers.group_separator = ",";
  s.digit = [](int d) { return std::string(kKanji[static_cast<size_t>(d)]); };
  s.decimal_mark = ".";
  s.decimal_word = "点";
  // Only the prefix is special. The number after it is read by the cardinal grammar, so 第3 becomes
  // 第三.
  s.ordinal_prefix = "第";
  s.currencies = {{"円", false, "円", "円", "銭", "銭"},
                  {"¥", true, "円", "円", "銭", "銭"},
                  {"$", true, "ドル", "ドル", "セント", "セント"}};
  s.minor_mark = ".";
  s.units = {{"km", "キロメートル", "キロメートル"},
             {"kg", "キログラム", "キログラム"},
             {"m", "メートル", "メートル"},
             {"%", "パーセント", "パーセント"},
             {"°C", "度", "度"},
             {"℃", "度", "度"}};
  s.dates = [](const F&) {
    // The spoken forms bring their own 年, 月 and 日 and the written ones are removed below, so
    // 2020/3/5 and 2020年3月5日 give the same fields.
    const F year = field("year", lexicon(years_said([](int y) { return ja_words(y) + "年"; })));
    const F month = field("month", lexicon(months_said([](int m) { return ja_words(m) + "月"; })));
    const F day = field("day", lexicon(days_said([](int d) { return ja_words(d) + "日"; })));
    return (year + remove("年") + month + remove("月") + day + remove("日")) |
           (year + remove("/") + month + remove("/") + day);
  };
  s.times = [](const F&) {
    auto say = [](int h, int m) {
      return hm((h == 0 ? std::string("零") : ja_words(h)) + "時", m ? ja_words(m) + "分" : "");
    };
    Pairs written;
    for (int h = 0; h <= 23; ++h)
      for (int m = 0; m <= 59; ++m) {
        // No leading zeros in this form. On the full hour "9時0分" and "9時" both give 九時, because
        // say leaves the minutes empty for 0.
        written.emplace_back(std::to_string(h) + "時" + std::to_string(m) + "分", say(h, m));
        if (m == 0) written.emplace_back(std::to_string(h) + "時", say(h, 0));
      }
    return clock(":", say) | lexicon(written);
  };
  return s;
}

LanguageSpec chinese() {
  LanguageSpec s;
  s.code = "zh";
  s.joiner = "";
  // Units, 万 (10^4) and 亿 (10^8).
  s.numbers.widths = {4, 4, 4};
  // words begins a number and tail continues one, which decides how the group opens: 15 is 十五
  // alone but 零一十五 inside 10015.
  s.numbers.words = [](int n) { return zh_words(n, false); };
  s.numbers.tail = [](int n, int) { return zh_words(n, true); };
  s.numbers.scaled = [](int n, int level, bool after) { return zh_words(n, after) + (level == 1 ? "万" : "亿"); };
  s.numbers.joiners = {"", "", ""};
  s.numbers.zero = "零";
  s.numbers.minus = "负";
  s.numbers.group_separator = ",";
  // kKanji holds 〇 for zero, so the spoken 零 has to be put in here and again for the digits of
  // years.
  s.digit = [](int d) { return d == 0 ? std::string("零") : std::string(kKanji[static_cast<size_t>(d)]); };
  s.decimal_mark = ".";
  s.decimal_word = "点";
  s.ordinal_prefix = "第";
  s.currencies = {{"元", false, "元", "元", "分", "分"},
                  {"¥", true, "元", "元", "分", "分"},
                  {"$", true, "美元", "美元", "美分", "美分"}};
  s.minor_mark = ".";
  s.units = {{"km", "公里", "公里"},
             {"kg", "公斤", "公斤"},
             {"m", "米", "米"},
             {"°C", "摄氏度", "摄氏度"},
             {"℃", "摄氏度", "摄氏度"}};
  s.dates = [](const F&) {
    // Years are read digit by digit: 2020 二零二零.
    const F year = field("year", lexicon(years_said([](int y) {
                           std::string out;
                           for (char c : std::to_string(y))
                             out += c == '0' ? "零" : kKanji[static_cast<size_t>(c - '0')];
                           return out + "年";
                         })));
    const F month = field("month", lexicon(months_said([](int m) { return zh_words(m, false) + "月"; })));
    const F day = field("day", lexicon(days_said([](int d) { return zh_words(d, false) + "日"; })));
    // The written day may end in 日, in 号 or in neither; the spoken day ends in 日 in each case.
    return (year + remove("年") + month + remove("月") + day + optional(remove("日") | remove("号"))) |
           (year + remove("-") + month + remove("-") + day);
  };
  s.times = [](const F&) {
    return clock(":", [](int h, int m) {
      // zh_words(0, false) is empty, hence the separate word for hour 0. 8:00 gives 八点 and 8:05
      // gives 八点 and 五分.
      return hm((h == 0 ? std::string("零") : zh_words(h, false)) + "点", m ? zh_words(m, false) + "分" : "");
    });
  };
  return s;
}

}  // namespace sonvexa::textnorm::grammars
