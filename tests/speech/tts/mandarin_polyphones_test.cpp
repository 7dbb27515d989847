// The polyphone catalogue file and its label conventions.
#include <gtest/gtest.h>

#include "speech/tts/kokoro/frontends/mandarin/mandarin_polyphones.h"

namespace sonvexa::tts {
namespace {

// Characters keep the order of their first appearance, while labels are sorted and their index
// becomes the label id.
TEST(MandarinPolyphones, ParsesAndSortsLabels) {
  auto cat = MandarinPolyphoneCatalog::parse(
      "# comment\r\n重\tㄓㄨㄥˋ\r\n重\tㄔㄨㄥˊ\n   \n\n行\tㄒㄧㄥˊ\n行  ㄏㄤˊ\n行\tㄏㄤˊ\n");
  ASSERT_TRUE(cat) << cat.error().message;
  EXPECT_EQ(cat->chars(), (std::vector<std::string>{"重", "行"}));
  EXPECT_EQ(cat->labels(), (std::vector<std::string>{"ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄓㄨㄥˋ", "ㄔㄨㄥˊ"}));
  // Candidate ids follow the order of the lines, not of the ids: for 行 the label ㄒㄧㄥˊ (1) comes
  // before ㄏㄤˊ (0).
  EXPECT_EQ(*cat->candidates("重"), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(*cat->candidates("行"), (std::vector<int64_t>{1, 0}));  // the repeated line adds nothing
  EXPECT_FALSE(cat->candidates("人"));
  EXPECT_EQ(cat->charIndex().at("行"), 1);
  // Valid ids here run from 0 to 3, so one step outside on either side gives no label.
  EXPECT_FALSE(cat->bopomofo(-1));
  EXPECT_FALSE(cat->bopomofo(4));
  EXPECT_EQ(cat->bopomofoDigitForm(2), std::optional<std::string>("ㄓㄨㄥ4"));
  EXPECT_TRUE(MandarinPolyphoneCatalog::parse("")->labels().empty());
}

TEST(MandarinPolyphones, ErrorsAndToneDigits) {
  EXPECT_EQ(MandarinPolyphoneCatalog::parse("重\n").error().message,
            "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '重'");
  EXPECT_EQ(MandarinPolyphoneCatalog::parse("重复 ㄓㄨㄥˋ\n").error().message,
            "POLYPHONIC_CHARS.txt parse error: expected single hanzi in column 1, got '重复'");
  // Only a mark at the end turns into a digit. Without one the tone is 1, so a leading ˙ stays in
  // place and still gets 1, and empty input stays empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ㄓㄨㄥˋ", "ㄓㄨㄥ4"}, {"ㄓㄨㄥ", "ㄓㄨㄥ1"}, {"ㄉㄜ˙", "ㄉㄜ5"}, {"˙ㄉㄜ", "˙ㄉㄜ1"}, {"", ""},
      {"ㄇㄚˇ", "ㄇㄚ3"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(in), out) << in;
}

}  // namespace
}  // namespace sonvexa::tts
