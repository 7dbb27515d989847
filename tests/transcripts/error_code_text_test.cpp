/*
 * Checks the short codes that stand for errors, from the general to the particular. errorCodeChain
 * turns a domain and number into text and joins an underlying error with a slash; problemCode puts
 * DV- in front and gives the queue's own failures fixed words. A plain failure takes its code from
 * its cause, which is how the importer's errors get through in the last test.
 */
#include <gtest/gtest.h>

#include "transcripts/audio_importer.h"
#include "transcripts/error_code_text.h"
#include "transcripts/transcription_queue.h"

using namespace dorvu;
using namespace dorvu::transcripts;

namespace {

Error err(std::string domain, int code) { return Error{std::move(domain), code, "a message", "", ""}; }

TEST(ErrorCodeTextTest, DomainsAndCodesBecomeShortTexts) {
  struct Case {
    const char* name;
    Error error;
    std::optional<Error> underlying;
    const char* text;
  };
  // A domain without a short name of its own gives its last dotted part in capitals, cut to eight
  // characters: org.VeryLongDomainName with code 3 becomes VERYLONG3. For a system status the four
  // bytes are tried as characters first: 66 6D 74 3F reads "fmt?", whereas four blanks fall back
  // to the decimal number.
  const std::vector<Case> cases = {
      {"a file error over its system cause", err("NSCocoaErrorDomain", 260), err("NSPOSIXErrorDomain", 2),
       "COCOA260/POSIX2"},
      {"a negative code keeps its sign", err("AVFoundationErrorDomain", -11800), std::nullopt, "AVF-11800"},
      {"four printable characters", err("NSOSStatusErrorDomain", 0x666D743F), std::nullopt, "OS:fmt?"},
      {"a negative status", err("NSOSStatusErrorDomain", -50), std::nullopt, "OS-50"},
      {"four blanks are a number", err("NSOSStatusErrorDomain", 0x20202020), std::nullopt, "OS538976288"},
      {"code 0", err("NSURLErrorDomain", 0), std::nullopt, "NET0"},
      {"the last part of another domain", err("com.example.widgets", 1), std::nullopt, "WIDGETS1"},
      {"cut to eight characters", err("org.VeryLongDomainName", 3), std::nullopt, "VERYLONG3"},
      {"only dots", err("...", 5), std::nullopt, "ERR5"},
      {"an operating-system error of the standard library", err("generic", 2), std::nullopt, "POSIX2"},
      {"one of our own error enums", Error::of(QueueError::NoEngine, "x"), std::nullopt, "QUEUEERR1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorCodeChain(c.error, c.underlying), c.text);
  }
  // One more than 32 bits can hold, so it cannot be four characters.
  EXPECT_EQ(fourCharCodeText(0x100000000LL), std::nullopt);
  EXPECT_EQ(fourCharCodeText(-1), std::nullopt);
  // The bytes are three times "a" and then a tab, 09; one unprintable byte is enough to refuse the
  // whole.
  EXPECT_EQ(fourCharCodeText(0x61616109), std::nullopt) << "a control character";
}

TEST(ErrorCodeTextTest, FailedTranscriptsCarryTheirProblemCode) {
  struct Case {
    QueueError code;
    std::optional<Error> cause;
    const char* text;
  };
  // Only Failed looks at the cause here: errno 28 gives POSIX28, and without a cause the word
  // FAILED stands in.
  const std::vector<Case> cases = {
      {QueueError::ModelMissing, std::nullopt, "DV-MODEL"},   {QueueError::NoEngine, std::nullopt, "DV-ENGINE"},
      {QueueError::SourceMissing, std::nullopt, "DV-SOURCE"}, {QueueError::CannotSave, std::nullopt, "DV-SAVE"},
      {QueueError::Failed, err("generic", 28), "DV-POSIX28"}, {QueueError::Failed, std::nullopt, "DV-FAILED"},
  };
  for (const auto& c : cases) EXPECT_EQ(problemCode(c.code, c.cause), c.text);
  // Given a single error, problemCode has to recognise the queue's own by itself and yield the
  // same text as the enum does above.
  EXPECT_EQ(problemCode(Error::of(QueueError::ModelMissing, "x")), "DV-MODEL");
  EXPECT_EQ(problemCode(err("NSCocoaErrorDomain", 260)), "DV-COCOA260");
}

// A file the importer turned away is named by the importer's case, and an unreadable one (or one
// that stayed in the cloud) keeps the code of the error beneath it: FFmpeg's, or an errno.
TEST(ErrorCodeTextTest, ImportFailuresNameTheirCaseAndTheCodeTheyCarry) {
  using K = ImportError::Kind;
  // Filled in by hand to carry a code; the same kind without one, further down the table, ends at
  // DV-CLOUD.
  ImportError cloud{K::CloudUnavailable};
  cloud.code = "TIMEOUT";
  // The carried code is added after the case's word with a dash, and the message never shows:
  // "Reading stopped partway." has no code and gives plain DV-READ.
  const std::vector<std::pair<ImportError, const char*>> cases = {
      {ImportError::of(K::UnsupportedFormat), "DV-FORMAT"},
      {ImportError::unreadable("Invalid data found when processing input.", "FFMPEG-1094995529"),
       "DV-READ-FFMPEG-1094995529"},
      {ImportError::unreadable("No such file or directory", "POSIX2"), "DV-READ-POSIX2"},
      {ImportError::unreadable("Reading stopped partway."), "DV-READ"},
      {ImportError::of(K::NotEnoughSpace), "DV-DISK"},
      {ImportError::of(K::NoPermission), "DV-PERMISSION"},
      {cloud, "DV-CLOUD-TIMEOUT"},
      {ImportError::of(K::CloudUnavailable), "DV-CLOUD"},
      {ImportError::of(K::NoAudioTrack), "DV-NO-AUDIO"},
      {ImportError::of(K::CopyProtected), "DV-PROTECTED"},
      {ImportError::of(K::Empty), "DV-EMPTY"},
      {ImportError::of(K::NoAccess), "DV-ACCESS"},
      {ImportError::of(K::StillDownloading), "DV-DOWNLOADING"},
  };
  for (const auto& [e, code] : cases) {
    SCOPED_TRACE(code);
    // As the file worker stores it: a plain failure whose cause is the importer's error.
    EXPECT_EQ(problemCode(QueueError::Failed, importFailure(e)), code);
  }
}

}  // namespace
