/*
 * Supplies the data the pictures are drawn from: built-in paragraphs and meetings, paragraphs and
 * voices read from a JSON file, and one recording that goes through a real import. For the import
 * it makes a manifest, a transcript and a tone, packs them with a small ZIP writer, opens the
 * package again and stores what comes out. Times are counted from the `now` a caller passes, so
 * they stay put from run to run, while ids are random. Only sampleMeeting and importedSample write
 * to the store; the other meetings are just returned.
 */
#include "ui/render/render_samples.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/json_depth.h"
#include "platform/media/media_file.h"
#include "storage/history_entry.h"
#include "storage/transcript_store.h"
#include "transcripts/recording_package.h"

namespace dorvu::ui::render {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Speaker = Transcript::Speaker;

namespace {

// The CRC-32 that ZIP asks for, lowest bit first, with the register inverted at the start and at
// the end. "123456789" gives 0xCBF43926 and empty data gives 0. The table is built once, at the
// first call.
uint32_t crc32(std::string_view data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Eight steps, one for each bit of the index: a set low bit shifts out and folds the
      // reversed polynomial in, a clear one only shifts.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Low byte first, as ZIP wants it, whatever the machine's own order; bits above the sixteenth are
// dropped. 0x4b50 becomes the bytes 50 4b, the letters "PK".
void put16(std::string& out, uint32_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

enum class SampleError { CannotWrite };

Result<void> writeFile(const fs::path& file, const std::string& data) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  // The flush belongs to the test: small data may sit in the stream's buffer until then, and a
  // full disk would otherwise show only in the destructor, which reports nothing.
  if (!(out << data) || !out.flush()) return fail(SampleError::CannotWrite, "can't write " + file.string());
  return {};
}

}  // namespace

// Leaves the paragraph's id as the type sets it; sampleMeeting and norwegianLiveMeeting give their
// paragraphs random ones afterwards.
Transcript::Paragraph said(double start, double end, std::optional<Transcript::Speaker> speaker, std::string text,
                           std::optional<std::string> voice) {
  Transcript::Paragraph p;
  p.start = start;
  p.end = end;
  p.speaker = speaker;
  p.text = std::move(text);
  p.voice = std::move(voice);
  return p;
}

// The common start of the sample meetings: a finished Swedish one with exact timing and no
// paragraphs. Callers overwrite what differs, so a change here reaches each field they leave
// alone.
Transcript meetingRecord(std::string title, Date createdAt, double duration) {
  Transcript t;
  t.title = std::move(title);
  t.createdAt = createdAt;
  t.source = TranscriptSource::meeting();
  t.duration = duration;
  t.language = "sv";
  t.modelID = "revovuvavo";
  t.timing = TimingQuality::Exact;
  t.status = TranscriptStatus{TranscriptStatus::Kind::Done};
  t.titleSource = TitleSource::Automatic;
  return t;
}

// Forgiving by field: a missing or wrongly typed number becomes 0 and a missing text becomes
// empty, so {"start": "3", "text": 5} gives start 0 and no words. A speaker other than "you" or
// "others" stays unset, as does an empty voice.
Transcript::Paragraph paragraphFromJson(const json& o) {
  auto number = [&o](const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  auto text = [&o](const char* key) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Transcript::Paragraph p;
  p.start = number("start");
  p.end = number("end");
  const auto speaker = text("speaker");
  if (speaker == "you") p.speaker = Speaker::You;
  if (speaker == "others") p.speaker = Speaker::Others;
  p.text = text("text").value_or("");
  if (auto voice = text("voice"); voice && !voice->empty()) p.voice = *voice;
  return p;
}

// Gives nothing when the file is refused, with the reason in `why` if the caller passed one; on
// success `why` is left untouched. An empty "paragraphs" list is not refused: it gives an empty
// vector, which callers must tell apart from nothing.
std::optional<std::vector<Transcript::Paragraph>> readParagraphs(const fs::path& file, std::string* why) {
  const auto refuse = [why](std::string reason) -> std::optional<std::vector<Transcript::Paragraph>> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  std::ifstream in(file, std::ios::binary);
  if (!in) return refuse("it cannot be opened");
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return refuse("it cannot be read");
  const json doc = parseUntrustedJson(bytes.str());
  if (doc.is_discarded()) return refuse("it is not JSON");
  if (!doc.is_object() || doc.empty()) return refuse("it is not an object with \"paragraphs\"");
  auto list = doc.find("paragraphs");
  if (list == doc.end() || !list->is_array()) return refuse("its \"paragraphs\" is not a list");
  std::vector<Transcript::Paragraph> out;
  for (const auto& p : *list) {
    // One entry that is not an object refuses the whole file. The count starts at 1 for the
    // reader: with two paragraphs already taken, the message names paragraph 3.
    if (!p.is_object()) return refuse("paragraph " + std::to_string(out.size() + 1) + " is not an object");
    out.push_back(paragraphFromJson(p));
  }
  return out;
}

// Unlike readParagraphs it reports no reason: a file that cannot be opened, or has no "voices"
// list, gives an empty list.
std::vector<Transcript::Voice> readVoices(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const json doc = parseUntrustedJson(bytes.str());
  std::vector<Transcript::Voice> out;
  if (!doc.is_object()) return out;
  auto list = doc.find("voices");
  if (list == doc.end() || !list->is_array()) return out;
  for (const auto& o : *list) {
    // Entries without a text id are passed over and the rest kept. The contains test must come
    // before the lookup, because [] on a const object requires the key to exist.
    if (!o.is_object() || !o.contains("id") || !o["id"].is_string()) continue;
    Transcript::Voice v;
    v.id = o["id"].get<std::string>();
    if (o.contains("name") && o["name"].is_string() && !o["name"].get<std::string>().empty())
      v.name = o["name"].get<std::string>();
    if (o.contains("seconds") && o["seconds"].is_number()) v.seconds = o["seconds"].get<double>();
    out.push_back(std::move(v));
  }
  return out;
}

// The list is made at the first call and lives until the program ends, so the reference stays
// valid; callers that change paragraphs need a copy.
const std::vector<Transcript::Paragraph>& weeklyParagraphs() {
  static const std::vector<Transcript::Paragraph> list{
      said(0.9, 6.9, Speaker::You, "Hej allihop. Välkomna till veckomötet."),
      said(7.8, 13.9, Speaker::Others, "Tack. Leveransen är klar på fredag."),
  };
  return list;
}

// Paragraphs start nine seconds apart and last seven, leaving a gap of two. Number 3 runs from 27
// to 34, is said by the others and mentions "avtalet", as every third does; number 4 runs from 36
// to 43 and is the user's.
Transcript::Paragraph agendaParagraph(int i) {
  const std::string n = std::to_string(i);
  return said(9.0 * i, 9.0 * i + 7, i % 2 ? Speaker::Others : Speaker::You,
              i % 3 == 0 ? "Vi pratar om avtalet igen, del " + n + "." : "Något annat, del " + n + ".");
}

Transcript pastMeeting(int n, const Calendar& calendar, Date now) {
  static constexpr std::array<const char*, 5> kTitles{"Kundsamtal Vallbro", "Avstämning ekonomi", "Styrelsemöte",
                                                      "Intervju", "Veckomöte"};
  // Keeps the title lookup inside the array: 0 counts as 1, and 9 as 5. For 3 the meeting lies six
  // days back, lasts 1800 seconds and is called "Styrelsemöte".
  const int index = std::clamp(n, 1, 5);
  const double created =
      calendar.addingDays(now.unixSeconds(), -2 * index).value_or(now.unixSeconds() - 172800.0 * index);
  Transcript t = meetingRecord(kTitles[size_t(index - 1)], Date::fromUnix(created), 600.0 * index);
  t.paragraphs = {said(3, 9, Speaker::Others, "Vi behöver se över hyresavtalet innan budgeten för nästa år är klar."),
                  said(12, 20, Speaker::You, "Jag tar avtalet med juristen på torsdag.")};
  return t;
}

Transcript sampleMeeting(const std::string& title, const std::optional<CalendarRef>& event,
                         const std::vector<Transcript::Paragraph>& paragraphs, TranscriptStore& store, Date now) {
  Transcript t = meetingRecord(title, Date::fromUnix(now.unixSeconds() - 1800), 60);
  // Takes at most the first two paragraphs; the min keeps the end of the range inside a list that
  // has one or none.
  t.paragraphs.assign(paragraphs.begin(), paragraphs.begin() + std::min<size_t>(2, paragraphs.size()));
  // The copies get ids of their own, so meetings made from the same paragraphs do not share them.
  for (auto& p : t.paragraphs) p.id = Uuid::random();
  t.event = event;
  t.titleSource = TitleSource::Calendar;
  store.save(t);
  return t;
}

Transcript norwegianLiveMeeting(Date now) {
  Transcript t = meetingRecord("Møte med Oslo", now, 0);
  t.language = "no";
  t.modelID = "nb-small";
  t.timing = TimingQuality::Approximate;
  t.status = TranscriptStatus{TranscriptStatus::Kind::Recording};
  t.paragraphs = {said(4, 11, Speaker::Others, "Vi må ta grep og kalle inn til et ekstraordinært styremøte."),
                  said(12, 14, Speaker::You, "Makes sense."),
                  said(15, 24, Speaker::Others, "Leveransen kommer i uke tolv, og vi følger opp med kunden etterpå.")};
  // The ids have to be in place before the translation keys are taken below, since key() is handed
  // the paragraph as it stands then.
  for (auto& p : t.paragraphs) p.id = Uuid::random();
  // Keyed by the paragraphs as stored, so the views find them; the user's own words stay as said.
  TranscriptTranslation english{"en", {}};
  english.texts[TranscriptTranslation::key(t.paragraphs[0])] =
      "We must take action and call an extraordinary board meeting.";
  english.texts[TranscriptTranslation::key(t.paragraphs[2])] =
      "The delivery comes in week twelve, and we follow up with the customer afterwards.";
  t.translation = std::move(english);
  return t;
}

// The same meeting once it is over: status Done comes from meetingRecord, and the length is 1312
// seconds, or 21 minutes 52. Paragraphs are copied with their ids, so the translation's keys still
// fit them.
Transcript norwegianDoneMeeting(const Transcript& live, Date now) {
  Transcript t = meetingRecord(live.title, now, 1312);
  t.language = live.language;
  t.modelID = live.modelID;
  t.timing = live.timing;
  t.paragraphs = live.paragraphs;
  t.translation = live.translation;
  return t;
}

// Splits the text at spaces and shares the time equally between the words, whatever their length.
// "a b c d" from 2 to 4 gives steps of 0.5, so "c" runs from 3.0 to 3.5. Punctuation stays with
// its word.
json packageParagraph(const std::string& text, double start, double end) {
  std::vector<std::string> words;
  std::string word;
  // The added space closes the last word, which would otherwise never be pushed. Splitting byte by
  // byte leaves å, ä and ö whole, because no byte of a longer UTF-8 character equals a space.
  for (char c : text + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  json list = json::array();
  // Text without words gives an empty list; the test avoids dividing by zero.
  const double step = words.empty() ? 0 : (end - start) / double(words.size());
  for (size_t i = 0; i < words.size(); ++i)
    list.push_back({{"start", start + step * double(i)}, {"end", start + step * double(i + 1)}, {"text", words[i]}});
  return {{"start", start}, {"end", end}, {"text", text}, {"words", list}};
}

// Writes each entry uncompressed behind its local header, then the central directory, then the end
// record. Sizes and offsets have 32 bits, and names' lengths and the entry count 16, so the
// contents must stay within those; no ZIP64 records are written.
std::string storedZip(const std::vector<ArchiveEntry>& entries) {
  std::string out;
  std::string directory;
  for (const auto& e : entries) {
    // Taken before the entry's first byte, as the directory must point at the local header and not
    // at the data. With a first entry "manifest.json" of 100 bytes, the second starts at 30 + 13 +
    // 100 = 143.
    const uint32_t offset = uint32_t(out.size());
    const uint32_t crc = crc32(e.data);
    const uint32_t size = uint32_t(e.data.size());
    put32(out, 0x04034b50);
    put16(out, 20);    // version needed
    put16(out, 0);     // flags
    put16(out, 0);     // stored
    put16(out, 0);     // time
    // Day 1 plus month 1 shifted by five bits, counted from 1980; a plain 0 would mean day 0 of
    // month 0.
    put16(out, 0x21);  // 1 January 1980
    put32(out, crc);
    put32(out, size);
    // Compressed and plain size are the same number, because the data is stored as it is.
    put32(out, size);
    put16(out, uint32_t(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.data;

    // The directory repeats the local header's version, flags, method, time, checksum and sizes,
    // and the two must agree; change them together.
    put32(directory, 0x02014b50);
    put16(directory, 20);  // made by
    put16(directory, 20);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, size);
    put32(directory, size);
    put16(directory, uint32_t(e.name.size()));
    put16(directory, 0);  // extra
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += e.name;
  }
  // Must be read before the directory is appended, since the end record gives the place where the
  // directory begins.
  const uint32_t directoryOffset = uint32_t(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Entries on this disk, then entries in total: equal, because the archive is one piece.
  put16(out, uint32_t(entries.size()));
  put16(out, uint32_t(entries.size()));
  put32(out, uint32_t(directory.size()));
  put32(out, directoryOffset);
  put16(out, 0);
  return out;
}

Result<void> writeTone(const fs::path& file, double seconds) {
  constexpr int kRate = 16000;
  // Written as a negated comparison so that NaN is refused along with negative lengths. The frame
  // count must fit 32 bits, about 268435 seconds at this rate; 30 seconds make 480000 frames. The
  // test runs before the writer is created.
  if (!(seconds >= 0) || seconds * kRate > 4294967295.0)
    return fail(SampleError::CannotWrite, "tone length out of range");
  auto writer = media::AacWriter::create(file, kRate, 32000);
  if (!writer) return fail(writer.error());
  const size_t frames = size_t(seconds * kRate);
  std::vector<float> tone(frames);
  // The phase step for one frame: a full wave takes 16000 / 220, about 73 frames.
  const float step = 1382.3007f / float(kRate);  // 2π · 220 Hz
  for (size_t i = 0; i < frames; ++i) tone[i] = std::sin(float(i) * step) * 0.05f;
  if (auto r = (*writer)->write(tone.data(), tone.size()); !r) return r;
  // Comes after the last samples, and its result is passed on, so a file that could not be
  // completed counts as a failure.
  return (*writer)->finish();
}

std::optional<Transcript> importedSample(TranscriptStore& store, std::string* failure, const fs::path& workRoot,
                                         Date now) {
  std::error_code ec;
  const fs::path root = workRoot.empty() ? fs::temp_directory_path(ec) : workRoot;
  std::string upper = Uuid::random().str();
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  const fs::path work = root / ("dorvu-render-rec-" + upper);
  // Declared before the folder is made, so every return below removes it. Locals declared later,
  // the opened package among them, are destroyed first.
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } cleanup{work};

  auto failed = [failure](const std::string& why) -> std::optional<Transcript> {
    if (failure) *failure = why;
    return std::nullopt;
  };
  const fs::path src = work / "src";
  fs::create_directories(src, ec);
  if (ec) return failed("can't make " + src.string() + ": " + ec.message());

  std::string id = Uuid::random().str();
  for (char& c : id) c = char(std::toupper(static_cast<unsigned char>(c)));
  // The stated 30 seconds match the tone written below, and the last paragraph ends at 29.0,
  // inside it; keep the three in step.
  const json manifest{{"format", "dorvurec"},
                      {"version", 1},
                      {"id", id},
                      {"title", "Veckoplanering"},
                      {"createdAt", iso8601Seconds(Date::fromUnix(now.unixSeconds() - 600).timePoint())},
                      {"duration", 30},
                      {"language", "sv"},
                      {"modelID", "revovuvavo"},
                      {"app", "Dorvu iPhone 1.0 (1)"},
                      {"hasAudio", true}};
  const json transcript{
      {"paragraphs",
       {packageParagraph("Okej, då börjar vi med veckans planering.", 0.0, 6.2),
        packageParagraph("Först leveransen till kunden på fredag, den ska vara packad senast torsdag eftermiddag.", 7.0,
                         13.8),
        packageParagraph("Sedan budgeten för nästa kvartal. Jag skickar ett utkast till alla på måndag.", 15.1, 21.4),
        packageParagraph("Sist: vi flyttar avstämningen till klockan tio, så att alla hinner med.", 22.6, 29.0)}}};
  if (auto r = writeTone(src / "audio.m4a", 30); !r) return failed(r.error().message + " " + r.error().detail);
  std::ifstream audioIn(src / "audio.m4a", std::ios::binary);
  std::stringstream audio;
  audio << audioIn.rdbuf();

  const fs::path package = work / "Veckoplanering.dorvurec";
  const std::string archive = storedZip(
      {{"manifest.json", manifest.dump()}, {"transcript.json", transcript.dump()}, {"audio.m4a", audio.str()}});
  if (auto r = writeFile(package, archive); !r) return failed(r.error().message);

  // The transcript from here on is what the package reader makes of the archive, not the values
  // above, so the picture shows a true import.
  auto opened = transcripts::RecordingPackage::open(package, transcripts::PackageLimits{20971520, int64_t(2147483648)});
  if (!opened)
    return failed(opened.error().message + (opened.error().detail.empty() ? "" : ": " + opened.error().detail));
  Transcript t = opened->transcript;
  // The transcript's folder must exist before the audio can be extracted into it.
  fs::create_directories(store.folder(t.id), ec);
  if (ec) return failed("can't make " + store.folder(t.id).string() + ": " + ec.message());
  if (auto r = opened->extractAudio(store.folder(t.id) / "audio.m4a"); !r) return failed(r.error().message);
  t.audioFile = "audio.m4a";
  // Saved last, when the audio is in place and audioFile names it; a failure above returns before
  // this record is saved.
  store.save(t);
  return t;
}

}  // namespace dorvu::ui::render
