/*
 * Turns stored notes into plain data for the widgets to draw, without touching any widget.
 * TranscriptNotesModel::make splits the text into numbered lines, sorts each into heading, point
 * or paragraph, and cuts its words into spans with a tone and perhaps a time to seek to. The line
 * number ties a row to its done mark, so both have to count lines alike. AutoNotesLineModel::make
 * does the same for the card about waiting or failed notes: it picks a sentence and the buttons
 * that go with it.
 */
#include "ui/notes/notes_view_model.h"

#include <cmath>
#include <ctime>

#include "meeting/meeting_notes.h"
#include "platform/unicode_text.h"
#include "platform/interface_text.h"

namespace dorvu::ui {

namespace Commitments = meeting::Commitments;
namespace MeetingNotes = meeting::MeetingNotes;
namespace NotesLayout = meeting::NotesLayout;

namespace {

// The separator goes before each part but the first, so one part comes back unchanged and an empty
// list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(separator) : std::string()) + parts[i];
  return out;
}

// The lines of the notes without the empty ones, as the done marks number them.
std::vector<std::string> nonEmptyLines(std::string_view text) {
  std::vector<std::string> out;
  size_t at = 0;
  // For "a\n\nb" this yields "a" and "b". The search may start at the very end of the text, where
  // it adds nothing and then stops. A line of blanks is not empty here and keeps its number.
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    if (nl > at) out.emplace_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

}  // namespace

std::string TranscriptNotesModel::clockTime(Date date) {
  // Rounded down and not toward zero, so that a time before 1970 with a fraction does not slip
  // into the next second. The result is in the computer's time zone, with 24 hours and leading
  // zeros.
  const time_t t = time_t(std::floor(date.unixSeconds()));
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return buf;
}

std::vector<NotesSpan> TranscriptNotesModel::spans(const std::string& text,
                                                   const std::vector<Transcript::UserNote>& userNotes,
                                                   const std::vector<Transcript::Paragraph>& paragraphs) {
  // The parts of the text that repeat the user's notes stand out; the rest is dimmed.
  const bool dim = !userNotes.empty();
  std::vector<MeetingNotes::Range> primary =
      dim ? MeetingNotes::noteRanges(text, userNotes) : std::vector<MeetingNotes::Range>{};
  // Positions are bytes, and a range's end is not part of it: a range from 4 to 9 covers bytes 4
  // to 8. Without user notes all text counts as primary, so nothing is dimmed.
  auto isPrimary = [&](size_t at) {
    if (!dim) return true;
    for (const auto& r : primary)
      if (at >= r.start && at < r.end) return true;
    return false;
  };
  const auto links = MeetingNotes::timeLinks(text, paragraphs);
  std::vector<NotesSpan> out;
  auto push = [&](std::string piece, bool primaryTone, std::optional<double> seek) {
    if (piece.empty()) return;
    const auto tone = primaryTone ? NotesSpan::Tone::Primary : NotesSpan::Tone::Secondary;
    // Plain pieces of the same tone grow the last span instead of starting another. A piece with a
    // time always stands alone, and so does the text after it, or the link would spread over its
    // neighbours.
    if (!seek && !out.empty() && !out.back().seek && out.back().tone == tone) {
      out.back().text += piece;
      return;
    }
    out.push_back({std::move(piece), tone, false, seek});
  };
  size_t at = 0;
  auto plain = [&](size_t to) {
    while (at < to) {
      const bool p = isPrimary(at);
      size_t next = at;
      while (next < to && isPrimary(next) == p) {
        // Moves on by whole characters, so a run never ends in the middle of a UTF-8 sequence.
        size_t step = next;
        unicode::decode(text, step);
        next = step;
      }
      push(text.substr(at, next - at), p, std::nullopt);
      at = next;
    }
  };
  // Plain text up to the link, then the link, then on from its end. This relies on links that come
  // in text order and do not overlap. In "Ship it [12:30] today", a link over the bracketed part
  // gives "Ship it ", "12:30" with its time, and " today".
  for (const auto& l : links) {
    plain(l.range.start);
    const std::string label = unicode::trimIf(std::string_view(text).substr(l.range.start, l.range.end - l.range.start),
                                              [](char32_t c) { return c == U'[' || c == U']'; });
    push(label, true, l.seconds);
    at = l.range.end;
  }
  plain(text.size());
  return out;
}

std::optional<Transcript::Paragraph> TranscriptNotesModel::paragraphAt(
    double seconds, const std::vector<Transcript::Paragraph>& paragraphs) {
  if (paragraphs.empty()) return std::nullopt;
  // Searched from the back for the last paragraph that has begun, which needs paragraphs sorted by
  // start. The half second makes up for rounded times: with starts at 0, 75.4 and 90, second 75
  // finds the one at 75.4. A time before them all gets the first paragraph.
  for (auto p = paragraphs.rbegin(); p != paragraphs.rend(); ++p)
    if (p->start <= seconds + 0.5) return *p;
  return paragraphs.front();
}

TranscriptNotesModel TranscriptNotesModel::make(const TranscriptNotesInputs& in) {
  TranscriptNotesModel m;
  std::vector<std::string> facts;
  if (in.summary.templateName) facts.push_back(*in.summary.templateName);
  const std::string clock = clockTime(in.summary.createdAt);
  // TRANSLATORS: %1 is the time the notes were written ("14:05").
  facts.push_back(in.summary.writtenOnThisComputer.value_or(false) ? i18n("written on your computer %1", clock)
                                                                   // TRANSLATORS: %1 is the time ("14:05").
                                                                   : i18n("written %1", clock));
  m.factsLine = join(facts, " · ");

  if (in.hasFollowUpAction) {
    // Drafting and the button exclude each other: while a draft is being written, followUpButton
    // stays empty.
    m.showsDrafting = in.drafting;
    if (!in.drafting && !in.actionsInHeader)
      m.followUpButton = in.summary.followUp ? i18n("Show Email") : i18n("Follow-up Email");
    m.followUpHelp = in.followUpOnThisComputer
                         ? i18n(
                               "An email to the others with what was decided and who does what. Drafted on this "
                               "computer.")
                         : i18n("An email to the others with what was decided and who does what. Uses Cloud AI.");
  }
  m.showsCopy = !in.actionsInHeader;

  // Rows come from this text, but the ticks below are computed from the stored one and matched by
  // line number. The two fit only as long as nameOwnActions neither adds, drops nor reorders
  // non-empty lines.
  const std::string shown = Commitments::nameOwnActions(in.summary.text, in.firstName);
  m.shareText = shown;
  std::map<int, Commitments::LineTick> ticks;
  if (in.transcriptID)
    ticks = Commitments::lineTicks(in.summary.text, *in.transcriptID, Commitments::ownNames(in.firstName));
  int index = 0;
  for (const auto& raw : nonEmptyLines(shown)) {
    NotesRow row;
    row.line = index++;
    const std::string line = unicode::trimSpacesTabs(raw);
    if (line.starts_with("#")) {
      row.kind = NotesRow::Kind::Heading;
      // "## Decisions" has two hashes and leaves "Decisions". For a line of hashes alone the
      // search finds nothing, and the minimum turns that into the line's length; substr would
      // throw on the unlimited value.
      const size_t hashes = std::min(line.find_first_not_of('#'), line.size());
      row.spans.push_back({unicode::trimSpacesTabs(line.substr(hashes)), NotesSpan::Tone::Primary, true, {}});
    } else if (line.starts_with("- ") || line.starts_with("* ")) {
      row.kind = NotesRow::Kind::Point;
      const auto point = NotesLayout::point(std::string_view(line).substr(2), in.paragraphs);
      row.chips = point.times;
      if (auto it = ticks.find(row.line); it != ticks.end()) {
        row.tick = it->second;
        // Asked anew on each call, which is how a rebuilt view picks up a mark that was just
        // changed. Without the callback every line counts as open.
        row.done = in.isDone && in.isDone(it->second.key);
        row.markHelp = row.done          ? i18n("Done. Click to open it again.")
                       : it->second.mine ? i18n("Mark as done, here and in Notes")
                                         : i18n("Mark as done");
        row.markAccessibility =
            row.done ? i18nc("Accessibility label: an action item that is done", "Done") : i18n("Mark as Done");
      }
      if (point.action) {
        // The times of a point are already in its chips, so no paragraphs are passed here. An
        // action reads like "Send the draft  Design team · Friday", and a missing owner or date is
        // simply left out.
        row.spans = spans(point.action->what, in.userNotes, {});
        const auto& who = point.action->who;
        if (who && !Commitments::isNotStated(*who))
          row.spans.push_back({"  " + *who, NotesSpan::Tone::Secondary, row.tick && row.tick->mine, {}});
        if (point.action->when)
          row.spans.push_back({" · " + *point.action->when, NotesSpan::Tone::Secondary, false, {}});
      } else {
        row.spans = spans(point.text, in.userNotes, {});
      }
    } else {
      row.kind = NotesRow::Kind::Paragraph;
      // Paragraphs have no chips, so their times become links within the text.
      row.spans = spans(line, in.userNotes, in.paragraphs);
    }
    m.rows.push_back(std::move(row));
  }
  if (!in.summary.flagged.empty())
    // TRANSLATORS: %1 lists the names the notes give that the transcript never said.
    m.flaggedLine = i18n("Not found in the transcript, check before you use them: %1", join(in.summary.flagged, ", "));
  m.tasksLine = in.tasksLine;
  if (!in.actionsInHeader) {
    m.showsRemindMine = in.canRemindMine;
    m.showsShare = true;
  }
  return m;
}

std::optional<AutoNotesLineModel> AutoNotesLineModel::make(std::optional<meeting::AutoNotes::Wait> wait,
                                                           std::optional<ai::LocalNotesFailure> failure,
                                                           bool canWriteNow) {
  using F = ai::LocalNotesFailure;
  // A wait wins over a failure: when both are given, only the wait is shown. With neither there is
  // no card at all.
  if (wait) {
    AutoNotesLineModel m{"clock", meeting::AutoNotes::text(*wait), {}};
    // Write Now needs both: a wait that it can lift, and a computer state in which writing is
    // possible. Don't Write is offered for every wait.
    if (meeting::AutoNotes::liftedByWriteNow(*wait) && canWriteNow) m.buttons.push_back(Button::WriteNow);
    m.buttons.push_back(Button::DontWrite);
    return m;
  }
  if (failure) {
    AutoNotesLineModel m{std::nullopt, ai::message(*failure), {}};
    // These three failures show their message without a button; the others can be tried again.
    if (*failure != F::NoServer && *failure != F::TooLong && *failure != F::Language)
      m.buttons.push_back(Button::TryAgain);
    return m;
  }
  return std::nullopt;
}

std::string AutoNotesLineModel::title(Button b) {
  switch (b) {
    case Button::WriteNow: return i18n("Write Now");
    case Button::DontWrite: return i18n("Don't Write");
    case Button::TryAgain: return i18n("Try Again");
  }
  return {};
}

std::string AutoNotesLineModel::help(Button b) {
  switch (b) {
    case Button::WriteNow: return i18n("Write the notes now, without waiting");
    case Button::DontWrite: return i18n("Leave this meeting without notes");
    // The title says enough, and an empty tooltip is not shown.
    case Button::TryAgain: return {};
  }
  return {};
}

}  // namespace dorvu::ui
