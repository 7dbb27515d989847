#pragma once

// Qt sets the C library's locale to the user's when the application starts, so a Swedish or
// German user's program runs with a decimal comma in printf, strtod and sscanf. A fixture that
// gives a test those numbers: an installed locale when there is one, or else one compiled into
// a folder of the test process's own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace dorvu::test {

inline bool decimalCommaNow() { return std::localeconv()->decimal_point[0] == ','; }

class DecimalCommaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved = std::setlocale(LC_NUMERIC, nullptr);
    if (const char* p = std::getenv("LOCPATH")) m_savedPath = p;
    for (const char* name : {"sv_SE.UTF-8", "sv_SE.utf8", "de_DE.UTF-8", "de_DE.utf8"})
      if (use(name)) return;
    // A folder of this process's own: test cases run as processes side by side.
    m_made = ::testing::TempDir() + "dorvu-comma-locale-" + std::to_string(::getpid());
    std::filesystem::create_directories(m_made);
    const std::string make = "localedef -i de_DE -f UTF-8 '" + m_made.string() + "/de_DE.UTF-8' >/dev/null 2>&1";
    (void)std::system(make.c_str());
    setenv("LOCPATH", m_made.c_str(), 1);
    if (!use("de_DE.UTF-8")) GTEST_SKIP() << "no locale with a decimal comma can be had here";
  }
  void TearDown() override {
    std::setlocale(LC_NUMERIC, m_saved.c_str());
    if (m_savedPath) setenv("LOCPATH", m_savedPath->c_str(), 1);
    else unsetenv("LOCPATH");
    std::error_code ec;
    if (!m_made.empty()) std::filesystem::remove_all(m_made, ec);
  }

 private:
  static bool use(const char* name) { return std::setlocale(LC_NUMERIC, name) != nullptr && decimalCommaNow(); }

  std::string m_saved;
  std::optional<std::string> m_savedPath;
  std::filesystem::path m_made;
};

}  // namespace dorvu::test
