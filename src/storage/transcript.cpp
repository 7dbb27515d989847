/*
 * Writes a transcript as JSON, reads it back and works out the values shown from it, such as
 * titles, speaker labels and translated text. Reading runs from a parse through readReporting to
 * readTranscript, which fails on broken core fields but drops or defaults lesser ones, noting
 * dropped list elements as losses. Word lists can skip the parse: they are lifted out of the text
 * first, kept as bytes with the buffer's owner, and put back unchanged by encodeTranscript. The
 * keys and case names used by the toJson functions must stay in step with those the readers look
 * up.
 */
#include "storage/transcript.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/assert.h"
#include "platform/crypto/digest.h"
#include "platform/interface_text.h"

#include "storage/dorvu_logger.h"
#include "storage/internal/record_json.h"
#include "platform/unicode_text.h"
#include "storage/internal/word_array_cut.h"
#include "storage/regular_expression.h"
#include "platform/json_depth.h"

namespace dorvu {

using OJson = nlohmann::ordered_json;
using jsonread::Json;

namespace {

// Needs an optional single word, "meeting", a space, four digits in a row and a clock time at the
// very end. "Weekly meeting 1234 14:05" matches; "Weekly meeting notes" does not, having no
// digits.
constexpr const char* kAutomaticTitlePattern = R"(^((?:\S+ )?[Mm]eeting) .*\d{4}.*\d{1,2}[:.]\d{2}(?:\s?[AaPp][Mm])?$)";
constexpr const char* kMeetingHeadPattern = R"(^(?:\S+ )?[Mm]eeting)";

// The pattern is compiled on the first call and the same object is handed out afterwards. The
// assertion comes before the dereference because compile may give nothing.
const RegularExpression& automaticTitleExpression() {
  static const auto re = RegularExpression::compile(kAutomaticTitlePattern);
  DORVU_ASSERT(re, "the automatic title pattern compiles");
  return *re;
}

}  // namespace

// These texts are the stored form, and titleSourceFromText compares against them. Changing one
// makes documents already written with it fall back to guessing the source from the title.
std::string_view textValue(TitleSource s) {
  switch (s) {
    case TitleSource::Automatic: return "automatic";
    case TitleSource::Calendar: return "calendar";
    case TitleSource::Notes: return "notes";
    case TitleSource::User: return "user";
  }
  // Reached only by a value outside the enumerators. With no default case in the switch, compilers
  // can still warn when a new enumerator is not handled.
  return "user";
}

std::optional<TitleSource> titleSourceFromText(std::string_view text) {
  // The reverse mapping goes through textValue, so the texts are spelled once. A new source must
  // be added to this list too, or it could be written but not read.
  for (TitleSource s : {TitleSource::Automatic, TitleSource::Calendar, TitleSource::Notes, TitleSource::User})
    if (textValue(s) == text) return s;
  return std::nullopt;
}

// MARK: writing

OJson toJson(const TranscriptSource& s) {
  // The single key names the case: {"meeting":{}} or {"file":{...}}. sourceFromJson relies on
  // exactly one of the two being present.
  OJson j;
  if (!s.file) {
    j["meeting"] = OJson::object();
    return j;
  }
  OJson f;
  f["path"] = s.file->path;
  // JSON strings cannot carry arbitrary bytes, so the bookmark is stored as base64 and decoded
  // again in sourceFromJson.
  if (s.file->bookmark) f["bookmark"] = jsonread::base64Encode(*s.file->bookmark);
  f["isVideo"] = s.file->isVideo;
  j["file"] = std::move(f);
  return j;
}

namespace {
// Used for both writing and reading. A kind missing here would be written as null and come back as
// the failed "Unknown state".
constexpr std::pair<const char*, TranscriptStatus::Kind> kStatusCases[] = {
    {"recording", TranscriptStatus::Kind::Recording},
    {"queued", TranscriptStatus::Kind::Queued},
    {"extracting", TranscriptStatus::Kind::Extracting},
    {"transcribing", TranscriptStatus::Kind::Transcribing},
    {"done", TranscriptStatus::Kind::Done},
    {"failed", TranscriptStatus::Kind::Failed},
    {"cancelled", TranscriptStatus::Kind::Cancelled}};
}

OJson toJson(const TranscriptStatus& s) {
  // Starts as an empty object, not null, since statusFromJson accepts only an object as payload.
  // Transcribing 3 of 8 gives {"transcribing":{"done":3,"of":8}}, while a finished one gives
  // {"done":{}}.
  OJson payload = OJson::object();
  if (s.kind == TranscriptStatus::Kind::Transcribing) {
    payload["done"] = s.done;
    payload["of"] = s.of;
  } else if (s.kind == TranscriptStatus::Kind::Failed) {
    payload["_0"] = s.failureText;
  }
  OJson j;
  // Each kind stands in the table once, so the payload is moved from at most once.
  for (const auto& [name, kind] : kStatusCases)
    if (kind == s.kind) j[name] = std::move(payload);
  return j;
}

template <class T>
OJson listJson(const std::vector<T>& list) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  OJson a = OJson::array();
  for (const auto& e : list) a.push_back(toJson(e));
  return a;
}

