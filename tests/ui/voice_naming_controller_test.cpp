// The caller's side of the voice namer: what the sheet offers for a voice of a stored meeting,
// and what saving and undoing do to the transcript and the remembered voices.
#include <gtest/gtest.h>

#include "meeting/voice_profiles.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"
#include "ui/meeting/voice_naming_controller.h"

namespace dorvu::ui {
namespace {

// Eight equal floats point in the same direction whatever their value. Adding 1 to the first turns
// the voices apart: 0.1 gives (1.1, 0.1, ...) and 0.5 gives (1.5, 0.5, ...).
Transcript::Voice voice(const std::string& id, std::optional<std::string> name, double seconds, float print) {
  Transcript::Voice v;
  v.id = id;
  v.name = std::move(name);
  v.seconds = seconds;
  v.embedding = std::vector<float>(8, print);
  v.embedding[0] += 1;
  return v;
}

// A profile holds its id as text while a voice links to it by Uuid, so tests that join the two go
// through Uuid::parse.
meeting::VoiceProfile profile(const std::string& name) {
  meeting::VoiceProfile p;
  p.id = Uuid::random().str();
  p.name = name;
  p.embeddings = {std::vector<float>(8, 0.3f)};
  p.created = p.lastHeard = Date::now();
  return p;
}

// A stored meeting with everything the controller needs. The members are built in the order
// written and destroyed in reverse, so the controller goes before the store and profiles it was
// given, and the folder they write to goes last.
struct Naming {
  dorvu::test::TempDir dir;
  ManualQueue main;
  DorvuLogger log{{dir / "logs", false}};
  // A new key for each fixture. The store and the profiles both fetch it through their callbacks,
  // so it has to stand before them.
  crypto::SymmetricKey key = *crypto::makeRandomKey();
  TranscriptStore store{{main, dir / "transcripts", [this] { return std::optional(key); }, log}, false};
  meeting::VoiceProfiles profiles{dir / "voices.json", [this] { return std::optional(key); }};
  VoiceNamingController controller{store, &profiles};
  Transcript meeting;

