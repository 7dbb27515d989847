/*
 * Checks how calendar text is cut into unfolded lines and into components under limits on size,
 * count and depth. Tables of inputs go through the one-shot functions, and what is kept is
 * compared byte for byte, next to counts of what was dropped. The reader classes are checked as
 * the stepwise way over the same kind of text, where the caller asks for the next item until none
 * comes. Limits are inclusive: text exactly at a bound stays, one unit more goes.
 */
#include "platform/ical_text.h"

#include <gtest/gtest.h>

namespace dorvu {
namespace {

TEST(IcalTextTest, OnlyLinesLongerThanTheBoundOnceUnfoldedAreLeftOut) {
  const std::string longValue(40, 'x');
  std::string folded;  // 40 bytes of value in lines of 10, folded as the format allows
  // Four pieces of 10 bytes are joined by CRLF and a space. After "D:" the longest physical line
  // is 12 bytes while the unfolded line is 42, so only a check on the unfolded length can drop it.
  for (size_t i = 0; i < longValue.size(); i += 10) folded += (i ? "\r\n " : "") + longValue.substr(i, 10);
  struct Case {
    const char* name;
    std::string text;
    std::string kept;
    size_t skipped;
  };
  const std::vector<Case> cases = {
      {"short lines stay byte for byte", "BEGIN:X\r\nA:1\nB:2\r\nEND:X", "BEGIN:X\r\nA:1\nB:2\r\nEND:X", 0},
      {"a long line goes alone", "A:1\r\nD:" + longValue + "\r\nB:2\r\n", "A:1\r\nB:2\r\n", 1},
      {"a folded long line is measured unfolded", "A:1\r\nD:" + folded + "\r\nB:2\r\n", "A:1\r\nB:2\r\n", 1},
      {"a folded short line stays folded", "A:1\r\nD:12345\r\n 678\r\nB:2", "A:1\r\nD:12345\r\n 678\r\nB:2", 0},
      {"tab folds too", "D:" + longValue.substr(0, 20) + "\n\t" + longValue.substr(0, 20) + "\nB:2\n", "B:2\n", 1},
      {"the last line without a line end", "A:1\r\nD:" + longValue, "A:1\r\n", 1},
      {"exactly the bound stays", "D:" + std::string(28, 'y') + "\r\n", "D:" + std::string(28, 'y') + "\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bound covers the name and colon as well as the value: "D:" with 28 bytes makes 30 and
    // stays, "D:" with 40 makes 42 and goes. The CRLF is not counted, or the case at exactly the
    // bound would be dropped. With no deadline given, timedOut has to stay false.
    const auto out = ical::withoutLongLines(c.text, 30);
    EXPECT_EQ(out.text, c.kept);
    EXPECT_EQ(out.skipped, c.skipped);
    EXPECT_FALSE(out.timedOut);
  }
}

TEST(IcalTextTest, ContentLinesKeepEveryByteAndNameTheirProperty) {
  const std::string text = "BEGIN:VTODO\r\nuid;X-A=1:ab\r\n c\r\nEND:VTODO";
  const auto lines = ical::contentLines(text);
  ASSERT_EQ(lines.size(), 3u);
  std::string joined;
  // Line ends, folds and the case of the name must survive in bytes, so that joining the lines
  // gives the input back. Only name() and value() return a normalised form.
  for (const auto& l : lines) joined += l.bytes;
  EXPECT_EQ(joined, text);
  EXPECT_EQ(lines[1].name(), "UID");
  EXPECT_EQ(lines[1].value(), "abc");
  // 13 bytes: the CRLF and space of the fold and the closing CRLF, 5 bytes together, are left out
  // of the measure.
  EXPECT_EQ(lines[1].unfoldedBytes, std::string("uid;X-A=1:abc").size());
  EXPECT_EQ(lines[2].name(), "END");
  // Past the deadline the rest is left out, and said so.
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "A:1\r\n";
  const auto late = ical::withoutLongLines(many, 30, std::chrono::steady_clock::now() - std::chrono::seconds(1));
  EXPECT_TRUE(late.timedOut);
  // Only "less than" is asked for, so the function may keep some lines before it notices the
  // deadline.
  EXPECT_LT(late.text.size(), many.size());
}

// Each component goes to the calendar library alone; one that is too big, too deep or never ends
// is left out whole and counted, and the components beside it stay. A component ends unclosed at
// the BEGIN of another calendar-level component, at its calendar's END, at an END of something not
// open, and at the end of the text.
TEST(IcalTextTest, ComponentsOneAtATimeWithinTheirBounds) {
  const std::string a = "BEGIN:VEVENT\r\nUID:a\r\nEND:VEVENT\r\n";
  const std::string b = "BEGIN:VTODO\r\nUID:b\r\nBEGIN:VALARM\r\nX:1\r\nEND:VALARM\r\nEND:VTODO\r\n";
  auto cal = [](const std::string& body) { return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + body + "END:VCALENDAR\r\n"; };
  // Counts the BEGIN and END lines in n, which is why the loop starts at 2: lines(20) holds 18
  // properties and sits exactly on the bound used below.
  auto lines = [](size_t n) {
    std::string s = "BEGIN:VEVENT\r\n";
    for (size_t i = 2; i < n; ++i) s += "X-A:1\r\n";
    return s + "END:VEVENT\r\n";
  };
  auto nested = [](size_t levels) {
    std::string s;
    for (size_t i = 0; i < levels; ++i) s += "BEGIN:X" + std::to_string(i) + "\r\n";
    // The test comes before the decrement, so the unsigned index runs from levels - 1 down to 0
    // without wrapping, and the innermost component is closed first.
    for (size_t i = levels; i-- > 0;) s += "END:X" + std::to_string(i) + "\r\n";
    return s;
  };
  const std::string open = "BEGIN:VEVENT\r\nUID:open\r\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> texts;
    size_t refused;
    size_t unclosed;
  };
  // A refused component is complete but over a bound; an unclosed one never got its own END, and
  // that count wins when both apply. For the case that is both, the last 12 bytes of lines(30),
  // its END line, are cut off: 29 lines remain, over the bound of 20, yet refused stays 0. After a
  // stray END:VALARM has ended the open event, the END:VEVENT that follows adds nothing to either
  // count.
  const std::vector<Case> cases = {
      {"the calendar's components, not its properties", cal(a + b), {a, b}, 0, 0},
      {"a bare component stands for itself", a, {a}, 0, 0},
      {"two calendars", cal(a) + cal(b), {a, b}, 0, 0},
      {"exactly the bound of lines stays", cal(lines(20) + a), {lines(20), a}, 0, 0},
      {"one line more goes whole", cal(lines(21) + a), {a}, 1, 0},
      {"exactly the bound of depth stays", cal(nested(4) + a), {nested(4), a}, 0, 0},
      {"one level more goes whole", cal(nested(5) + a), {a}, 1, 0},
      {"a component that never ends goes", cal(a) + "BEGIN:VEVENT\r\nUID:c\r\n", {a}, 0, 1},
      {"an event begun in an event ends the first", cal(open + a + b), {a, b}, 0, 1},
      {"a task begun in an event's alarm ends the event", cal(open + "BEGIN:VALARM\r\n" + b), {b}, 0, 1},
      {"the calendar's END ends an open event", cal(open) + cal(a), {a}, 0, 1},
      {"an END of the event with its alarm open", cal(open + "BEGIN:VALARM\r\nEND:VEVENT\r\n" + a), {a}, 0, 1},
      {"an END of something not open", cal(open + "END:VALARM\r\nEND:VEVENT\r\n" + a), {a}, 0, 1},
      {"too big and never ended is counted once", cal(lines(30).substr(0, lines(30).size() - 12) + a), {a}, 0, 1},
      {"lower-case names",
       "begin:vcalendar\r\nbegin:vevent\r\nend:vevent\r\nend:vcalendar\r\n",
       {"begin:vevent\r\nend:vevent\r\n"},
       0,
       0},
      {"a byte-order mark before the calendar", "\xEF\xBB\xBF" + cal(a), {a}, 0, 0},
      {"a byte-order mark before a bare component", "\xEF\xBB\xBF" + a, {a}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bounds are, in order, 30 bytes for an unfolded line, 20 lines for a component and 4
    // levels of nesting.
    const auto out = ical::components(c.text, {30, 20, 4});
    EXPECT_TRUE(out.isCalendar);
    EXPECT_EQ(out.texts, c.texts);
    EXPECT_EQ(out.refused, c.refused);
    EXPECT_EQ(out.unclosed, c.unclosed);
  }
  // A line over the bound costs only itself: the 42 bytes of "D:" go and are counted in
  // skippedLines, while the event around them stays.
  const auto longLine =
      ical::components(cal("BEGIN:VEVENT\r\nD:" + std::string(40, 'x') + "\r\nEND:VEVENT\r\n"), {30, 20, 4});
  EXPECT_EQ(longLine.texts, std::vector<std::string>{"BEGIN:VEVENT\r\nEND:VEVENT\r\n"});
  EXPECT_EQ(longLine.skippedLines, 1u);
  EXPECT_FALSE(ical::components("no calendar\r\n", {30, 20, 4}).isCalendar);
}

// A reader walks the text a line and a component at a time: nothing of the lines is kept, the
// components a reader does not want are walked over without being copied, and each component
// says how many lines it has.
TEST(IcalTextTest, TextIsWalkedALineAndAComponentAtATime) {
  const std::string text =
      "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:x\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\n"
      "SUMMARY:a\r\n b\r\nEND:VEVENT\r\nEND:VCALENDAR";
  ical::LineReader reader(text);
  std::vector<size_t> offsets;
  std::string joined;
  for (;;) {
    // Taken before each call to next, including the one that finds nothing, so eight lines give
    // nine offsets and the last is the size of the text.
    offsets.push_back(reader.offset());
    ical::ContentLine line;
    if (!reader.next(line)) break;
    joined += line.bytes;
  }
  EXPECT_EQ(joined, text);
  // The step from 71 to 86 covers the folded SUMMARY line whole, 15 bytes with its fold and both
  // line ends.
  EXPECT_EQ(offsets, (std::vector<size_t>{0, 17, 34, 42, 57, 71, 86, 98, text.size()}));
  ical::ComponentReader events(text, {100, 10, 4}, [](std::string_view kind) { return kind == "VEVENT"; });
  const auto first = events.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, "VEVENT");
  EXPECT_EQ(first->text, "BEGIN:VEVENT\r\nSUMMARY:a\r\n b\r\nEND:VEVENT\r\n");
  // BEGIN, SUMMARY and END: the folded property counts as one line although it spans two physical
  // ones.
  EXPECT_EQ(first->lines, 3u);
  EXPECT_FALSE(events.next());
  EXPECT_TRUE(events.isCalendar());

  struct Named {
    const char* line;
    const char* name;
    bool is;
  };
  // A match needs the whole name, so neither "BEGINS" nor "EN" will do. Letter case, a fold inside
  // the name and a leading byte-order mark must not prevent one.
  for (const Named& c : {Named{"BEGIN:X", "BEGIN", true}, Named{"begin;x=1:y", "BEGIN", true},
                         Named{"BEGINS:X", "BEGIN", false}, Named{"BEG\r\n IN:X", "BEGIN", true},
                         Named{"\xEF\xBB\xBF"
                               "BEGIN:VCALENDAR",
                               "BEGIN", true},
                         Named{"END", "END", true}, Named{"EN", "END", false}}) {
    const auto line = ical::contentLines(c.line).at(0);
    // isNamed and name() have to agree on each input, so that a reader may use either.
    EXPECT_EQ(line.isNamed(c.name), c.is) << c.line;
    EXPECT_EQ(line.name() == c.name, c.is) << c.line;
  }
}

TEST(IcalTextTest, AValueStartsAfterTheFirstColonOutsideQuotes) {
  struct Case {
    const char* line;
    const char* value;
  };
  // Colons after the first unquoted one belong to the value, as in a URL, and a line without a
  // colon has an empty value.
  const std::vector<Case> cases = {{"URL:dorvu://transcript/1", "dorvu://transcript/1"},
                                   {"URL;X-A=\"a:b\":dorvu://x", "dorvu://x"},
                                   {"ATTENDEE;CN=\"Berg: Anna\";X=1:mailto:a@b.c", "mailto:a@b.c"},
                                   {"NOVALUE", ""}};
  for (const auto& c : cases) EXPECT_EQ(ical::contentLines(c.line).at(0).value(), c.value) << c.line;
}

}  // namespace
}  // namespace dorvu