namespace {

// With `storedWordsAsNull`, a word list still held as stored bytes is written as null, for
// encodeTranscript to put the bytes back, instead of being read to be written.
OJson transcriptJson(const Transcript& t, bool storedWordsAsNull) {
  // The ordered type keeps keys in the order they are assigned, so the order of these lines is the
  // order in the stored document. Optional fields without a value get no key, which the reader
  // takes as absent.
  OJson j;
  j["id"] = t.id.str();
  j["title"] = t.title;
  j["createdAt"] = t.createdAt.sinceReference;
  j["source"] = toJson(t.source);
  j["duration"] = t.duration;
  j["language"] = t.language;
  j["modelID"] = t.modelID;
  j["timing"] = textValue(t.timing);
  j["status"] = toJson(t.status);
  if (storedWordsAsNull) {
    OJson list = OJson::array();
    // One element is added per paragraph, in order and without skipping, because dumpParagraphs
    // pairs element i with paragraph i.
    for (const auto& p : t.paragraphs) list.push_back(recordjson::paragraphJson(p, true));
    j["paragraphs"] = std::move(list);
  } else {
    j["paragraphs"] = listJson(t.paragraphs);
  }
  j["pieces"] = t.pieces;
  j["piecesDone"] = t.piecesDone;
  if (t.audioFile) j["audioFile"] = *t.audioFile;
  j["edited"] = t.edited;
  if (t.previous) j["previous"] = toJson(*t.previous);
  j["skipped"] = t.skipped;
  if (t.failureCode) j["failureCode"] = *t.failureCode;
  if (t.languageHint) j["languageHint"] = *t.languageHint;
  j["summaries"] = listJson(t.summaries);
  j["notes"] = listJson(t.notes);
  j["attendees"] = t.attendees;
  j["voices"] = listJson(t.voices);
  if (t.event) j["event"] = toJson(*t.event);
  j["titleSource"] = textValue(t.titleSource);
  if (t.autoNotes) j["autoNotes"] = toJson(*t.autoNotes);
  if (t.translation) j["translation"] = toJson(*t.translation);
  if (t.liveLanguage) j["liveLanguage"] = *t.liveLanguage;
  if (t.localSummary) j["localSummary"] = toJson(*t.localSummary);
  j["vocabulary"] = t.vocabulary;
  if (t.sourceStamp) j["sourceStamp"] = toJson(*t.sourceStamp);
  j["context"] = t.context;
  j["asked"] = listJson(t.asked);
  if (t.purposeRaw) j["purpose"] = *t.purposeRaw;
  if (t.exampleRaw) j["example"] = *t.exampleRaw;
  return j;
}

}  // namespace

OJson toJson(const Transcript& t) { return transcriptJson(t, false); }

namespace {

// The paragraphs `list` (made with stored word lists as null) written out with each stored list
// put back as the bytes it was read as. Written piece by piece the way the library writes a
// compact document, so everything else is the same as list.dump().
void dumpParagraphs(const OJson& list, const Transcript& t, std::string& out) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    // Paragraphs with and without stored bytes may be mixed, so the choice is made for each one;
    // those without are dumped whole.
    const auto stored = t.paragraphs[i].words.storedJson();
    if (!stored) {
      out += list[i].dump();
      continue;
    }
    out += '{';
    bool first = true;
    for (auto it = list[i].begin(); it != list[i].end(); ++it) {
      if (!first) out += ',';
      first = false;
      // Dumping the key as a JSON value adds the quotes and any escapes just as the library would.
      out += OJson(it.key()).dump();
      out += ':';
      // The null placeholder is dropped here and the held bytes are copied as they are, without
      // parsing or reformatting them.
      if (it.key() == "words") out.append(stored->data(), stored->size());
      else out += it.value().dump();
    }
    out += '}';
  }
  out += ']';
}

}  // namespace

