// A developer's tool, not part of the program: puts a transcript into the store of the data
// folder this environment names (DORVU_ROOT), so that the program can open it with the
// developer switch "debugOpenTranscript". Prints the transcript's id.
//   seed_transcript sample         the sample meeting, with two generated tracks
//   seed_transcript notes          the same meeting with its notes written and a name the
//                                  program made up (the calendar asks for a real one); its
//                                  action items are the Notes page's commitments
//   seed_transcript example        the program's example meeting, with its recorded tracks
//   seed_transcript long HOURS     a generated meeting of that many hours, without sound
//   seed_transcript recorded WORDS OTHERS.wav
//                                  a finished meeting without voices from recorded words ("who
//                                  start end word" a line, as in tests/transcripts/fixtures), laid
//                                  out as the queue lays the others' words, with that others'
//                                  track and a quiet microphone track, for Find Who Spoke
//   seed_transcript library N      N sample meetings and files of the last two months, for the
//                                  Transcribe page
//   seed_transcript hours N        N one-hour meetings of generated text (no word times), one a
//                                  day back from today, for the search at scale
//   seed_transcript series         last week's "Weekly planning" of a calendar series, with its
//                                  notes (decisions, open questions, own action items) and a
//                                  follow-up mail, for the previous-meeting card and the mail
// The switch is set to the new transcript.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "meeting/example_meeting.h"
#include "meeting/meeting_turns.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "storage/transcript_store.h"
#include "transcribe/sample_library.h"
#include "transcript_fixture.h"
#include "ui/setting_keys.h"

namespace {

void writeTone(const std::filesystem::path& path, double seconds, double frequency, double everySeconds) {
  const int rate = 16000;
  std::ofstream f(path, std::ios::binary);
  const uint32_t count = uint32_t(seconds * rate), bytes = count * 2;
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(bytes);
  for (uint32_t i = 0; i < count; ++i) {
    const double t = double(i) / rate;
    // A tone in bursts, so that what plays can be told apart by ear.
    const bool on = std::fmod(t, everySeconds) < everySeconds / 2;
    u16(uint16_t(int16_t(on ? 6000 * std::sin(2 * M_PI * frequency * t) : 0)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dorvu;
  const std::string what = argc > 1 ? argv[1] : "sample";
  ManualQueue main;
  // The store as the program opens it: "transcripts" in the data folder, the keyring's key.
  const auto data = paths::dataFolder();
  (void)createPrivateFolder(data);
  TranscriptStore store(
      {main, data / "transcripts", [] { return KeychainHelper::shared().historyKey(); }, DorvuLogger::shared()}, true);
  while (!store.isLoaded()) {
    store.drained().wait();
    main.drain();
  }
  std::optional<Transcript> t;
  if (what == "example") {
    t = meeting::ExampleMeeting::install(store, UserDefaults::standard());
  } else if (what == "library") {
    const auto list = ui::test::sampleLibrary(argc > 2 ? size_t(std::atoi(argv[2])) : 60, Date::now());
    for (const auto& item : list) store.save(item);
    t = list.back();
  } else if (what == "hours") {
    const int count = argc > 2 ? std::atoi(argv[2]) : 2000;
    for (int i = 0; i < count; ++i) {
      Transcript one = ui::test::longMeeting(1);
      one.title = "Meeting " + std::to_string(i + 1);
      one.createdAt = Date::fromUnix(Date::now().unixSeconds() - double(i) * 86400);
      for (auto& p : one.paragraphs) p.words.reset();
      store.save(one);
      t = one;
    }
  } else if (what == "series") {
    t = ui::test::sampleMeeting();
    t->source = TranscriptSource::meeting();
    t->titleSource = TitleSource::Calendar;
    t->createdAt = Date::fromUnix(Date::now().unixSeconds() - 7 * 86400);
    t->event = CalendarRef{"weekly-planning", "Weekly planning", {}};
    TranscriptSummary notes;
    notes.createdAt = t->createdAt;
    notes.text =
        "## Summary\n- The release is on track; the help page is the last piece.\n"
        "## Decisions\n- Ship the subtitles feature in this release\n- Move the design review to Thursday\n"
        "## Open questions\n- Who writes the Norwegian help page?\n"
        "## Action items\n- You: Send the release notes to Anna (Friday)\n- Anna Berg: Check the Swedish strings\n";
    notes.followUp = FollowUpEmail{t->createdAt,
                                   "Hi all,\n\nThanks for today. We ship the subtitles feature in this release and "
                                   "the design review moves to Thursday.\n\nBest regards",
                                   {}};
    t->summaries = {notes};
    store.save(*t);
  } else if (what == "recorded" && argc > 3) {
    std::vector<TimedWord> words;
    std::ifstream in(argv[2]);
    std::string who;
    TimedWord w;
    while (in >> who >> w.start >> w.end >> w.text) words.push_back(w);
    if (words.empty()) {
      std::fprintf(stderr, "no words in %s\n", argv[2]);
      return 1;
    }
    t = Transcript{};
    t->title = "Quarterly figures";
    t->source = TranscriptSource::meeting();
    t->status = TranscriptStatus{TranscriptStatus::Kind::Done};
    t->language = "en";
    t->paragraphs = meeting::MeetingTurns::paragraphs({}, words);
    t->duration = words.back().end + 1;
    store.save(*t);
    std::filesystem::create_directories(store.folder(t->id));
    std::filesystem::copy_file(argv[3], store.folder(t->id) / "others.wav");
    writeTone(store.folder(t->id) / "you.wav", t->duration, 0, 1);  // quiet
  } else if (what == "film") {
    // A film the subtitle wizard wrote down: the Subtitles page lists it, the Meetings page and
    // Home's card do not.
    t = ui::test::sampleMeeting();
    t->title = argc > 2 ? argv[2] : "Holiday film";
    t->source.file = TranscriptSource::File{"/tmp/holiday.mp4", std::nullopt, true};
    t->purposeRaw = "subtitles";
    t->createdAt = Date::now();
    store.save(*t);
  } else if (what == "long") {
    t = ui::test::longMeeting(argc > 2 ? std::atof(argv[2]) : 3);
    store.save(*t);
  } else {
    t = ui::test::sampleMeeting();
    t->source = TranscriptSource::meeting();
    if (what == "notes") {
      TranscriptSummary notes;
      notes.createdAt = Date::now();
      notes.text =
          "## Decisions\n- The subtitles feature ships in the next release (0:42)\n\n## Action items\n"
          "- [1:11] Write the release notes – You – tonight\n- Send them around – You and Anna – tomorrow morning\n"
          "- Check the Swedish strings – Anna Berg\n";
      t->summaries = {notes};
      t->title = "Teams meeting 29 dec. 2026 01:00";
      t->titleSource = TitleSource::Automatic;
    }
    store.save(*t);
    std::filesystem::create_directories(store.folder(t->id));
    writeTone(store.folder(t->id) / "you.wav", t->duration, 440, 2);
    writeTone(store.folder(t->id) / "others.wav", t->duration, 660, 3);
  }
  if (!t) {
    std::fprintf(stderr, "nothing stored\n");
    return 1;
  }
  store.drained().wait();
  main.drain();
  UserDefaults::standard().put(settings::kDebugOpenTranscript, t->id.str());
  std::printf("%s\n", t->id.str().c_str());
  return 0;
}
