#pragma once

// A test that reads the interface's texts in Swedish, from the catalogue the build compiles of
// po/sv.po, and leaves the texts English for the next test.

#include <gtest/gtest.h>

#include "platform/interface_text.h"

namespace dorvu::test {

class SwedishInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
    ASSERT_EQ(interface_text::language(), "sv") << "the build's catalogue in " << DORVU_CATALOGUE_FOLDER;
  }
  void TearDown() override { interface_text::use("en", {}); }
};

// Runs `body` once with the English texts and once with the Swedish ones, and leaves English.
template <typename Body>
void inBothLanguages(Body body) {
  interface_text::use("en", {});
  body(false);
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  if (interface_text::language() == "sv") body(true);
  else ADD_FAILURE() << "the build's catalogue in " << DORVU_CATALOGUE_FOLDER << " was not read";
  interface_text::use("en", {});
}

}  // namespace dorvu::test
