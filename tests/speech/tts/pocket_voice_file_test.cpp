// The cloned-voice file: whole frames of 1,024 floats, 1 to 125 of them.
#include <gtest/gtest.h>

#include "pocket_fixtures.h"
#include "speech/tts/pocket/pocket_tts_voice_file.h"
#include "support/temp_dir.h"

using namespace sonvexa::tts;
using namespace pocket_test;

// Saves cloned-voice data to disk and reads it back, checking how the size of a file decides
// whether it loads. A saved prompt must return the same floats, with the frame count worked out
// from the length of the file, while badly sized files must fail with an exact message. Saves that
// cannot succeed must report the system's error or leave the existing file as it was.
TEST(PocketTtsVoiceFile, RoundTripAndSizeChecks) {
  dorvu::test::TempDir dir;
  PocketTtsVoiceData voice;
  voice.promptLength = 2;
  for (int i = 0; i < 2048; ++i) voice.audioPrompt.push_back(static_cast<float>(i) * 0.5f);
  ASSERT_TRUE(PocketTtsVoiceFile::saveVoice(voice, dir / "v.bin"));
  auto loaded = PocketTtsVoiceFile::loadVoice(dir / "v.bin");
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->audioPrompt, voice.audioPrompt);
  EXPECT_EQ(loaded->promptLength, 2);
  EXPECT_FALSE(loaded->cacheSnapshot);

  struct Case {
    size_t bytes;
    std::string message;
  };
  // 3 bytes hold no whole float, 4100 bytes make 1025 floats, one past a frame, and 126 * 4096
  // bytes are whole frames but one over the limit.
  for (const Case& c : {Case{3, "Invalid voice file size: 3 bytes (not divisible by embedding dim 1024)"},
                        Case{4100, "Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)"},
                        Case{126 * 4096, "Voice file too large: 126 frames (max 125)"}}) {
    writeBytes(dir / "bad.bin", std::string(c.bytes, '\0'));
    auto bad = PocketTtsVoiceFile::loadVoice(dir / "bad.bin");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().detail, c.message);
  }
  writeBytes(dir / "ok.bin", std::string(125 * 4096 + 3, '\0'));  // trailing bytes are ignored
  EXPECT_EQ(PocketTtsVoiceFile::loadVoice(dir / "ok.bin")->promptLength, 125);

  // A prompt that would not load back is refused and the earlier file stays.
  voice.audioPrompt.pop_back();
  // One float fewer leaves 2047 values for a prompt length of 2, which is no whole number of
  // frames.
  EXPECT_FALSE(PocketTtsVoiceFile::saveVoice(voice, dir / "v.bin"));
  EXPECT_EQ(std::filesystem::file_size(dir / "v.bin"), 2u * 4096u);
}

TEST(PocketTtsVoiceFile, WriteFailureIsTheSystemsOwnError) {
  dorvu::test::TempDir dir;
  PocketTtsVoiceData voice;
  voice.promptLength = 1;
  voice.audioPrompt.assign(1024, 0.25f);
  // The parent folder is missing and saving does not create it, so the error must carry the target
  // path as its detail.
  const auto missing = dir / "no-such-folder" / "v.bin";
  auto saved = PocketTtsVoiceFile::saveVoice(voice, missing);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().is(std::errc::no_such_file_or_directory));
  EXPECT_EQ(saved.error().message, "No such file or directory");
  EXPECT_EQ(saved.error().detail, missing.string());

  // The bytes replace the earlier file whole, and nothing is left beside it.
  writeBytes(dir / "w.bin", "earlier contents");
  ASSERT_TRUE(writeFileReplacing(dir / "w.bin", "new"));
  EXPECT_EQ(std::filesystem::file_size(dir / "w.bin"), 3u);
  EXPECT_FALSE(std::filesystem::exists(dir / "w.bin.partial"));
}
