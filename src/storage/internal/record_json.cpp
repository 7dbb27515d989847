/*
 * Turns parsed JSON objects into the transcript's element records. Each reader checks that it was
 * given an object, fills a local record and returns it at the end, so a failure never hands back a
 * half-read one. A required key that is missing, null or of the wrong type throws ReadFailure, for
 * guarded to turn into a Result. Keys that are not asked for are ignored. readCalendarRef and
 * readSummary are more forgiving and drop some damaged values instead of failing.
 */
#include "storage/internal/record_json.h"

namespace dorvu::recordjson {

using namespace jsonread;

TimedWord readTimedWord(const Json& j) {
  expectObject(j, "word");
  TimedWord w;
  w.text = asString(required(j, "text"), "text");
  w.start = asDouble(required(j, "start"), "start");
  w.end = asDouble(required(j, "end"), "end");
  if (const Json* c = optionalValue(j, "confidence")) w.confidence = asFloat(*c, "confidence");
  return w;
}

TranscriptParagraph readParagraph(const Json& j) {
  expectObject(j, "paragraph");
  TranscriptParagraph p;
  p.id = asUuid(required(j, "id"), "id");
  p.start = asDouble(required(j, "start"), "start");
  p.end = asDouble(required(j, "end"), "end");
  p.text = asString(required(j, "text"), "text");
  if (const Json* s = optionalValue(j, "speaker")) {
    p.speaker = speakerFromText(asString(*s, "speaker"));
    // An unknown speaker text fails the paragraph; left unset, it would look the same as a missing
    // key.
    if (!p.speaker) failRead("unknown speaker");
  }
  if (const Json* w = optionalValue(j, "words")) {
    if (!w->is_array()) failRead("\"words\" is not an array");
    // Filled apart and moved in once every word has been read. An empty array still assigns an
    // empty list, while a missing key leaves p.words as constructed.
    std::vector<TimedWord> words;
    words.reserve(w->size());
    for (const auto& e : *w) words.push_back(readTimedWord(e));
    p.words = std::move(words);
  }
  if (const Json* v = optionalValue(j, "voice")) p.voice = asString(*v, "voice");
  if (const Json* s = optionalValue(j, "subtitles")) {
    p.subtitles = subtitleChoiceFromText(asString(*s, "subtitles"));
    if (!p.subtitles) failRead("unknown subtitle choice");
  }
  return p;
}

TranscriptUserNote readUserNote(const Json& j) {
  expectObject(j, "note");
  TranscriptUserNote n;
  n.id = asUuid(required(j, "id"), "id");
  n.time = asDouble(required(j, "time"), "time");
  n.text = asString(required(j, "text"), "text");
  return n;
}

TranscriptAskedQuestion readAskedQuestion(const Json& j) {
  expectObject(j, "question");
  TranscriptAskedQuestion q;
  q.id = asUuid(required(j, "id"), "id");
  q.question = asString(required(j, "question"), "question");
  q.text = asString(required(j, "text"), "text");
  q.flagged = asStringList(required(j, "flagged"), "flagged");
  q.fromNotes = asBool(required(j, "fromNotes"), "fromNotes");
  // Dates are stored as plain numbers, so a date written as text is refused.
  q.createdAt = asDate(required(j, "createdAt"), "createdAt");
  return q;
}

TranscriptRunSettings readRunSettings(const Json& j) {
  expectObject(j, "run settings");
  TranscriptRunSettings r;
  r.language = asString(required(j, "language"), "language");
  r.modelID = asString(required(j, "modelID"), "modelID");
  auto t = timingQualityFromText(asString(required(j, "timing"), "timing"));
  if (!t) failRead("unknown timing");
  r.timing = *t;
  return r;
}

CalendarRef readCalendarRef(const Json& j) {
  expectObject(j, "calendar reference");
  CalendarRef c;
  // A value of the wrong type is skipped here, where asString would throw and lose the whole
  // reference.
  if (const Json* k = optionalValue(j, "seriesKey"); k && k->is_string()) c.seriesKey = k->get<std::string>();
  if (const Json* t = optionalValue(j, "seriesTitle"); t && t->is_string()) c.seriesTitle = t->get<std::string>();
  if (const Json* d = optionalValue(j, "domains"); d && d->is_array()) {
    // The list is taken whole or not at all: ["a", 5] leaves c.domains untouched. Without this
    // check, get would throw a JSON type error on the 5.
    bool allStrings = true;
    for (const auto& e : *d) allStrings = allStrings && e.is_string();
    if (allStrings) c.domains = d->get<std::vector<std::string>>();
  }
  return c;
}

SourceStamp readSourceStamp(const Json& j) {
  expectObject(j, "source stamp");
  SourceStamp s;
  // asInt also takes a whole number written as a float, so 1024.0 reads as 1024, while 1024.5
  // fails the stamp.
  s.size = asInt(required(j, "size"), "size");
  s.modified = asDouble(required(j, "modified"), "modified");
  return s;
}

TranscriptVoice readVoice(const Json& j) {
  expectObject(j, "voice");
  TranscriptVoice v;
  // The id is free text, unlike profile and suggestion below, which must parse as UUIDs.
  v.id = asString(required(j, "id"), "id");
  if (const Json* n = optionalValue(j, "name")) v.name = asString(*n, "name");
  if (const Json* e = optionalValue(j, "embedding")) {
    if (!e->is_array()) failRead("\"embedding\" is not an array");
    v.embedding.reserve(e->size());
    for (const auto& x : *e) v.embedding.push_back(asFloat(x, "embedding"));
  }
  if (const Json* s = optionalValue(j, "seconds")) v.seconds = asDouble(*s, "seconds");
  if (const Json* p = optionalValue(j, "profile")) v.profile = asUuid(*p, "profile");
  if (const Json* p = optionalValue(j, "suggestion")) v.suggestion = asUuid(*p, "suggestion");
  if (const Json* n = optionalValue(j, "number")) v.number = asInt(*n, "number");
  return v;
}

FollowUpEmail readFollowUp(const Json& j) {
  expectObject(j, "follow-up mail");
  FollowUpEmail m;
  m.createdAt = asDate(required(j, "createdAt"), "createdAt");
  m.text = asString(required(j, "text"), "text");
  m.flagged = asStringList(required(j, "flagged"), "flagged");
  return m;
}

TranscriptSummary readSummary(const Json& j) {
  expectObject(j, "summary");
  TranscriptSummary s;
  // Only these three can make the notes unreadable; every other key falls back on its own.
  if (const Json* v = optionalValue(j, "id")) s.id = asUuid(*v, "id");
  // Notes stored without a date get the time of reading, which differs from one read to the next.
  s.createdAt = Date::now();
  if (const Json* v = optionalValue(j, "createdAt")) s.createdAt = asDate(*v, "createdAt");
  if (const Json* v = optionalValue(j, "text")) s.text = asString(*v, "text");
  // Runs one reader and swallows its ReadFailure. The lambdas assign only after the reader has
  // returned a whole value, so a "flagged" of ["a", 3] leaves s.flagged as it was. Other
  // exceptions still pass through.
  auto lenient = [&](const char* key, auto read) {
    if (const Json* v = optionalValue(j, key)) {
      try {
        read(*v);
      } catch (const ReadFailure&) {
      }
    }
  };
  lenient("flagged", [&](const Json& v) { s.flagged = asStringList(v, "flagged"); });
  lenient("withUserNotes", [&](const Json& v) { s.withUserNotes = asBool(v, "withUserNotes"); });
  lenient("template", [&](const Json& v) { s.templateName = asString(v, "template"); });
  // A damaged mail never costs the notes.
  lenient("followUp", [&](const Json& v) { s.followUp = readFollowUp(v); });
  lenient("language", [&](const Json& v) { s.language = asString(v, "language"); });
  // The stored key differs from the field's name. Renaming the key would silently drop the value
  // from records already written, since a missing key is no error here.
  lenient("writtenOnMac", [&](const Json& v) { s.writtenOnThisComputer = asBool(v, "writtenOnMac"); });
  return s;
}

// The state is stored as an object with exactly one of five case names as a key, such as
// {"failed": {"count": 2, "reason": "timeout"}}.
AutoNotesState readAutoNotes(const Json& j) {
  expectObject(j, "automatic notes state");
  static const std::pair<const char*, AutoNotesState::Kind> kCases[] = {{"pending", AutoNotesState::Kind::Pending},
                                                                        {"failed", AutoNotesState::Kind::Failed},
                                                                        {"overCap", AutoNotesState::Kind::OverCap},
                                                                        {"skipped", AutoNotesState::Kind::Skipped},
                                                                        {"done", AutoNotesState::Kind::Done}};
  const Json* payload = nullptr;
  AutoNotesState s;
  int found = 0;
  for (const auto& [name, kind] : kCases) {
    // Uses find and not optionalValue, so that a case holding null still counts as found; it is
    // then refused as a payload that is not an object.
    if (auto it = j.find(name); it != j.end()) {
      ++found;
      s.kind = kind;
      payload = &*it;
    }
  }
  // Must come before the payload is used: with no case found the pointer is still null, and with
  // two the later one in kCases would have won.
  if (found != 1) failRead("automatic notes state names no single case");
  expectObject(*payload, "automatic notes payload");
  if (s.kind == AutoNotesState::Kind::Failed) {
    s.failedCount = asInt(required(*payload, "count"), "count");
    s.failedReason = asString(required(*payload, "reason"), "reason");
  }
  return s;
}

TranscriptTranslation readTranslation(const Json& j) {
  expectObject(j, "translation");
  TranscriptTranslation t;
  t.target = asString(required(j, "target"), "target");
  const Json& texts = required(j, "texts");
  expectObject(texts, "translation texts");
  // Values go straight to asString, so a null text fails the whole translation.
  for (auto it = texts.begin(); it != texts.end(); ++it) t.texts[it.key()] = asString(it.value(), "texts");
  return t;
}

// All four keys are required, so unlike in readSummary a single bad value loses the record.
LocalSummary readLocalSummary(const Json& j) {
  expectObject(j, "local summary");
  LocalSummary s;
  s.headline = asString(required(j, "headline"), "headline");
  s.points = asStringList(required(j, "points"), "points");
  s.language = asString(required(j, "language"), "language");
  s.createdAt = asDate(required(j, "createdAt"), "createdAt");
  return s;
}

}  // namespace dorvu::recordjson
