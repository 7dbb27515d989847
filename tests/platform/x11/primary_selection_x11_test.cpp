// Reading the PRIMARY selection on a private X display: a client of the test owns it and answers
// requests as a text editor does; nothing comes back without an owner or without text.
#include <gtest/gtest.h>

#include "platform/x11/primary_selection.h"
#include "support/selection_owner.h"

namespace dorvu::x11 {
namespace {

using Owner = test::SelectionOwner;

TEST(PrimarySelection, TheOwnersTextComesBackAndNothingWithoutIt) {
  EXPECT_EQ(primarySelectionText(std::nullopt, 300), std::nullopt);  // no owner yet
  {
    Owner owner("PRIMARY", {{"UTF8_STRING", "Läs upp det här: 14:30, 2 500 kr."}}, Owner::Answers::Everything);
    ASSERT_TRUE(owner.connected()) << "the test's own client could not open the display";
    EXPECT_EQ(primarySelectionText(), "Läs upp det här: 14:30, 2 500 kr.");
    EXPECT_EQ(selectedText(), "Läs upp det här: 14:30, 2 500 kr.");  // no window is active: PRIMARY
    EXPECT_EQ(owner.served(), 2);
  }
  Owner refusing("PRIMARY", {{"UTF8_STRING", "never sent"}}, Owner::Answers::Refuses);
  ASSERT_TRUE(refusing.connected()) << "the test's own client could not open the display";
  EXPECT_EQ(primarySelectionText(std::nullopt, 300), std::nullopt);
  EXPECT_EQ(activeWindowPid(), 0);
}

}  // namespace
}  // namespace dorvu::x11