Result<std::string> encodeTranscript(const Transcript& t) {
  bool anyStored = false;
  // One paragraph with stored bytes is enough to choose the piecewise route below; with none, the
  // library dumps the whole tree.
  for (const auto& p : t.paragraphs) anyStored = anyStored || p.words.storedJson().has_value();
  OJson j = transcriptJson(t, anyStored);
  // JSON has no form for NaN or infinity and the library would write null in their place, so the
  // save is refused instead. Stored word lists are null in this tree, so their numbers are not
  // looked at.
  if (!jsonread::allNumbersFinite(j))
    return fail(TranscriptRecordError::NotFinite, i18n("The transcript holds a value that cannot be saved."),
                "non-finite number in transcript " + t.id.str());
  if (!anyStored) return j.dump();
  // The outer object is written by hand for the sake of one key, "paragraphs"; the other values go
  // through dump() with the same compact commas and colons.
  std::string out = "{";
  bool first = true;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!first) out += ',';
    first = false;
    out += OJson(it.key()).dump();
    out += ':';
    if (it.key() == "paragraphs") dumpParagraphs(it.value(), t, out);
    else out += it.value().dump();
  }
  out += '}';
  return out;
}

// MARK: reading

TranscriptSource sourceFromJson(const Json* j) {
  // An unreadable source never fails the document: each path that cannot build a file source ends
  // in a meeting.
  if (!j || !j->is_object()) return TranscriptSource::meeting();
  const auto file = j->find("file");
  const bool hasMeeting = j->contains("meeting");
  // True when both keys are present or neither is, so {} and {"file":{...},"meeting":{}} both
  // count as meetings. Past this line exactly one key exists, which makes the file iterator valid
  // once "meeting" is ruled out.
  if ((file != j->end()) == hasMeeting) return TranscriptSource::meeting();
  if (hasMeeting) return TranscriptSource::meeting();
  try {
    const Json& f = *file;
    jsonread::expectObject(f, "file source");
    TranscriptSource::File out;
    out.path = jsonread::asString(jsonread::required(f, "path"), "path");
    out.isVideo = jsonread::asBool(jsonread::required(f, "isVideo"), "isVideo");
    if (const Json* b = jsonread::optionalValue(f, "bookmark")) {
      out.bookmark = jsonread::base64Decode(jsonread::asString(*b, "bookmark"));
      // A bookmark that is present but does not decode discards the path as well, while a file
      // without a bookmark is kept.
      if (!out.bookmark) return TranscriptSource::meeting();
    }
    return TranscriptSource{std::move(out)};
  } catch (const jsonread::ReadFailure&) {
    return TranscriptSource::meeting();
  }
}

TranscriptStatus statusFromJson(const Json* j) {
  // The fallback for any status that cannot be understood is a failed one with this text, so the
  // rest of the transcript can still be opened.
  const TranscriptStatus unknown = TranscriptStatus::failed(i18nc("Transcript status", "Unknown state"));
  if (!j || !j->is_object()) return unknown;
  const Json* payload = nullptr;
  TranscriptStatus::Kind kind{};
  int found = 0;
  // Every known name is looked up to count the matches, not just to find the first.
  // {"done":{},"failed":{"_0":"x"}} counts 2 and is rejected below; keys outside the table are not
  // counted.
  for (const auto& [name, k] : kStatusCases) {
    if (auto it = j->find(name); it != j->end()) {
      ++found;
      kind = k;
      payload = &*it;
    }
  }
  // The count is tested first because payload is still null when nothing was found.
  if (found != 1 || !payload->is_object()) return unknown;
  try {
    if (kind == TranscriptStatus::Kind::Transcribing)
      return TranscriptStatus::transcribing(jsonread::asInt(jsonread::required(*payload, "done"), "done"),
                                            jsonread::asInt(jsonread::required(*payload, "of"), "of"));
    if (kind == TranscriptStatus::Kind::Failed)
      return TranscriptStatus::failed(jsonread::asString(jsonread::required(*payload, "_0"), "_0"));
  } catch (const jsonread::ReadFailure&) {
    return unknown;
  }
  // The remaining kinds carry no values, so whatever their payload object holds is ignored.
  return TranscriptStatus{kind, 0, 0, {}};
}