  Naming() {
    meeting.title = "Projektmöte Vallbro";
    meeting.attendees = {"Nils Holm", "Ebba Strand"};
    // All three voices are longer than the four seconds needed for remembering, so a test that
    // wants one too short has to shorten it itself.
    meeting.voices = {voice("S1", "Anna", 30, 0.1f), voice("S2", std::nullopt, 20, 0.5f),
                      voice("S3", std::nullopt, 9, 0.9f)};
    // Paragraph i belongs to voice i, so a voice folded into another shows in exactly one
    // paragraph.
    for (int i = 0; i < 3; ++i) {
      TranscriptParagraph p;
      p.start = i * 5;
      p.text = "Stycke " + std::to_string(i);
      p.speaker = TranscriptSpeaker::Others;
      p.voice = meeting.voices[static_cast<size_t>(i)].id;
      meeting.paragraphs.push_back(p);
    }
    // The store gets the meeting as it is, and this member then stays unchanged as the original to
    // compare with.
    store.save(meeting);
  }
  // Waits for the store's outstanding work while the folder still exists; members are destroyed
  // after this body.
  ~Naming() { store.drained().wait(); }
  // Reads afresh at each call, so a copy taken before a save does not show that save.
  Transcript stored() const { return *store.transcript(meeting.id); }
  // Points into t, so the transcript must be kept in a variable while the result is used. Null
  // means that the voice is gone.
  const Transcript::Voice* voiceOf(const Transcript& t, const std::string& id) const {
    auto it = std::ranges::find(t.voices, id, &Transcript::Voice::id);
    return it == t.voices.end() ? nullptr : &*it;
  }
};

TEST(VoiceNamingControllerTest, TheSheetOffersAttendeesThenRememberedNames) {
  struct Case {
    const char* name;
    std::vector<std::string> attendees;
    std::vector<std::string> remembered;
    std::vector<std::string> offers;
  };
  std::vector<std::string> many;
  for (int i = 1; i <= 10; ++i) many.push_back("Guest " + std::to_string(i));
  for (const auto& c : std::vector<Case>{
           {"attendees, then remembered voices", {"Nils Holm"}, {"Ebba Strand"}, {"Nils Holm", "Ebba Strand"}},
           {"a name a voice bears, in any case", {"ANNA", "Bo"}, {"anna"}, {"Bo"}},
           {"repeats in other case keep their first form", {"Bo", "bo"}, {"BO", "Cem"}, {"Bo", "Cem"}},
           {"at most eight", many, {"Last"}, std::vector<std::string>(many.begin(), many.begin() + 8)},
           {"nothing to offer", {}, {}, {}}}) {
    SCOPED_TRACE(c.name);
    // A new fixture per case, or the remembered names of one case would be offered in the next.
    Naming n;
    auto t = n.stored();
    t.attendees = c.attendees;
    n.store.save(t);
    for (const auto& name : c.remembered) n.profiles.remember(profile(name));
    // S3 has no name and is third in the list, hence "Speaker 3". S1 is called Anna, which is what
    // removes "ANNA" and "anna" from the offers.
    auto sheet = n.controller.sheet(n.meeting.id, "S3");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->offers, c.offers);
    EXPECT_EQ(sheet->label, "Speaker 3");
    EXPECT_FALSE(sheet->isSaved);
  }
  Naming n;
  EXPECT_FALSE(n.controller.sheet(n.meeting.id, "S9")) << "a voice that is gone";
  EXPECT_FALSE(n.controller.sheet(Uuid::random(), "S1")) << "a transcript that is gone";
  EXPECT_EQ(n.controller.sheet(n.meeting.id, "S1")->label, "Anna");
}

// The link in the transcript may outlive the profile, so isSaved asks whether the profile still
// exists.
TEST(VoiceNamingControllerTest, ARememberedVoiceIsSavedOnlyWhileItsProfileExists) {
  Naming n;
  auto kept = profile("Anna");
  n.profiles.remember(kept);
  auto t = n.stored();
  t.voices[0].profile = Uuid::parse(kept.id);
  t.voices[1].profile = Uuid::random();  // a remembered voice that was deleted since
  n.store.save(t);
  EXPECT_TRUE(n.controller.sheet(n.meeting.id, "S1")->isSaved);
  EXPECT_FALSE(n.controller.sheet(n.meeting.id, "S2")->isSaved);
}

TEST(VoiceNamingControllerTest, SavingNamesRemembersWhenAskedAndCanBeUndone) {
  Naming n;
  // The name arrives as typed and is trimmed by save(), both in the transcript and in the profile
  // made from it.
  n.controller.save(n.meeting.id, "S2", "  Nils Holm ", true);
  auto t = n.stored();
  ASSERT_EQ(t.voices[1].name, "Nils Holm");
  ASSERT_EQ(n.profiles.profiles().size(), 1u);
  EXPECT_EQ(n.profiles.profiles()[0].name, "Nils Holm");
  EXPECT_EQ(t.voices[1].profile, Uuid::parse(n.profiles.profiles()[0].id)) << "linked to the remembered voice";
  ASSERT_TRUE(n.controller.undoRecord());
  // The record holds the voices as they were before the save, so it equals the untouched original.
  EXPECT_EQ(n.controller.undoRecord()->voices, n.meeting.voices);

  // Without remember the link goes; the remembered voice stays for other meetings.
  n.controller.save(n.meeting.id, "S2", "Nils Holm", false);
  EXPECT_FALSE(n.stored().voices[1].profile);
  EXPECT_EQ(n.stored().voices[1].name, "Nils Holm");
  EXPECT_EQ(n.profiles.profiles().size(), 1u);

  // A name another voice bears folds the two; undo brings both back as they were.
  const auto beforeMerge = n.stored();
  // "anna" matches the name Anna of S1 in another case. S3 disappears, and paragraph 2, which was
  // its own, moves to S1.
  n.controller.save(n.meeting.id, "S3", "anna", false);
  auto merged = n.stored();
  EXPECT_FALSE(n.voiceOf(merged, "S3"));
  EXPECT_EQ(merged.paragraphs[2].voice, "S1");
  EXPECT_TRUE(n.profiles.profiles().size() == 1u) << "nothing remembered without the box";
  n.controller.undo();
  EXPECT_EQ(n.stored().voices, beforeMerge.voices);
  EXPECT_EQ(n.stored().paragraphs, beforeMerge.paragraphs);
  // One step is kept: after an undo there is no record, even though earlier saves were made.
  EXPECT_FALSE(n.controller.undoRecord());
}

// The controller applies the four-second limit itself. Asked to remember a voice of 3.9 seconds,
// it saves the name and drops the request, so no profile and no link appear.
TEST(VoiceNamingControllerTest, TooShortVoicesAreNamedButNotRemembered) {
  Naming n;
  auto t = n.stored();
  t.voices[2].seconds = 3.9;
  n.store.save(t);
  n.controller.save(n.meeting.id, "S3", "Ebba Strand", true);
  EXPECT_EQ(n.stored().voices[2].name, "Ebba Strand");
  EXPECT_FALSE(n.stored().voices[2].profile);
  EXPECT_TRUE(n.profiles.profiles().empty());
}

}  // namespace
}  // namespace dorvu::ui
