#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meeting/commitments.h"
#include "storage/transcript.h"

// What a notes display draws of one line: a point with its clock references lifted out, and a
// text whose clock references became seek links ("dorvu-seek://<seconds>").
namespace dorvu::meeting::NotesLayout {

struct Time {
  std::string label;   // as written, without brackets: "12:34"
  double seconds = 0;  // after snapping to its paragraph
  bool operator==(const Time&) const = default;
};

struct Point {
  std::string text;  // clock references removed, spaces tidied, trailing placeholders dropped
  std::vector<Time> times;
  std::optional<Commitments::ActionLine> action;  // for a line of the form what – who – when
  bool operator==(const Point&) const = default;
};

// `line` is a bullet line without its "- " or "* ".
Point point(std::string_view line, const std::vector<Transcript::Paragraph>& paragraphs);

// "dorvu-seek://754.0": the seconds in the usual textual form of a double.
std::string seekLink(double seconds);
// The seconds of a seek link (its host, else its path, as a decimal number); nothing for any
// other address or a number that does not read.
std::optional<double> seekSeconds(std::string_view url);

}  // namespace dorvu::meeting::NotesLayout