namespace {

// Reads a list element by element: a bad element is left out and named, the rest are kept.
template <class T, class Read>
std::vector<T> lossyList(const Json& doc, const char* key, Read read, ReadLosses& losses) {
  std::vector<T> out;
  const Json* list = jsonread::optionalValue(doc, key);
  if (!list) return out;
  // A value of another type loses the whole list, so the loss is the bare key, without an index.
  if (!list->is_array()) {
    losses.push_back(key);
    return out;
  }
  out.reserve(list->size());
  for (size_t i = 0; i < list->size(); ++i) {
    try {
      // A reader that accepts an index gets the element's position in the document, not in the
      // output. The two drift apart after a bad element: if element 1 of 3 fails, element 2 is
      // still read as 2 but lands at position 1.
      if constexpr (std::is_invocable_v<Read, const Json&, size_t>) out.push_back(read((*list)[i], i));
      else out.push_back(read((*list)[i]));
    } catch (const jsonread::ReadFailure&) {
      losses.push_back(std::string(key) + "[" + std::to_string(i) + "]");
    } catch (const nlohmann::json::exception&) {
      // The library's own exceptions are treated like the reader's failures, so neither kind stops
      // the loop.
      losses.push_back(std::string(key) + "[" + std::to_string(i) + "]");
    }
  }
  return out;
}

std::string readString(const Json& v, const char* key) { return jsonread::asString(v, key); }

// A lenient optional: missing, null or unreadable all give nothing.
template <class T, class Read>
std::optional<T> lenient(const Json& doc, const char* key, Read read) {
  // Unlike lossyList, this records no loss, so a value dropped here is not named in the log.
  const Json* v = jsonread::optionalValue(doc, key);
  if (!v) return std::nullopt;
  try {
    return read(*v);
  } catch (const jsonread::ReadFailure&) {
    return std::nullopt;
  }
}

// Word lists lifted out of the document before it was parsed, and the buffer they lie in.
struct LiftedWords {
  // Not const, because readTranscript moves ready paragraphs out of it; one lifted result
  // therefore serves one read. Both members are references and must outlive that call.
  wordcut::Result& lifted;
  const std::shared_ptr<const void>& owner;
};

// Fields have three levels of strictness. Those read directly fail the whole document when of the
// wrong type, those read with lenient fall back to nothing or a default, and lossyList drops
// single elements. Only "id" must be present. The order matters in two places: the id is used in
// the word list labels, and the title is used to guess a missing title source.
Transcript readTranscript(const Json& j, ReadLosses& losses, const LiftedWords* lifted = nullptr) {
  using namespace jsonread;
  if (!j.is_object()) failRead("the document is not an object");
  Transcript t;
  t.id = asUuid(required(j, "id"), "id");
  t.title = "Transcript";
  if (const Json* v = optionalValue(j, "title")) t.title = asString(*v, "title");
  t.createdAt = Date::now();
  if (const Json* v = optionalValue(j, "createdAt")) t.createdAt = asDate(*v, "createdAt");
  t.source = sourceFromJson(optionalValue(j, "source"));
  if (const Json* v = optionalValue(j, "duration")) t.duration = asDouble(*v, "duration");
  if (const Json* v = optionalValue(j, "language")) t.language = asString(*v, "language");
  if (const Json* v = optionalValue(j, "modelID")) t.modelID = asString(*v, "modelID");
  t.timing = lenient<TimingQuality>(j, "timing", [](const Json& v) {
               auto q = timingQualityFromText(asString(v, "timing"));
               // The throw is caught inside lenient, so an unknown text ends as Approximate and
               // does not fail the document.
               if (!q) failRead("unknown timing");
               return *q;
             }).value_or(TimingQuality::Approximate);
  t.status = statusFromJson(optionalValue(j, "status"));
  if (!lifted) {
    t.paragraphs = lossyList<TranscriptParagraph>(j, "paragraphs", recordjson::readParagraph, losses);
  } else {
    // Both lists come in paragraph order, so a cursor each walks them alongside the elements.
    const auto& cuts = lifted->lifted.cuts;
    auto& direct = lifted->lifted.paragraphs;
    // The cursors live outside the lambda and only move forward, which works because lossyList
    // calls it with rising indexes.
    size_t nextCut = 0, nextDirect = 0;
    const std::string of = " of " + t.id.str();
    t.paragraphs = lossyList<TranscriptParagraph>(
        j, "paragraphs",
        [&](const Json& e, size_t i) {
          while (nextDirect < direct.size() && direct[nextDirect].index < i) ++nextDirect;
          // With ready paragraphs at indexes 0 and 2, element 1 finds the cursor already on 2,
          // does not match and is read from the tree; element 2 then takes the ready one. If
          // readParagraph throws, the cut cursor is not moved, and its loop catches up on the next
          // element.
          TranscriptParagraph p = nextDirect < direct.size() && direct[nextDirect].index == i
                                      ? std::move(direct[nextDirect].paragraph)
                                      : recordjson::readParagraph(e);
          while (nextCut < cuts.size() && cuts[nextCut].paragraph < i) ++nextCut;
          // The list is attached as bytes together with the owner of their buffer. The last
          // argument names its place, as in "paragraphs[3] of " and the id.
          if (nextCut < cuts.size() && cuts[nextCut].paragraph == i)
            p.words = WordList::stored(lifted->owner, cuts[nextCut].json, "paragraphs[" + std::to_string(i) + "]" + of);
          return p;
        },
        losses);
  }
  if (const Json* v = optionalValue(j, "pieces")) {
    // Strict, unlike "skipped" below: one malformed piece fails the whole read instead of leaving
    // a shorter list that piecesDone would no longer fit.
    if (!v->is_array()) failRead("\"pieces\" is not an array");
    for (const auto& piece : *v) {
      if (!piece.is_array()) failRead("a piece is not an array");
      std::vector<double> bounds;
      for (const auto& x : piece) bounds.push_back(asDouble(x, "pieces"));
      t.pieces.push_back(std::move(bounds));
    }
  }
  if (const Json* v = optionalValue(j, "piecesDone")) t.piecesDone = asInt(*v, "piecesDone");
  if (const Json* v = optionalValue(j, "audioFile")) t.audioFile = asString(*v, "audioFile");
  if (const Json* v = optionalValue(j, "edited")) t.edited = asBool(*v, "edited");
  t.previous = lenient<TranscriptRunSettings>(j, "previous", recordjson::readRunSettings);
  t.skipped = lenient<std::vector<double>>(j, "skipped", [](const Json& v) {
                if (!v.is_array()) failRead("\"skipped\" is not an array");
                std::vector<double> out;
                // One bad number throws out of the loop, so the whole list becomes empty and is
                // not kept in part.
                for (const auto& x : v) out.push_back(asDouble(x, "skipped"));
                return out;
              }).value_or(std::vector<double>{});
  t.failureCode = lenient<std::string>(j, "failureCode", [](const Json& v) { return readString(v, "failureCode"); });
  t.languageHint = lenient<std::string>(j, "languageHint", [](const Json& v) { return readString(v, "languageHint"); });
  t.summaries = lossyList<TranscriptSummary>(j, "summaries", recordjson::readSummary, losses);
  t.notes = lossyList<TranscriptUserNote>(j, "notes", recordjson::readUserNote, losses);
  t.attendees = lossyList<std::string>(
      j, "attendees", [](const Json& v) { return readString(v, "attendees"); }, losses);
  t.voices = lossyList<TranscriptVoice>(j, "voices", recordjson::readVoice, losses);
  t.event = lenient<CalendarRef>(j, "event", recordjson::readCalendarRef);
  const auto titleSource = lenient<TitleSource>(j, "titleSource", [](const Json& v) {
    auto s = titleSourceFromText(asString(v, "titleSource"));
    if (!s) failRead("unknown title source");
    return *s;
  });
  // Without a readable source the title decides. One in the automatic form may still be replaced
  // later; any other is taken as the user's own, which attach leaves alone.
  t.titleSource = titleSource
                      ? *titleSource
                      : (Transcript::matchesAutomaticTitle(t.title) ? TitleSource::Automatic : TitleSource::User);
  t.autoNotes = lenient<AutoNotesState>(j, "autoNotes", recordjson::readAutoNotes);
  t.translation = lenient<TranscriptTranslation>(j, "translation", recordjson::readTranslation);
  t.liveLanguage = lenient<std::string>(j, "liveLanguage", [](const Json& v) { return readString(v, "liveLanguage"); });
  t.localSummary = lenient<LocalSummary>(j, "localSummary", recordjson::readLocalSummary);
  t.vocabulary = lossyList<std::string>(
      j, "vocabulary", [](const Json& v) { return readString(v, "vocabulary"); }, losses);
  t.sourceStamp = lenient<SourceStamp>(j, "sourceStamp", recordjson::readSourceStamp);
  t.context = lenient<std::string>(j, "context", [](const Json& v) {
                return readString(v, "context");
              }).value_or(std::string{});
  // Questions were always read one by one; a bad one is dropped without counting as a loss.
  if (const Json* asked = optionalValue(j, "asked"); asked && asked->is_array()) {
    for (const auto& e : *asked) {
      try {
        t.asked.push_back(recordjson::readAskedQuestion(e));
      } catch (const ReadFailure&) {
      }
    }
  }
  t.purposeRaw = lenient<std::string>(j, "purpose", [](const Json& v) { return readString(v, "purpose"); });
  t.exampleRaw = lenient<bool>(j, "example", [](const Json& v) { return asBool(v, "example"); });
  return t;
}

}  // namespace

