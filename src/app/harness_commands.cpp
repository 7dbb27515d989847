/*
 * Turns command-line arguments and files into single calls of the notes, mail and fact-guard code,
 * and writes the result to a stream or a JSON file. The notes probes and the mail check first read
 * their options into a NotesProbe, then build a Transcript from the file and those options; the
 * other commands read theirs straight from argv. Input that cannot be read becomes empty text or a
 * transcript without paragraphs, and the run still returns 0. Positional arguments are taken with
 * at(), so a caller that supplies too few gets std::out_of_range.
 */
#include "app/harness_commands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ai/cloud_task_bodies.h"
#include "app/command_line.h"
#include "meeting/follow_up_names.h"
#include "meeting/meeting_notes.h"
#include "meeting/notes_requests.h"
#include "meeting/notes_template.h"
#include "platform/json_depth.h"
#include "platform/unicode_text.h"
#include "storage/transcript.h"
#include "text/fact_guard.h"

namespace dorvu::app {

namespace {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(absolutePath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // An empty file inserts no characters, which sets failbit on `text` but not on `in`; the result
  // is then an empty string, not nullopt.
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The cast is needed because std::isdigit takes only EOF or unsigned char values, and a byte of a
// UTF-8 letter can be negative as a plain char.
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The length of a stamp "[d:dd]", "[dd:dd]", "[d:dd:dd]" or "[dd:dd:dd]" at `at`, else 0.
size_t stampLength(const std::string& s, size_t at) {
  // `at` must be an index inside the text; withoutTimeStamps calls this only while i is below the
  // size.
  if (s[at] != '[') return 0;
  size_t i = at + 1;
  size_t lead = 0;
  while (i < s.size() && digit(s[i]) && lead < 2) ++i, ++lead;
  if (lead == 0) return 0;
  // The first group of a colon and two digits is required, the second optional. For "[1:02:03]" i
  // goes from 2 to 5 to 8, where the bracket closes the stamp and 9 is returned; "[12]" and
  // "[1:2]" fail in the first round.
  for (int group = 0; group < 2; ++group) {
    if (i + 2 < s.size() && s[i] == ':' && digit(s[i + 1]) && digit(s[i + 2])) {
      i += 3;
    } else if (group == 0) {
      return 0;
    } else {
      break;
    }
  }
  // Anything but a closing bracket here gives 0, so "[1:02 pm]" stays in the text.
  return i < s.size() && s[i] == ']' ? i + 1 - at : 0;
}

using json = nlohmann::json;

// The paragraphs and voices of a transcript file; whatever cannot be read gives none.
Transcript probeTranscript(const std::string& path, const NotesProbe& probe) {
  // These fields are filled before the file is opened, so the early returns below still hand back
  // a transcript with the language, attendees and notes from the command line.
  Transcript t;
  t.title = "Probe";
  t.createdAt = Date::now();
  t.source = TranscriptSource::meeting();
  t.duration = 0;
  t.language = probe.language;
  t.modelID = "revovuvavo";
  t.timing = TimingQuality::Exact;
  t.status.kind = Transcript::Status::Kind::Done;
  for (const auto& [time, text] : probe.userNotes) t.notes.push_back({Uuid::random(), time, text});
  t.attendees = probe.attendees;
  const auto text = readFile(path);
  if (!text) return t;
  const json doc = parseUntrustedJson(*text);
  if (!doc.is_object() || doc.empty()) return t;
  auto number = [](const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  auto string = [](const json& o, const char* key) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // One element that isn't an object drops the whole list, not just that element. The voices are
  // judged separately by the same rule, so bad paragraphs don't cost them.
  if (auto ps = doc.find("paragraphs");
      ps != doc.end() && ps->is_array() &&
      std::all_of(ps->begin(), ps->end(), [](const json& p) { return p.is_object(); }))
    for (const auto& p : *ps) {
      Transcript::Paragraph paragraph;
      paragraph.start = number(p, "start");
      paragraph.end = number(p, "end");
      const auto speaker = string(p, "speaker");
      // Comparing an empty optional with a literal is false, so a missing or unknown speaker
      // leaves the field at its default.
      if (speaker == "you") paragraph.speaker = Transcript::Speaker::You;
      if (speaker == "others") paragraph.speaker = Transcript::Speaker::Others;
      paragraph.text = string(p, "text").value_or("");
      if (auto voice = string(p, "voice"); voice && !voice->empty()) paragraph.voice = *voice;
      t.paragraphs.push_back(std::move(paragraph));
    }
  if (auto vs = doc.find("voices"); vs != doc.end() && vs->is_array() &&
                                    std::all_of(vs->begin(), vs->end(), [](const json& v) { return v.is_object(); }))
    for (const auto& v : *vs) {
      Transcript::Voice voice;
      voice.id = string(v, "id").value_or("");
      if (auto name = string(v, "name"); name && !name->empty()) voice.name = *name;
      // Every voice gets this same length; none is read from the file.
      voice.seconds = 10;
      t.voices.push_back(std::move(voice));
    }
  return t;
}

meeting::NotesTemplate probeTemplate(const NotesProbe& probe) {
  // The match is returned by value, so the result doesn't depend on how long the list lives.
  for (const auto& t : meeting::NotesTemplate::builtIns())
    if (t.id == probe.templateID) return t;
  return meeting::NotesTemplate::standard();
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " | ") + n;
  return out;
}

}  // namespace

NotesProbe NotesProbe::fromArguments(const std::vector<std::string>& argv) {
  NotesProbe p;
  if (auto id = optionValue(argv, "--template")) p.templateID = *id;
  if (auto names = optionValue(argv, "--attendees")) {
    std::string name;
    // The added comma closes the last name, so nothing is left to do after the loop: "Ann,,Bo" is
    // read as "Ann,,Bo," and gives Ann and Bo. Blanks around a name are kept.
    for (char c : *names + ",") {
      if (c != ',') {
        name += c;
        continue;
      }
      if (!name.empty()) p.attendees.push_back(name);
      name.clear();
    }
  }
  if (auto notes = optionValue(argv, "--user-notes")) {
    size_t at = 0;
    // When no bar is left, `at` becomes size + 1 and the loop ends. With `<=` an empty value still
    // makes one pass, whose empty part is skipped.
    while (at <= notes->size()) {
      size_t bar = notes->find('|', at);
      if (bar == std::string::npos) bar = notes->size();
      const std::string part = notes->substr(at, bar - at);
      at = bar + 1;
      // Split at the first "=", empty pieces skipped: exactly a time and a text make a note.
      std::vector<std::string> pieces;
      // Only the first "=" splits, so "12=a=b" gives the time 12 and the text "a=b", while "12="
      // and "=a" leave one piece and are skipped.
      const size_t eq = part.find('=');
      for (const auto& piece : {part.substr(0, eq), eq == std::string::npos ? std::string() : part.substr(eq + 1)})
        if (!piece.empty()) pieces.push_back(piece);
      if (eq == std::string::npos || pieces.size() != 2) continue;
      char* end = nullptr;
      const double time = std::strtod(pieces[0].c_str(), &end);
      // strtod stops at the first character it can't use, so "12s" ends short of the piece and is
      // dropped. "inf" and "nan" are read to their end and need the isfinite test.
      if (end != pieces[0].c_str() + pieces[0].size() || !std::isfinite(time)) continue;
      p.userNotes.emplace_back(time, pieces[1]);
    }
  }
  if (auto lang = optionValue(argv, "--lang")) p.language = *lang;
  p.writeIn = optionValue(argv, "--write-in");
  return p;
}

int runNotesRequestCommand(const std::vector<std::string>& argv, const std::vector<std::string>& positional) {
  const NotesProbe probe = NotesProbe::fromArguments(argv);
  const Transcript t = probeTranscript(positional.at(0), probe);
  json body = meeting::NotesRequests::meetingNotesBody(t, probeTemplate(probe), probe.writeIn);
  body["transcript_text"] = t.fullText();
  std::ofstream file(absolutePath(positional.at(1)), std::ios::binary | std::ios::trunc);
  // Bytes that aren't valid UTF-8 come out as the replacement character; the default handler would
  // throw instead.
  file << body.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  return 0;
}

int runNotesCheckCommand(const std::vector<std::string>& argv, const std::vector<std::string>& positional,
                         std::ostream& out) {
  const NotesProbe probe = NotesProbe::fromArguments(argv);
  const Transcript t = probeTranscript(positional.at(0), probe);
  const std::string reply = unicode::trimWhitespace(readFile(positional.at(1)).value_or(""));
  // The language asked for with --write-in goes before the transcript's own.
  const std::string language = probe.writeIn.value_or(t.language);
  const auto split = meeting::MeetingNotes::splitTitle(reply);
  // The slots are filled first, so the search for unmentioned notes sees the text with them in
  // place. The title is already split off and takes no part in the name check below.
  const std::string notes = meeting::MeetingNotes::appendingUnmentionedNotes(
      meeting::MeetingNotes::fillingNoteSlots(split.body, t.notes), t.notes, language);
  out << "SUBJECT: " << split.title.value_or("(none)") << "\n";
  out << notes << "\n";
  out << "FLAGGED: " << joined(meeting::MeetingNotes::unverifiedNames(notes, t, probeTemplate(probe), language))
      << "\n";
  out.flush();
  return 0;
}

int runEmailCheckCommand(const std::vector<std::string>& argv, const std::vector<std::string>& positional,
                         std::ostream& out) {
  const NotesProbe probe = NotesProbe::fromArguments(argv);
  const Transcript t = probeTranscript(positional.at(0), probe);
  const std::string notes = readFile(positional.at(1)).value_or("");
  const std::string mail = readFile(positional.at(2)).value_or("");
  const std::string language = probe.writeIn.value_or(t.language);
  // The notes are checked first because the mail's check takes their doubtful names as an input.
  const auto notesFlagged = meeting::MeetingNotes::unverifiedNames(notes, t, probeTemplate(probe), language);
  out << "FLAGGED: " << joined(meeting::FollowUpNames::unverifiedNames(mail, t, notesFlagged, language)) << "\n";
  out.flush();
  return 0;
}

std::string withoutTimeStamps(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // After a stamp the loop starts over, so stamps in a row all go: "[0:01] [0:05] x" becomes
    // "x". The blank before a stamp is kept, so "a [1:02] b" becomes "a b".
    if (size_t n = stampLength(text, i)) {
      i += n;
      // All white space after the mark goes, a line break too, as the mark and its gap belong
      // together.
      while (i < text.size() && std::string_view(" \t\n\r\f\v").find(text[i]) != std::string_view::npos) ++i;
      continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

int runFactGuardCommand(const std::vector<std::string>& argv, const std::vector<std::string>& positional,
                        std::ostream& out) {
  const std::string source = readFile(positional.at(0)).value_or("");
  // Left in, a stamp such as [1:02] would bring digits into the check that the source need not
  // hold. The source itself is passed unchanged.
  const std::string generated = withoutTimeStamps(readFile(positional.at(1)).value_or(""));
  const std::string& language = positional.at(2);
  // Without --write-in the guard is told no written language of its own.
  const std::optional<std::string> writtenIn = optionValue(argv, "--write-in");
  // The string_view borrows the characters of writtenIn, which must therefore stay alive until the
  // call returns.
  const auto flagged = text::FactGuard::namesNotSaid(
      generated, source, language, writtenIn ? std::optional<std::string_view>(*writtenIn) : std::nullopt);
  std::string joined;
  for (const auto& word : flagged) joined += (joined.empty() ? "" : "\n") + word;
  out << joined << "\n";
  out.flush();
  return 0;
}

int runEmailRequestCommand(const std::vector<std::string>& argv, const std::vector<std::string>& positional) {
  // A probe, like the others: notes that cannot be read are no notes, and the request is made.
  const std::string text = readFile(positional.at(0)).value_or("");
  ai::TranscriptView view;
  view.title = "Probe";
  view.language = optionValue(argv, "--lang").value_or("sv");
  view.isMeeting = true;
  view.attendees = attendees(argv);
  const auto body = ai::task_bodies::followUp(view, text, view.language);
  // An output that cannot be written is left missing, without a word, as the other request
  // probes leave it.
  std::ofstream file(absolutePath(positional.at(1)), std::ios::binary | std::ios::trunc);
  file << body.dump(2) << "\n";
  return 0;
}

}  // namespace dorvu::app
