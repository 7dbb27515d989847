/*
 * Checks the share package from its names and texts up to the finished films, along with the
 * compositor that decides which cue shows and where its picture lies. The first tests compare
 * direct calls with literal values. The film tests make small films in a temporary folder, export
 * them and read the results back by probing and decoding. The burned-frame test needs no stored
 * reference picture: it rebuilds the expected pixels from the source frame and a freshly painted
 * cue, placed by the same geometry functions that an earlier test ties to numbers.
 */
#include "subtitles/share_package.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "subtitles/cue_compositor.h"
#include "subtitles/subtitle_formats.h"
#include "support/film_fixture.h"
#include "support/film_probe.h"
#include "support/temp_dir.h"

namespace dorvu::subtitles {
namespace {

namespace fs = std::filesystem;
using Cue = SubtitleBuilder::Cue;
using Item = SharePackage::Item;
using Kind = SharePackage::Item::Kind;

// Sets the times and lines only; the two remaining fields of the cue stay empty.
Cue cue(double start, double end, std::vector<std::string> lines) { return Cue{start, end, std::move(lines), {}, {}}; }

std::string read(const fs::path& p) {
  // Binary mode keeps line ends as they are, so the comparison is byte for byte. A file that can't
  // be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory is listed in no particular order. Sorting by bytes puts a space before a full
  // stop, which is why "Interview (English).mp4" comes ahead of "Interview.en.srt" in the expected
  // lists.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SharePackageTest, ErrorTextsAndRecords) {
  EXPECT_EQ(exportFailed("no video track").message, "The film couldn't be made: no video track");
  // An empty reason is put in as it is, so the sentence ends with the colon and its space.
  EXPECT_EQ(exportFailed("").message, "The film couldn't be made: ");
  EXPECT_EQ(noPicture().message, "The file has no picture to put the text on.");
  EXPECT_TRUE(noPicture().is(SharePackageError::NoPicture));
  // Two kinds are equal only when both the sort of file and the language agree.
  EXPECT_NE(Kind::srt("sv"), Kind::film("sv"));
  EXPECT_EQ(Kind::srt("sv"), Kind::srt("sv"));
  EXPECT_NE(Kind::allLanguages(), Kind::readMe());
  EXPECT_EQ(Kind::readMe(), Kind::readMe());
  EXPECT_NE((SharePackage::Language{"sv", {cue(0, 1, {"a"})}}), (SharePackage::Language{"sv", {}}));
}

TEST(SharePackageTest, BaseNames) {
  struct Case {
    std::string name, base;
  };
  const std::string hundred(100, 'x');
  // Each euro sign takes three bytes in UTF-8, so 120 of them are 360 bytes. The expected 66 signs
  // are 198 bytes and a 67th would make 201: the name is limited in bytes as well as to the 100
  // characters that the plain letters show, and no sign is cut in half.
  std::string threeBytes;
  for (int i = 0; i < 120; ++i) threeBytes += "\u20AC";
  std::string first66;
  for (int i = 0; i < 66; ++i) first66 += "\u20AC";
  // A film's extension goes whatever its case, while ".txt" stays because it is not one. Signs
  // that can't stand in a file name become hyphens, outer spaces and leading dots are dropped, and
  // a name with nothing left falls back to "Subtitles".
  for (const Case& c : {
           Case{" My film.MOV ", "My film"},
           Case{"Clip.final.mp4", "Clip.final"},
           Case{"notes.txt", "notes.txt"},
           Case{"a:b/c", "a-b-c"},
           Case{"...", "Subtitles"},
           Case{"   ", "Subtitles"},
           Case{".hidden", "hidden"},
           Case{hundred.substr(0, 99) + "!", hundred.substr(0, 99) + "!"},
           Case{hundred + "xyz", hundred},
           Case{std::string(98, 'y') + " !!and more", std::string(98, 'y')},
           Case{threeBytes, first66},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SharePackage::baseName(c.name), c.base);
  }
  // The second argument picks the language of the added word. The dash is an en dash, and the film
  // tests below look for folders by this exact spelling.
  EXPECT_EQ(SharePackage::folderName("Film.mov", "en"), "Film \u2013 subtitles");
  EXPECT_EQ(SharePackage::folderName("Film.mov", "sv"), "Film \u2013 undertexter");
}

TEST(SharePackageTest, ItemsInTheirOrder) {
  // Files come in groups: the subtitle files, the burned films, the film with every track, and the
  // read-me last. Within a group they keep the order in which the languages were given.
  EXPECT_EQ(SharePackage::items("Interview.mov", {"en", "sv"}, true, "en"),
            (std::vector<Item>{{"Interview.en.srt", Kind::srt("en")},
                               {"Interview.sv.srt", Kind::srt("sv")},
                               {"Interview (English).mp4", Kind::film("en")},
                               {"Interview (Swedish).mp4", Kind::film("sv")},
                               {"Interview (all languages).mp4", Kind::allLanguages()},
                               {"READ ME.txt", Kind::readMe()}}));
  // The read-me's file name follows the last argument, not the languages in the package. The
  // unknown code "xx" still gets its subtitle file, named by the code itself.
  EXPECT_EQ(SharePackage::items("Intervju", {"xx"}, false, "sv"),
            (std::vector<Item>{{"Intervju.xx.srt", Kind::srt("xx")}, {"LÄS MIG.txt", Kind::readMe()}}));
  // With films on, an empty language list still gives two items, against the lone read-me that the
  // last test finds with films off.
  EXPECT_EQ(SharePackage::items("Film", {}, true, "en").size(), 2u);
}

TEST(SharePackageTest, ReadMeTexts) {
  // The last argument decides whether translation is named as a source of the text. Compare the
  // Swedish case below, which passes false and mentions speech recognition only.
  EXPECT_EQ(
      SharePackage::readMeText("Interview", SharePackage::items("Interview", {"en", "sv"}, true, "en"), "en", true),
      "Subtitles for \u201CInterview\u201D\n"
      "\n"
      "Which file to use where:\n"
      "\n"
      "YouTube, Vimeo and LinkedIn (uploaded video): upload the film as usual, then add the subtitles as a file. "
      "Viewers pick the language themselves.\n"
      "  Interview.en.srt  (English)\n"
      "  Interview.sv.srt  (Swedish)\n"
      "\n"
      "Instagram, TikTok, the LinkedIn feed, email or a screen at a fair: use the film with the text burned in, "
      "one per language. The text is part of the picture, so it shows everywhere, also with the sound off.\n"
      "  Interview (English).mp4\n"
      "  Interview (Swedish).mp4\n"
      "\n"
      "Your own player, QuickTime or VLC: one film with every language as a subtitle track to switch on in the "
      "player.\n"
      "  Interview (all languages).mp4\n"
      "\n"
      "The text comes from speech recognition and translation. Read it through before you publish.\n"
      "Made with Dorvu.\n");
  // With films off there are no film items, so the paragraphs about burned films and the film with
  // all tracks are left out, not shown with an empty list.
  EXPECT_EQ(SharePackage::readMeText("Intervju", SharePackage::items("Intervju", {"sv"}, false, "sv"), "sv", false),
            "Undertexter till \u201CIntervju\u201D\n"
            "\n"
            "Vilken fil som gäller var:\n"
            "\n"
            "YouTube, Vimeo och LinkedIn (uppladdad video): ladda upp filmen som vanligt och lägg sedan till "
            "undertexterna som fil. Tittaren väljer själv språk.\n"
            "  Intervju.sv.srt  (svenska)\n"
            "\n"
            "Texten kommer från taligenkänning. Läs igenom den innan den publiceras.\n"
            "Gjord med Dorvu.\n");
  // Without languages the file list is empty and the use line stands alone.
  const std::string bare = SharePackage::readMeText("F", SharePackage::items("F", {}, false, "en"), "en", false);
  EXPECT_NE(bare.find("themselves.\n\nThe text comes"), std::string::npos);
}

TEST(SharePackageTest, TextSamplesRunWithoutGapsToTheEnd) {
  using Seg = SharePackage::TextSegment;
  struct Case {
    const char* why;
    std::vector<Cue> cues;
    std::vector<Seg> segments;
  };
  // The segments must cover the whole time from 0 to 10, with empty text where nothing is said. In
  // the second case the cues are taken by start time, so 1 to 3 comes first and the cue from 2 to
  // 4 is left with 3 to 4. In the third, 5 to 5 has no length, 7 to 8 is used up by the cue from 6
  // to 9, 9.5 to 12 is cut at 10, and the cue from 10 lies outside the film.
  for (const Case& c : {
           Case{"no cues: one empty sample", {}, {{0, 10, ""}}},
           Case{"overlaps start at the previous end",
                {cue(2, 4, {"second"}), cue(1, 3, {"first", "two"})},
                {{0, 1, ""}, {1, 3, "first\ntwo"}, {3, 4, "second"}, {4, 10, ""}}},
           Case{"an empty cue, one under another and one past the end",
                {cue(5, 5, {"x"}), cue(6, 9, {"long"}), cue(7, 8, {"under"}), cue(9.5, 12, {"cut"}),
                 cue(10, 11, {"after"})},
                {{0, 6, ""}, {6, 9, "long"}, {9, 9.5, ""}, {9.5, 10, "cut"}}},
       }) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(SharePackage::textSamples(c.cues, 10), c.segments);
  }
  // The euro sign fills bytes two to four. A limit of 3 would split it, so only "a" is kept; a
  // limit of 4 holds it whole.
  EXPECT_EQ(SharePackage::utf8Prefix("a\u20ACb", 3), "a");
  EXPECT_EQ(SharePackage::utf8Prefix("a\u20ACb", 4), "a\u20AC");
  // 65,535 is the largest length that fits in 16 bits, so a longer text has to be cut to it.
  const std::string big(70000, 'x');
  EXPECT_EQ(SharePackage::textSamples({cue(0, 1, {big})}, 1)[0].text.size(), 65535u);
}

TEST(SharePackageTest, PictureSizeAndFrameRate) {
  struct Size {
    int w, h, rotation;
    SharePackage::Size size;
  };
  // The shorter side ends at 1,080 once the rotation has been applied: 2160x3840 turned by 90
  // degrees is 3840x2160 and is halved to 1920x1080. For 321x241 the width comes to 321 * 1080 /
  // 241 = 1438.5, and the even 1438 is used. An unknown size of 0x0 falls back to 1920x1080.
  for (const Size& c :
       {Size{1280, 1080, 0, {1280, 1080}}, Size{3840, 2160, 0, {1920, 1080}}, Size{1080, 1920, 0, {1080, 1920}},
        Size{2160, 3840, 90, {1920, 1080}}, Size{1920, 1080, 90, {1080, 1920}}, Size{0, 0, 0, {1920, 1080}},
        // Smaller films are scaled up to 1,080 lines, both sides even for the encoder.
        Size{640, 360, 0, {1920, 1080}}, Size{720, 480, 0, {1620, 1080}}, Size{1280, 720, 0, {1920, 1080}},
        Size{321, 241, 0, {1438, 1080}}, Size{360, 640, 90, {1920, 1080}}}) {
    EXPECT_EQ(SharePackage::renderSize(c.w, c.h, c.rotation), c.size) << c.w << "x" << c.h;
  }
  struct Rate {
    double nominal;
    int fps;
  };
  // Rates are rounded to the nearest whole number and capped at 60. 9.9 gives 30 although it would
  // round to 10, so the lower bound applies to the rate before rounding. Zero and NaN get the same
  // 30.
  for (const Rate& c : {Rate{24.4, 24}, Rate{24.5, 25}, Rate{29.9, 30}, Rate{59.9, 60}, Rate{120, 60}, Rate{9.9, 30},
                        Rate{0, 30}, Rate{std::nan(""), 30}}) {
    EXPECT_EQ(SharePackage::framesPerSecond(c.nominal), c.fps) << c.nominal;
  }
}

TEST(CueCompositorTest, WhichCueShows) {
  struct Case {
    std::vector<Cue> cues;
    double t;
    std::optional<size_t> index;
  };
  // A cue holds its start but not its end: at 2.0 the second cue already shows, and at 3.0 nothing
  // does.
  const std::vector<Cue> touching{cue(1, 2, {"a"}), cue(2, 3, {"b"})};
  // The last cue that has started decides alone. At 4.0 that is "b", which ended at 3, so nothing
  // shows although "a" runs until 5; an earlier cue does not come back.
  const std::vector<Cue> inside{cue(1, 5, {"a"}), cue(2, 3, {"b"})};
  // With equal starts the later entry counts: "b" shows at 1.5, and at 2.5 it has ended and "a"
  // does not take over.
  const std::vector<Cue> sameStart{cue(1, 3, {"a"}), cue(1, 2, {"b"})};
  for (const Case& c : {Case{touching, 1.999, 0}, Case{touching, 2.0, 1}, Case{touching, 3.0, std::nullopt},
                        Case{touching, 0.5, std::nullopt}, Case{inside, 4.0, std::nullopt}, Case{inside, 1.5, 0},
                        Case{sameStart, 1.5, 1}, Case{sameStart, 2.5, std::nullopt}, Case{{}, 1, std::nullopt}}) {
    CueInstruction instruction{c.cues};
    EXPECT_EQ(instruction.cueIndex(c.t), c.index) << c.t;
  }
}

TEST(CueCompositorTest, GeometryAndTheCachedPicture) {
  // The padding is a quarter of the font size, 52 / 4 = 13. The picture takes 90 percent of the
  // frame's width, 1920 * 0.9 = 1728, and is centred, which leaves (1920 - 1728) / 2 = 96 on the
  // left.
  EXPECT_EQ(CueCompositor::fontSize(1080), 52);
  EXPECT_EQ(CueCompositor::padding(52), 13);
  EXPECT_EQ(CueCompositor::pictureWidth(1920), 1728);
  EXPECT_EQ(CueCompositor::pictureWidth(1080), 972);
  EXPECT_EQ(CueCompositor::left(1920, 1728), 96);
  EXPECT_EQ(CueCompositor::left(1080, 972), 54);
  // The band's lower edge lies 75.6 pixels above the bottom of a 1080-pixel frame.
  EXPECT_EQ(CueCompositor::top(1080, 80), 924);
  // The distance from the bottom grows with the height: 75.6 is 7 percent of 1080, so a height of
  // 1920 gives 134.4. 1920 - 134.4 - 80 = 1705.6, which rounds to 1706.
  EXPECT_EQ(CueCompositor::top(1920, 80), 1706);

  auto compositor = CueCompositor::create(CueInstruction{{cue(1, 2, {"Hello"}), cue(3, 4, {"Again"})}, 1920, 1080});
  ASSERT_TRUE(compositor);
  auto first = (*compositor)->overlay(1.0);
  ASSERT_TRUE(first);
  // The picture has the full permitted width even for a single short word, so its left edge does
  // not depend on the text.
  EXPECT_EQ(first->picture->width, 1728);
  EXPECT_EQ(first->x, 96);
  EXPECT_EQ(first->top, CueCompositor::top(1080, first->picture->height));
  // A picture of the right size could still be blank; a byte above 200 shows that something was
  // painted.
  EXPECT_TRUE(std::any_of(first->picture->bgra.begin(), first->picture->bgra.end(), [](uint8_t v) { return v > 200; }));
  // Frames within one cue must share a picture, because painting the text again for each frame
  // would be wasted work. The count after the loop confirms it.
  for (double t : {1.5, 1.9}) EXPECT_EQ((*compositor)->overlay(t)->picture, first->picture);
  EXPECT_EQ((*compositor)->picturesMade(), 1);
  EXPECT_FALSE((*compositor)->overlay(2.5));  // no cue: the picture is dropped
  // Going back to the first cue after the gap paints it anew, so the count rises to 2, and the
  // second cue makes it 3. Only the picture of the cue showing now is kept.
  ASSERT_TRUE((*compositor)->overlay(1.2));
  EXPECT_EQ((*compositor)->picturesMade(), 2);
  ASSERT_TRUE((*compositor)->overlay(3.5));
  EXPECT_EQ((*compositor)->picturesMade(), 3);
}

// A frame of a burned film against the source frame, scaled to the film's size, with the cue's
// libass picture laid where the text belongs: the two differ only by what encoding costs.
TEST(SharePackageFilmTest, ABurnedFrameShowsTheCueWhereItBelongs) {
  test::TempDir dir;
  ASSERT_TRUE(test::makeFilm(dir / "source.mp4", {.seconds = 3, .width = 640, .height = 360}));
  const std::vector<Cue> cues{cue(0.5, 2.5, {"Subtitles belong here", "on two lines"})};
  ASSERT_TRUE(SharePackage::makeBurnedFilm(dir / "source.mp4", cues, dir / "burned.mp4", 2));
  const auto probed = test::probe(dir / "burned.mp4");
  ASSERT_TRUE(probed.contains("streams"));
  // A film smaller than 1,080 lines is scaled up to them; the text is drawn at that size.
  EXPECT_EQ(probed["streams"][0].value("width", 0), 1920);
  EXPECT_EQ(probed["streams"][0].value("height", 0), 1080);

  const int w = 1920, h = 1080;
  // 1.5 seconds lies inside the cue, which runs from 0.5 to 2.5. Both frames are read at
  // 1920x1080, so the same coordinates mean the same spot in either one.
  const auto burned = test::frameAt(dir / "burned.mp4", 1.5, w, h);
  const auto plain = test::frameAt(dir / "source.mp4", 1.5, w, h);
  ASSERT_FALSE(burned.rgb.empty());
  ASSERT_FALSE(plain.rgb.empty());
  auto painter = film::TextPainter::create();
  ASSERT_TRUE(painter);
  // Painted with the width and style for the finished film's size, not the source's 640x360, since
  // the text goes on after scaling.
  const auto picture = (*painter)->picture(cues[0].lines, CueCompositor::pictureWidth(w), CueCompositor::style(h));
  ASSERT_TRUE(picture);
  const int x0 = CueCompositor::left(w, picture->width), y0 = CueCompositor::top(h, picture->height);
  double diff = 0, textPixels = 0;
  for (int y = 0; y < picture->height; ++y)
    for (int x = 0; x < picture->width; ++x) {
      const uint8_t* p = &picture->bgra[(static_cast<size_t>(y) * picture->width + x) * 4];
      // Only the frame below is weighted by 1 - a, as the picture's colours already include their
      // alpha. With a colour of 100 at alpha 128 over a frame value of 200, the result is 100 +
      // 200 * 0.498 = 199.6.
      const double a = p[3] / 255.0;
      const auto* under = plain.at(x0 + x, y0 + y);
      const auto* got = burned.at(x0 + x, y0 + y);
      // Expected: the premultiplied picture over the plain frame (BGRA against RGB).
      const double expected[3] = {p[2] + under[0] * (1 - a), p[1] + under[1] * (1 - a), p[0] + under[2] * (1 - a)};
      for (int k = 0; k < 3; ++k) diff += std::abs(expected[k] - got[k]);
      // The comparison adds 1 for each pixel that is more than half opaque.
      textPixels += a > 0.5;
    }
  // Without this check an empty picture would leave nothing but the plain frame to compare, and a
  // film without any text could pass.
  EXPECT_GT(textPixels, 2000);
  // The sum is divided by pixels and by three channels, so the limit is an average of 6 steps out
  // of 255. Text that is missing or in another place raises it.
  EXPECT_LT(diff / (picture->width * picture->height * 3.0), 6.0);
  // Before the cue the band is the plain picture.
  const auto early = test::frameAt(dir / "burned.mp4", 0.1, w, h);
  const auto earlyPlain = test::frameAt(dir / "source.mp4", 0.1, w, h);
  double earlyDiff = 0;
  for (int y = y0; y < y0 + picture->height; ++y)
    for (int x = x0; x < x0 + picture->width; ++x)
      for (int k = 0; k < 3; ++k) earlyDiff += std::abs(early.at(x, y)[k] - earlyPlain.at(x, y)[k]);
  // The same average over the same band, at 0.1 seconds. Text shown before its start at 0.5 would
  // push it up.
  EXPECT_LT(earlyDiff / (picture->width * picture->height * 3.0), 3.0);
}

TEST(SharePackageFilmTest, MakesTheWholeFolderAndCleansUpAfterAFailure) {
  test::TempDir dir;
  ASSERT_TRUE(test::makeFilm(dir / "Interview.mp4", {.seconds = 3, .width = 320, .height = 240}));
  // The plain folder name is taken beforehand, so the package must choose a free one, here with "
  // 2" added, and leave the existing folder alone.
  fs::create_directories(dir / "out" / "Interview \u2013 subtitles");
  const std::vector<SharePackage::Language> languages{
      {"en", {cue(0.5, 1.5, {"Hello"}), cue(2, 2.8, {"Bye"})}},
      {"sv", {cue(0.5, 1.5, {"Hej"})}},
  };
  std::vector<double> fractions;
  SharePackage::Options options;
  options.translated = true;
  options.threads = 2;
  // Returning false lets the making go on; the case near the end returns true to stop it.
  options.progress = [&](double f) {
    fractions.push_back(f);
    return false;
  };
  auto folder = SharePackage::make(dir / "Interview.mp4", "Interview.mp4", languages, dir / "out", options);
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(folder->filename(), "Interview \u2013 subtitles 2");
  EXPECT_EQ(names(*folder), (std::vector<std::string>{"Interview (English).mp4", "Interview (Swedish).mp4",
                                                      "Interview (all languages).mp4", "Interview.en.srt",
                                                      "Interview.sv.srt", "READ ME.txt"}));
  // Progress is reported once after each of the six files: two subtitle files, two burned films,
  // the film with both tracks and the read-me. The expected values are written as the same
  // divisions because doubles are compared exactly here.
  EXPECT_EQ(fractions, (std::vector<double>{1.0 / 6, 2.0 / 6, 3.0 / 6, 4.0 / 6, 5.0 / 6, 1.0}));
  EXPECT_EQ(read(*folder / "Interview.en.srt"), SubtitleText::srt(languages[0].cues));
  // The file is also read back as subtitles: the English list has two cues, so two packets must
  // come out.
  EXPECT_EQ(test::subtitlePackets(*folder / "Interview.en.srt").size(), 2u);
  const auto all = test::probe(*folder / "Interview (all languages).mp4");
  int subtitleTracks = 0;
  // Each comparison adds 1 for a subtitle stream, so the total must match the number of languages.
  for (const auto& s : all["streams"]) subtitleTracks += s.value("codec_type", "") == "subtitle";
  EXPECT_EQ(subtitleTracks, 2);
  const auto film = test::probe(*folder / "Interview (Swedish).mp4");
  // The probe gives the duration as text. If it is missing, the default "0" makes the check fail.
  EXPECT_NEAR(std::stod(film["format"].value("duration", std::string("0"))), 3, 0.15);

  // A third package goes to "… 3"; a source without picture fails at its first film and
  // leaves no folder.
  ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i sine=duration=1 -c:a aac " +
                         test::shellQuoted((dir / "sound.m4a").string()))
                            .c_str()),
            0);
  // Films are still switched on in `options`, so a source holding only sound can't be finished.
  auto soundOnly = SharePackage::make(dir / "sound.m4a", "Interview", languages, dir / "out", options);
  ASSERT_FALSE(soundOnly);
  EXPECT_TRUE(soundOnly.error().is(SharePackageError::NoPicture));
  EXPECT_FALSE(fs::exists(dir / "out" / "Interview \u2013 subtitles 3"));
  // Without films the same sound makes a package.
  options.films = false;
  auto files = SharePackage::make(dir / "sound.m4a", "Interview", languages, dir / "out", options);
  ASSERT_TRUE(files);
  EXPECT_EQ(names(*files), (std::vector<std::string>{"Interview.en.srt", "Interview.sv.srt", "READ ME.txt"}));
  // A caller that is gone stops the making; nothing stays.
  options.progress = [](double) { return true; };
  // "Gone" has not been used before, so the missing folder below shows that this stopped run left
  // none behind.
  EXPECT_FALSE(SharePackage::make(dir / "sound.m4a", "Gone", languages, dir / "out", options));
  EXPECT_FALSE(fs::exists(dir / "out" / "Gone \u2013 subtitles"));
  // No languages and no films: the read-me alone.
  options.progress = {};
  auto bare = SharePackage::make(dir / "sound.m4a", "Bare", {}, dir / "out", options);
  ASSERT_TRUE(bare);
  EXPECT_EQ(names(*bare), (std::vector<std::string>{"READ ME.txt"}));
}

}  // namespace
}  // namespace dorvu::subtitles
