// The smaller pieces of the pages: the phone card's QR code read back with zbarimg, the file
// intake card's loader and format sentence, and the globe key hint's table.
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "support/temp_dir.h"
#include "ui/home/file_intake_card.h"
#include "ui/home/globe_key_hint.h"
#include "ui/home/home_cards.h"
#include "ui/home/locale_text.h"
#include "ui/kit/links.h"

namespace dorvu::ui {
namespace {

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// A reminder's due date as the interface's locale abbreviates it, with the short time only when
// the due has one.
TEST(LocaleTextTest, ADueDateInTheAbbreviatedStyleWithItsShortTime) {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 4;
  tm.tm_hour = 14;
  tm.tm_min = 5;
  tm.tm_isdst = -1;
  const auto at = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  EXPECT_EQ(dueDateText(at, false, InterfaceLocale::EnglishUS), "Mar 4, 2025");
  EXPECT_EQ(dueDateText(at, false, InterfaceLocale::SwedishSE), "4 mars 2025");
  EXPECT_EQ(dueDateText(at, true, InterfaceLocale::SwedishSE), "4 mars 2025 14:05");
  const std::string us = dueDateText(at, true, InterfaceLocale::EnglishUS);
  EXPECT_TRUE(us.starts_with("Mar 4, 2025, 2:05")) << us;
  EXPECT_TRUE(us.ends_with("PM")) << us;
}

TEST(PhoneCardTest, QRCodeReadsBackAsTheStoreAddress) {
  const QImage code = qrCodeImage(Links::phoneApp, 6);
  ASSERT_FALSE(code.isNull());
  EXPECT_EQ(code.width() % 6, 0);
  EXPECT_EQ(code.width(), code.height());
  // A reader needs the quiet margin the card's white frame gives.
  QImage framed(code.width() + 48, code.height() + 48, QImage::Format_RGB32);
  framed.fill(Qt::white);
  for (int y = 0; y < code.height(); ++y)
    for (int x = 0; x < code.width(); ++x) framed.setPixel(x + 24, y + 24, code.pixel(x, y));
  test::TempDir dir;
  const std::string file = (dir / "code.png").string();
  ASSERT_TRUE(framed.save(QString::fromStdString(file)));
  const std::string decoded = run("zbarimg --quiet --raw '" + file + "' 2>/dev/null");
  EXPECT_EQ(decoded, Links::phoneApp + "\n");
}

TEST(FileIntakeTest, DropsHandOnTheirFilesWhateverTheirType) {
  std::vector<std::vector<std::filesystem::path>> calls;
  auto record = [&calls](std::vector<std::filesystem::path> files) { calls.push_back(std::move(files)); };
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/tmp/a.mp3"), QUrl::fromLocalFile("/tmp/b.mov"),
                 QUrl::fromLocalFile("/tmp/c.xyz"), QUrl("https://example.com/d.mp3")});
  EXPECT_TRUE(FileIntake::loadDroppedFiles(files, record));
  QMimeData text;
  text.setText("just text");
  EXPECT_TRUE(FileIntake::loadDroppedFiles(text, record));
  QMimeData nothing;
  EXPECT_FALSE(FileIntake::loadDroppedFiles(nothing, record));
  ASSERT_EQ(calls.size(), 3u);  // once per drop, also for one without files
  EXPECT_EQ(calls[0], (std::vector<std::filesystem::path>{"/tmp/a.mp3", "/tmp/b.mov", "/tmp/c.xyz"}));
  EXPECT_TRUE(calls[1].empty());
  EXPECT_TRUE(calls[2].empty());
}

TEST(GlobeKeyHintTest, EachActionHasItsHint) {
  using K = GlobeKeyAction::Kind;
  struct Case {
    GlobeKeyAction action;
    std::optional<std::string> sentence;  // before the fix
  };
  const Case cases[] = {
      {{K::DoNothing, 0}, std::nullopt},
      {{K::ChangeInputSource, 1}, "A tap of Fn also switches the input source. "},
      {{K::EmojiAndSymbols, 2}, "A tap of Fn also opens Emoji & Symbols. "},
      {{K::NotSet, 0}, "A tap of Fn may also open Emoji & Symbols. "},
      {{K::StartDictation, 3}, "Pressing Fn twice also starts macOS Dictation. "},
      {{K::Other, 7}, "macOS also does something on a tap of Fn. "},
      {{K::Other, -1}, "macOS also does something on a tap of Fn. "},
  };
  for (const auto& c : cases) {
    if (!c.sentence) {
      EXPECT_EQ(c.action.hintText(), std::nullopt);
      continue;
    }
    EXPECT_EQ(c.action.hintText(), *c.sentence + "Set \u201CPress \U0001F310 key to\u201D to Do Nothing.");
  }
  // This desktop gives the key no meaning of its own: the hint stays empty.
  EXPECT_EQ(readGlobeKeyAction().hintText(), std::nullopt);
}

}  // namespace
}  // namespace dorvu::ui