namespace {

Result<Transcript> readReporting(const Json& j, ReadLosses* losses, const LiftedWords* lifted) {
  // Losses are gathered even when the caller passes null, because the warning needs them.
  ReadLosses local;
  auto result = recordjson::guarded([&] { return readTranscript(j, local, lifted); });
  // Only a successful read is logged, since the id in the message comes from the result.
  if (result && !local.empty()) {
    std::string names;
    for (const auto& l : local) names += (names.empty() ? "" : ", ") + l;
    DorvuLogger::shared().warn("Transcript: left out unreadable " + names + " of " + result->id.str());
  }
  // Replaces whatever the caller's list held, and does so after a failed read too.
  if (losses) *losses = std::move(local);
  return result;
}

}  // namespace

Result<Transcript> transcriptFromJson(const Json& j, ReadLosses* losses) { return readReporting(j, losses, nullptr); }

// Deeper than any transcript of ours, which keys a later version adds may nest in; shallow enough
// that building and walking the tree stays cheap.
constexpr size_t kMaxTranscriptDepth = 512;

Result<Transcript> decodeTranscript(std::string_view json, ReadLosses* losses) {
  Json j = parseUntrustedJson(json, kMaxTranscriptDepth);
  // The library marks a parse that failed without throwing as discarded, so this is checked before
  // any field is read.
  if (j.is_discarded())
    return fail(TranscriptRecordError::Malformed, i18n("The transcript data could not be read."), "not JSON");
  return transcriptFromJson(j, losses);
}

