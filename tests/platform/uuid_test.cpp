/*
 * Checks the text form of generated UUIDs, and that parsing accepts either letter case but rejects
 * malformed text.
 */
#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace dorvu {

TEST(UuidTest, RandomIdsAreVersionFourAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string s = Uuid::random().str();
    ASSERT_EQ(s.size(), 36u);
    EXPECT_EQ(s[14], '4');
    // Index 19 opens the fourth group, whose top two bits are the variant 10, leaving 8, 9, A or
    // B.
    EXPECT_NE(std::string("89AB").find(s[19]), std::string::npos) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(UuidTest, ParsesAndPrintsUpperCase) {
  auto u = Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->str(), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
  EXPECT_EQ(Uuid::parse(u->str()), u);
  // Empty, one digit short, a wrong separator, a non-hex digit, one digit long.
  for (const char* bad : {"", "3F2504E0-4F89-11D3-9A0C-0305E82C330", "3F2504E0x4F89-11D3-9A0C-0305E82C3301",
                          "3F2504E0-4F89-11D3-9A0C-0305E82C33G1", "3F2504E0-4F89-11D3-9A0C-0305E82C33011"})
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

}  // namespace dorvu
