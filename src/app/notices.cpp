/*
 * Builds the wording of notifications and pill toasts from plain values that describe what
 * happened, and decides whether a short message deserves a notification at all. Each builder picks
 * whole translated sentences by case and count, then fills in names, causes and sizes. Names of
 * several records pass through one joiner, so a sentence receives them as a single phrase, and the
 * choice between "was" and "were" is made beside it from the same list. Nothing is kept between
 * calls, so the functions can be called in any order. Showing the result is left to the caller.
 */
#include "app/notices.h"

#include <algorithm>

#include "platform/interface_text.h"
#include "platform/unicode_text.h"

#include "engines/model_downloader.h"
#include "meeting/auto_notes.h"

namespace dorvu::app {

// The wording, including what firstTime changes, comes from AutoNotes; this only repacks its title
// and body.
NoticeText notesReadyTexts(const std::vector<std::pair<std::string, int64_t>>& meetings, bool firstTime) {
  const auto a = meeting::AutoNotes::notification(meetings, firstTime);
  return {a.title, a.body};
}

NoticeText microphoneLossTexts(bool recordingStopped) {
  // A stopped recording asks the user to dictate again, while a switch of microphone only informs.
  if (recordingStopped)
    return {i18nc("Pill toast title", "The microphone stopped"),
            i18nc("Pill toast subtitle", "An audio device changed while you dictated. Dictate the rest again.")};
  return {i18nc("Pill toast title", "Switched to the default microphone"),
          i18nc("Pill toast subtitle", "Your microphone was lost while you dictated.")};
}

namespace {

// How a store set aside is named, and whether the name takes "was".
std::pair<std::string, bool> storePhrase(const std::string& file) {
  // The phrase is set into the middle of a sentence by lostKeyTexts, so it starts in lower case
  // and has no full stop. The flag belongs to the phrase: a new store with a plural phrase needs
  // false here.
  if (file == "history.json") return {i18nc("Notification text: what was set aside", "your dictation history"), true};
  if (file == "modes.json") return {i18nc("Notification text: what was set aside", "your custom modes"), false};
  if (file == "notes.json") return {i18nc("Notification text: what was set aside", "your quick notes"), false};
  if (file == "projects.json") return {i18nc("Notification text: what was set aside", "your projects"), false};
  if (file == "voices.json") return {i18nc("Notification text: what was set aside", "the voices Dorvu knows"), false};
  if (file == "vocabulary-candidates.json")
    return {i18nc("Notification text: what was set aside", "the words suggested for your dictionary"), false};
  // A store without a phrase of its own is named by its file in quotation marks and counts as one
  // thing, so "other.json" takes "was".
  return {quoted(file), true};
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  if (items.empty()) return {};
  std::string head = items.front();
  // Joins all but the last item with commas. For a, b, c, d it runs for k = 1 and 2, giving "a, b"
  // and then "a, b, c"; the last line adds "and d". With one or two items it doesn't run.
  for (size_t k = 1; k + 1 < items.size(); ++k)
    head = i18nc("List of items: all but the last two, joined with a comma", "%1, %2", head, items[k]);
  if (items.size() == 1) return head;
  return i18nc("List of items: the last one joined with and", "%1 and %2", head, items.back());
}

}  // namespace

std::string quoted(const std::string& name) {
  // The marks are part of the translated text, so a language can use its own.
  return i18nc("A name quoted in a sentence (a transcript's title, a file)", "\u201c%1\u201d", name);
}

// The body grows from one sentence to as many as three: what was set aside, which meetings came
// back, and which transcripts left the library. The later two appear only when they have something
// to tell.
NoticeText lostKeyTexts(const LostKeyRecords& records) {
  std::vector<std::string> what;
  bool one = true;
  for (const auto& file : records.stores) {
    // The pair is bound by value, so its phrase can be moved into the list.
    auto [phrase, singular] = storePhrase(file);
    what.push_back(std::move(phrase));
    // Each store overwrites the flag, which does no harm: it counts only when the list ends with a
    // single phrase, and then that phrase was the last to set it.
    one = singular;
  }
  // Recovered and missing transcripts were both set aside, so the first sentence gives their sum:
  // meetingsBack = 2 with one folder in transcriptsOut reads "3 transcripts". The sentences
  // further down tell them apart.
  const size_t transcripts = size_t(records.meetingsBack) + records.transcriptsOut.size();
  if (transcripts > 0) {
    what.push_back(
        i18ncp("Notification text: what was set aside", "%1 transcript", "%1 transcripts", int64_t(transcripts)));
    one = transcripts == 1;
  }
  // Two phrases are plural even if each is singular: the history and 1 transcript "were set
  // aside".
  one = one && what.size() == 1;
  std::string body =
      one ? i18nc("Notification text",
                  // TRANSLATORS: %1 names what was set aside ("your dictation history and 2 transcripts").
                  "The keyring no longer has the key Dorvu sealed its records with, so %1 was set aside "
                  "in Dorvu's folder; nothing was deleted.",
                  listed(what))
          : i18nc("Notification text",
                  "The keyring no longer has the key Dorvu sealed its records with, so %1 were set "
                  "aside in Dorvu's folder; nothing was deleted.",
                  listed(what));
  // A recovered meeting is still counted among the transcripts above; this sentence tells the user
  // under which title to look for it.
  if (records.meetingsBack > 0)
    body += " " + i18ncp("Notification text", "%1 meeting came back from its recording as %2.",
                         "%1 meetings came back from their recordings as %2.", records.meetingsBack,
                         records.meetingsBack, quoted(i18n("Recovered meeting")));
  // Only the first folder is written out, which keeps the body short. With three folders the text
  // gets 3, the first folder and 2 for the others; the case of one has its own sentence because
  // "and 0 more" would make no sense.
  const auto& out = records.transcriptsOut;
  if (out.size() == 1)
    body +=
        " " + i18nc("Notification text", "1 transcript is no longer in the library; its folder is %1.", out.front());
  else if (out.size() > 1)
    body += " " + i18nc("Notification text",
                        // TRANSLATORS: %1 is two or more; %2 is one transcript's folder, %3 the number of the others.
                        "%1 transcripts are no longer in the library; their folders are %2 and %3 more (see the log).",
                        int64_t(out.size()), out.front(), int64_t(out.size() - 1));
  return {i18nc("Notification title", "Dorvu's key was lost"), body};
}

namespace {

// What a list of stores' phrases takes in English: "was" after one that is singular (the history,
// or one record named by its title in quotes), else "were".
bool singular(const std::vector<std::string>& what) {
  // The test works on the finished phrase: rfind with position 0 matches only at the start, so it
  // asks whether the phrase opens with a quotation mark. “Weekly sync” alone gives true, "your
  // settings" false, and two quoted titles false because of the size.
  return what.size() == 1 && (what.front() == "your dictation history" || what.front().rfind("\u201c", 0) == 0);
}

}  // namespace

// The title names everything that waits, while the body gives one cause, that of the first pair.
// The order of the pairs therefore decides which cause the user reads.
NoticeText unsavedTexts(const std::vector<std::pair<std::string, std::string>>& whatAndCause) {
  std::vector<std::string> what;
  for (const auto& [w, cause] : whatAndCause) what.push_back(w);
  // The check for an empty list must come before front(), which has no element to return there.
  const std::string cause = whatAndCause.empty()
                                ? i18nc("Notification text: why a change wasn't saved", "The disk refused the change")
                                : whatAndCause.front().second;
  return {
      // TRANSLATORS: %1 names what waits to be saved ("your settings and your dictation history").
      i18nc("Notification title", "Dorvu couldn't save %1", listed(what)),
      i18nc("Notification text",
            // TRANSLATORS: %1 is why the disk refused, a sentence without its full stop ("The disk is full").
            "%1. Dorvu keeps the changes and saves them as soon as it can; until then they're only in memory.", cause)};
}

std::optional<NoticeText> notSavedAtQuitTexts(const NotSavedAtQuit& left) {
  // The two lists alone decide whether there is something to tell; the transcripts flag only adds
  // a sentence to a notice that exists anyway.
  if (left.forWantOfKey.empty() && left.refused.empty()) return std::nullopt;
  // Separate sentences, each whole, joined with one blank.
  std::vector<std::string> sentences;
  if (!left.forWantOfKey.empty()) {
    // "your latest dictations" and "your latest notes" are plural too.
    const bool several = left.forWantOfKey.size() > 1 || !left.keyTitlesOnly;
    const std::string what = listed(left.forWantOfKey);
    sentences.push_back(
        // TRANSLATORS: %1 names what was lost ("“Weekly sync” and your latest dictations").
        several ? i18nc("Notification text", "The keyring didn't give Dorvu its key, so %1 weren't saved.", what)
                : i18nc("Notification text", "The keyring didn't give Dorvu its key, so %1 wasn't saved.", what));
  }
  // One sentence for each cause, in the order the stores met them.
  std::vector<std::string> causes;
  // Collects each distinct cause once. A set would sort them and lose the order in which they were
  // met.
  for (const auto& [what, cause] : left.refused)
    if (std::find(causes.begin(), causes.end(), cause) == causes.end()) causes.push_back(cause);
  // Gathers the records of one cause into one sentence. If the settings and the history failed on
  // a full disk and the notes for another reason, two sentences result, the first naming both the
  // settings and the history.
  for (const auto& cause : causes) {
    std::vector<std::string> what;
    for (const auto& [w, c] : left.refused)
      if (c == cause) what.push_back(w);
    // TRANSLATORS: %1 is why the disk refused, without its full stop ("The disk is full"); %2 names
    // what was lost.
    sentences.push_back(singular(what) ? i18nc("Notification text", "%1, so %2 wasn't saved.", cause, listed(what))
                                       : i18nc("Notification text", "%1, so %2 weren't saved.", cause, listed(what)));
  }
  // Comes last, so the reassurance follows all the losses it softens.
  if (left.transcripts)
    sentences.push_back(i18nc("Notification text", "The recordings are kept in Dorvu's transcripts folder."));
  std::string body;
  // The blank goes before every sentence but the first, so the body has none at either end.
  for (const auto& s : sentences) body += (body.empty() ? "" : " ") + s;
  return NoticeText{i18nc("Notification title", "Dorvu couldn't save everything"), body};
}

// Below 1,000,000 bytes a fixed sentence is used and no size is formatted: 999,999 reads "Less
// than 1 MB", while 1,000,000 goes through byteSizeText.
NoticeText lowSpaceTexts(int64_t freeBytes) {
  const std::string body =
      freeBytes < 1'000'000
          ? i18nc("Notification text",
                  "Less than 1 MB is free where Dorvu keeps its data. Until there's room, what you dictate and record "
                  "may not be saved.")
          : i18nc("Notification text",
                  // TRANSLATORS: %1 is a size on the disk ("250 MB").
                  "Only %1 are free where Dorvu keeps its data. Until there's room, what you dictate and record may "
                  "not be saved.",
                  engines::byteSizeText(freeBytes));
  return {i18nc("Notification title", "The disk is almost full"), body};
}

// With nothing read back the text speaks of standard settings. Otherwise the number is passed
// twice, first to choose the singular or plural form and then as %1, which leaves the copy's name
// as %2.
NoticeText damagedSettingsTexts(const std::string& copyName, size_t readBack) {
  const std::string body =
      readBack == 0 ? i18nc("Notification text",
                            // TRANSLATORS: %1 is the file name of the damaged settings' copy.
                            "Dorvu set the damaged file aside as %1 in its settings folder and started with its "
                            "standard settings.",
                            copyName)
                    : i18ncp("Notification text",
                             "Dorvu set the damaged file aside as %2 in its settings folder and kept the %1 setting it "
                             "could read from it.",
                             "Dorvu set the damaged file aside as %2 in its settings folder and kept the %1 settings "
                             "it could read from it.",
                             int64_t(readBack), int64_t(readBack), copyName);
  return {i18nc("Notification title", "Your settings couldn't be read"), body};
}

namespace {
// substr cuts the length to what is there, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  // The size is compared first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
constexpr std::string_view kCheck = "✓";
constexpr std::string_view kEllipsis = "…";
// The blanks are part of the separator, so a dash set tight between two words doesn't split a
// message.
constexpr std::string_view kDash = " — ";
}  // namespace

std::string trimmedText(std::string_view text) { return std::string(unicode::trimBytes(text)); }

NoticeRoute noticeRoute(bool hasPill, std::string_view text, bool suppress) {
  // The pill is asked first and takes everything, even an empty or suppressed text; the filters
  // below hold only without one.
  if (hasPill) return NoticeRoute::Pill;
  const std::string t = trimmedText(text);
  if (suppress || t.empty() || startsWith(t, kCheck) || endsWith(t, kEllipsis)) return NoticeRoute::None;
  return NoticeRoute::Notification;
}

std::optional<NoticeText> toastAsNotification(std::string_view message, const std::optional<std::string>& detail) {
  const std::string t = trimmedText(message);
  // The same filter as in noticeRoute, applied before the detail is looked at: a confirmation is
  // dropped even when it carries one. Trimming serves the test alone, and the title keeps the
  // message as it came.
  if (t.empty() || startsWith(t, kCheck) || endsWith(t, kEllipsis)) return std::nullopt;
  if (detail) return NoticeText{std::string(message), *detail};
  // "Not saved — the disk is full" gives the title "Not saved" and the body "the disk is full".
  // Later dashes stay in the body, and a message without one becomes a title with an empty body.
  const size_t cut = message.find(kDash);
  if (cut == std::string_view::npos) return NoticeText{std::string(message), {}};
  return NoticeText{std::string(message.substr(0, cut)), std::string(message.substr(cut + kDash.size()))};
}

}  // namespace dorvu::app