// The text must lie in the buffer that owner keeps alive, because the resulting word lists go on
// holding parts of it after this call returns.
Result<Transcript> decodeTranscriptLeavingWords(std::shared_ptr<const void> owner, std::string_view json,
                                                ReadLosses* losses) {
  wordcut::Result lifted;
  // A document the scanner does not follow is read whole; the tree reader then decides.
  if (!wordcut::liftWordArrays(json, lifted)) return decodeTranscript(json, losses);
  // Only the remainder is parsed, so the lifted word arrays never become tree nodes.
  Json j = parseUntrustedJson(std::string_view(lifted.rest), kMaxTranscriptDepth);
  if (j.is_discarded())
    return fail(TranscriptRecordError::Malformed, i18n("The transcript data could not be read."), "not JSON");
  const LiftedWords words{lifted, owner};
  // The lifted result is a local of this function, and the read finishes before it goes away.
  return readReporting(j, losses, &words);
}

// MARK: derived values

int64_t Transcript::wordCount() const {
  // Counts words in the text, not timed words, so paragraphs without timings are included.
  int64_t n = 0;
  for (const auto& p : paragraphs) n += static_cast<int64_t>(unicode::splitWhitespace(p.text).size());
  return n;
}

std::string Transcript::fullText() const {
  std::string out;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    // The separator goes between paragraphs only. An empty paragraph still gets its own, so "a",
    // "" and "b" are joined with four line breaks.
    if (i > 0) out += "\n\n";
    out += paragraphs[i].text;
  }
  return out;
}

std::vector<TimedWord> Transcript::allWords() const {
  // Words are copied in paragraph order, and paragraphs without a word list are passed over.
  std::vector<TimedWord> out;
  for (const auto& p : paragraphs)
    if (p.words) out.insert(out.end(), p.words->begin(), p.words->end());
  return out;
}

bool Transcript::matchesAutomaticTitle(std::string_view title) {
  return automaticTitleExpression().firstMatch(title).has_value();
}

std::string Transcript::shortMeetingTitle(std::string_view title) {
  static const auto head = RegularExpression::compile(kMeetingHeadPattern);
  // "Weekly meeting 1234 14:05" matches from 0 to 14 and becomes "Weekly meeting". This pattern
  // has no condition on what follows, so "Meetings in town" would become "Meeting"; shortTitle
  // therefore checks the full automatic form first.
  if (auto m = head->firstMatch(title)) return std::string(title.substr(m->start, m->end - m->start));
  return std::string(title);
}

std::string Transcript::shortTitle() const {
  // Both tests are needed: a title the user typed in the automatic form stays whole, and so does
  // an automatic one of another form.
  if (titleSource == TitleSource::Automatic && matchesAutomaticTitle(title)) return shortMeetingTitle(title);
  return title;
}

std::optional<std::string> Transcript::openingLine() const {
  if (titleSource != TitleSource::Automatic || status.kind != Status::Kind::Done) return std::nullopt;
  // Only the start of a paragraph is looked at (rows ask for this line at every refresh, and a
  // paragraph may be megabytes long): enough code points for 80 characters of up to eight each.
  constexpr size_t kShown = 80, kLookedAt = kShown * 8 + 16;
  std::string text;
  // Tells whether text reaches the end of its paragraph or was cut after 80 * 8 + 16 = 656 code
  // points. Later steps treat the two cases differently.
  bool whole = false;
  for (const auto& p : paragraphs) {
    const std::string_view all = p.text;
    size_t from = 0;
    // decode moves at past the code point, while from follows only after white space. For "  Hi"
    // the loop stops with at on 3 and from on 2, the start of "H". A blank paragraph leaves from
    // at the end, so text is empty and the next paragraph is tried.
    for (size_t at = 0; at < all.size(); from = at)
      if (!unicode::isWhiteSpace(unicode::decode(all, at))) break;
    size_t end = from;
    // Steps by code points, not bytes, so the cut never falls inside an encoded character.
    for (size_t n = 0; end < all.size() && n < kLookedAt; ++n) unicode::decode(all, end);
    whole = end == all.size();
    text = whole ? unicode::trimWhitespace(all.substr(from)) : std::string(all.substr(from, end - from));
    if (!text.empty()) break;
  }
  if (text.empty()) return std::nullopt;
  // Line breaks become spaces to keep the result on one line, and the search for the last space
  // can then stop at them too.
  for (char& c : text)
    if (c == '\n') c = ' ';
  const auto bounds = unicode::graphemeBoundaries(text);
  // The bounds include both ends, so there is one more of them than characters. A whole text of up
  // to 80 characters is returned without an ellipsis. Otherwise a whole text of 100 is cut at
  // bound 80, and a cut prefix holding only 60 at bound 59, leaving out its last character.
  if (whole && bounds.size() - 1 <= kShown) return text;
  // The last character of a cut prefix may be incomplete.
  std::string kept = text.substr(0, bounds[std::min(kShown, bounds.size() - (whole ? 1 : 2))]);
  // Goes back to the last space so that no half word is shown. A text without spaces keeps its
  // full length.
  if (const size_t space = kept.rfind(' '); space != std::string::npos) kept.resize(space);
  // Trimming before the ellipsis is added turns "we agreed, " into "we agreed…", without the
  // comma.
  kept = unicode::trimIf(kept, [](char32_t c) { return c == ' ' || c == '\t' || unicode::isPunctuation(c); });
  return kept + "…";
}

bool Transcript::canRerun() const {
  using K = Status::Kind;
  // A transcript still being recorded, queued, extracted or transcribed cannot be run again.
  if (status.kind != K::Done && status.kind != K::Failed && status.kind != K::Cancelled) return false;
  if (paragraphs.empty() || previous) return false;
  // A failed or cancelled run qualifies only when no piece is left: with 4 pieces, 3 done gives
  // false and 4 done gives true. A finished one is not held to the counts.
  return status.kind == K::Done || pieces.empty() || piecesDone >= static_cast<int64_t>(pieces.size());
}

int64_t Transcript::speakerCount() const {
  // The user is not among the voices counted here and adds one however many paragraphs are theirs:
  // 2 voices and 3 paragraphs by You give 3.
  int64_t n = static_cast<int64_t>(voices.size());
  for (const auto& p : paragraphs)
    if (p.speaker == Speaker::You) return n + 1;
  return n;
}

double Transcript::yourSpeakingSeconds() const {
  double sum = 0;
  // Paragraphs with no length or with the end before the start add nothing, so they cannot lower
  // the sum.
  for (const auto& p : paragraphs)
    if (p.speaker == Speaker::You && p.end - p.start > 0) sum += p.end - p.start;
  return sum;
}

std::optional<int64_t> Transcript::voiceNumber(const std::string& voiceID) const {
  // A stored number wins over the position. The third voice without one is number 3, so its label
  // depends on the order of the list.
  for (size_t i = 0; i < voices.size(); ++i)
    if (voices[i].id == voiceID) return voices[i].number ? *voices[i].number : static_cast<int64_t>(i + 1);
  return std::nullopt;
}

bool Transcript::hasSpeakers() const {
  // A single voice with neither name nor number tells nobody apart, so it does not count as
  // speakers.
  return voices.size() > 1 || (voices.size() == 1 && (voices[0].name || voices[0].number));
}

std::vector<std::string> Transcript::voiceLabels() const {
  std::vector<std::string> out;
  if (!hasSpeakers()) return out;
  // The id comes from this same list, so voiceNumber always finds it and the 0 is never shown.
  for (const auto& v : voices)
    out.push_back(v.name ? *v.name : "Speaker " + std::to_string(voiceNumber(v.id).value_or(0)));
  return out;
}

std::vector<std::string> Transcript::voiceNames() const {
  std::vector<std::string> out;
  // Unnamed voices are skipped, so positions here do not line up with those in voices.
  for (const auto& v : voices)
    if (v.name) out.push_back(*v.name);
  return out;
}

std::optional<std::string> Transcript::speakerLabel(const Paragraph& p) const {
  if (!p.speaker) return std::nullopt;
  // Tested before the voices, so a voice id on the user's own paragraph does not change the label.
  if (*p.speaker == Speaker::You) return std::string("You");
  if (hasSpeakers() && p.voice) {
    for (const auto& v : voices) {
      // If no voice has the paragraph's id, the loop runs out and the label falls through to
      // "Others".
      if (v.id != *p.voice) continue;
      if (v.name) return *v.name;
      return "Speaker " + std::to_string(voiceNumber(v.id).value_or(0));
    }
  }
  return std::string("Others");
}

std::string TranscriptTranslation::key(const TranscriptParagraph& p) {
  // Rounding to tenths of a second lets small shifts in the start keep the same key: 12.26 and
  // 12.34 both give 123.
  const double tenths = std::round(p.start * 10);
  std::string start;
  // Converting a double outside the int64_t range is undefined, and 9e18 lies just under that
  // limit. Larger values, infinity and NaN are printed as text instead.
  if (std::isfinite(tenths) && std::fabs(tenths) < 9e18) {
    start = std::to_string(static_cast<int64_t>(tenths));
  } else {
    // The largest finite double has 309 digits before the point, so 400 leaves room for a sign and
    // the terminator.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", tenths);
    start = buffer;
  }
  const std::string speaker = p.speaker ? std::string(textValue(*p.speaker)) : std::string("-");
  // A paragraph at 12.34 with no speaker and no voice gives "123|-||Hello". Since the text is part
  // of the key, editing a paragraph makes its old translation unreachable. Changing this layout
  // would do the same to every stored translation.
  const std::string joined = start + "|" + speaker + "|" + p.voice.value_or("") + "|" + p.text;
  return crypto::sha256Hex(joined).substr(0, 24);
}

Transcript Transcript::translatedCopy() const {
  Transcript copy = *this;
  if (!translation) return copy;
  // The key is computed while p still holds the original text, then the text is replaced.
  // Paragraphs without a translation keep their original, and the timed words are not changed.
  for (auto& p : copy.paragraphs)
    if (auto it = translation->texts.find(TranscriptTranslation::key(p)); it != translation->texts.end())
      p.text = it->second;
  return copy;
}

std::optional<std::string> Transcript::translatedText(const Paragraph& p) const {
  if (!translation) return std::nullopt;
  const auto it = translation->texts.find(TranscriptTranslation::key(p));
  // Gives nothing where translatedCopy would keep the original text, so the caller can tell the
  // two apart.
  if (it == translation->texts.end()) return std::nullopt;
  return it->second;
}

void Transcript::attach(const CalendarEvent& e) {
  // A title set by the user is never replaced. The trimmed copy only tests for blankness; the
  // event's title is taken over as it stands.
  if (titleSource != TitleSource::User) {
    const std::string blankTrimmed = unicode::trimIf(e.title, [](char32_t c) { return c == ' ' || c == '\t'; });
    if (!blankTrimmed.empty()) {
      title = e.title;
      titleSource = TitleSource::Calendar;
    }
  }
  attendees = e.attendees;
  // Built afresh, so nothing from an event attached earlier remains. The series title is set only
  // along with a series key.
  CalendarRef ref;
  ref.seriesKey = e.seriesKey;
  if (e.seriesKey) ref.seriesTitle = e.title;
  ref.domains = e.domains;
  event = std::move(ref);
}

std::string Transcript::shortDay(Date date, AppLocale locale) {
  static const char* kEnDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kEnMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const char* kSvDays[] = {"sön", "mån", "tis", "ons", "tors", "fre", "lör"};
  static const char* kSvMonths[] = {"jan.", "feb.", "mars", "apr.", "maj",  "juni",
                                    "juli", "aug.", "sep.", "okt.", "nov.", "dec."};
  // Rounds down, also before 1970: -0.5 becomes -1, where a plain cast would give 0 and the wrong
  // side of midnight.
  const std::time_t secs = static_cast<std::time_t>(std::floor(date.unixSeconds()));
  std::tm tm{};
  // Uses the device's time zone. The fields count from Sunday and January as 0, matching the
  // tables: weekday 2, day 5, month 2 gives "Tue 5 Mar" or "tis 5 mars".
  localtime_r(&secs, &tm);
  const bool sv = locale == AppLocale::SwedishSweden;
  return std::string(sv ? kSvDays[tm.tm_wday] : kEnDays[tm.tm_wday]) + " " + std::to_string(tm.tm_mday) + " " +
         (sv ? kSvMonths[tm.tm_mon] : kEnMonths[tm.tm_mon]);
}

void Transcript::appendLiveWords(std::vector<TimedWord> words, Speaker speaker) {
  // Live words are dropped without notice once any piece is done or the transcript has left the
  // recording and queued states.
  if (words.empty() || piecesDone != 0) return;
  if (status.kind != Status::Kind::Recording && status.kind != Status::Kind::Queued) return;
  paragraphs.push_back(Paragraph::fromWords(std::move(words), speaker));
  // The new paragraph may start before ones already present, so the list is put back in time
  // order. The stable sort keeps paragraphs with equal starts in the order they arrived.
  std::stable_sort(paragraphs.begin(), paragraphs.end(),
                   [](const Paragraph& a, const Paragraph& b) { return a.start < b.start; });
}

}  // namespace dorvu
