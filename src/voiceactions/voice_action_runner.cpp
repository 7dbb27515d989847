/*
 * Carries out a voice action by walking its targets in order and collects in a Summary what ran
 * and what did not. Each target first passes problem(), which tests without acting; the kinds that
 * need services, notes or quitting are then handled inside run, and the others go on to perform
 * and open. A target that fails does not stop the ones after it. Reminders and player commands
 * count as opened when they are sent, and their failures arrive later through onAsyncFailure. The
 * text spoken after the phrase, the slot, is optional, and many kinds do something different
 * without it.
 */
#include "voiceactions/voice_action_runner.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "text/reminder_time_parser.h"
#include "voiceactions/reminder_intent.h"

namespace dorvu::VoiceActionRunner {

namespace {

using Kind = VoiceActionTarget::Kind;
namespace fs = std::filesystem;

// A trailing slash makes filename() empty, so the parent is asked instead: "/data/Docs/" and
// "/data/Docs" both give "Docs".
std::string lastComponent(const std::string& path) {
  return fs::path(path).filename().empty() ? fs::path(path).parent_path().filename().string()
                                           : fs::path(path).filename().string();
}

// Raises the first code point, not the first byte: for "été" decode moves i to 2, and those two
// bytes become "É". The root locale keeps the result independent of the user's language, as
// Turkish rules would turn "i" into a dotted capital. The result may be longer than the input,
// since "ß" becomes "SS".
std::string uppercasedFirst(const std::string& text) {
  if (text.empty()) return text;
  size_t i = 0;
  unicode::decode(text, i);
  icu::UnicodeString first = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(i)));
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  return out + text.substr(i);
}

// The query characters of RFC 3986 less `removed`; everything else percent-encoded as UTF-8.
std::string encodeQuery(const std::string& text, std::string_view removed) {
  // "%" is not in this list, so a text that already holds "%20" comes out as "%2520" and is read
  // back literally. "#" is missing too and is encoded whatever `removed` says.
  static constexpr std::string_view kAllowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/?";
  std::string out;
  // Goes byte by byte, so "é" becomes "%C3%A9". The bytes must be unsigned: a negative char would
  // print as more than two hex digits.
  for (unsigned char c : text) {
    if (kAllowed.find(char(c)) != std::string_view::npos && removed.find(char(c)) == std::string_view::npos) {
      out += char(c);
    } else {
      // Room for "%", two hex digits and the closing null.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string hostOf(const std::string& address) { return VoiceActionTarget::link(address).summary(); }

// Looks at the form alone: a letter, then letters, digits, "+", "-" or "." up to the first colon,
// and no blank anywhere. "mailto:a" passes; "example" has no colon, ":a" has an empty scheme and
// "1a:b" starts with a digit, so they fail.
bool parsesWithScheme(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return false;
  }
  // Blanks and control characters make no URL.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

// Without text these kinds merely open a page or a file, so there is no headline and pillText
// falls back to "Opened" with the subject.
std::optional<std::string> headline(const VoiceActionTarget& t, bool hasText) {
  if (!hasText) return std::nullopt;
  switch (t.kind) {
    case Kind::AppendNote: return i18nc("Voice action result shown in the pill", "Noted");
    case Kind::WebSearch: return i18nc("Voice action result shown in the pill", "Searching\u2026");
    case Kind::AskClaude: return i18nc("Voice action result shown in the pill", "Asking Claude\u2026");
    case Kind::AskChatGPT: return i18nc("Voice action result shown in the pill", "Asking ChatGPT\u2026");
    default: return std::nullopt;
  }
}

void log(const Context& c, LogLevel level, const std::string& line) {
  if (c.log) c.log(level, line);
}

// Reports nothing back. A target that cannot be opened is skipped silently here, so the user
// learns of it from the problem() check that run makes beforehand.
void open(const VoiceActionTarget& t, Context& c) {
  switch (t.kind) {
    case Kind::Application:
      if (c.workspace.hasApplication(t.bundleID)) c.workspace.openApplication(t.bundleID);
      break;
    case Kind::Folder: c.workspace.openLink("file://" + encodeQuery(t.path, "?")); break;
    case Kind::Url:
      if (parsesWithScheme(t.url)) c.workspace.openLink(t.url);
      break;
    case Kind::Shortcut:
      if (auto link = shortcutURL(t.name)) c.workspace.openLink(*link);
      break;
    default: break;
  }
}

// Handles the kinds that run does not finish itself. A returned problem means the target did not
// run; an empty result lets run count it as opened.
std::optional<Problem> perform(const VoiceActionTarget& t, const std::optional<std::string>& slot, double now,
                               Context& c) {
  switch (t.kind) {
    case Kind::Application:
    case Kind::Folder:
    case Kind::Url:
    case Kind::Shortcut: open(t, c); return std::nullopt;
    case Kind::AppendNote: {
      // With no text to append, the note file is opened for the user instead.
      if (!slot) {
        c.workspace.openLink("file://" + encodeQuery(t.path, "?"));
        return std::nullopt;
      }
      std::string error;
      if (!appendNote(*slot, t.path, now, c.calendar, error)) {
        log(c, LogLevel::Error, "Voice action note write failed: " + error);
        return Problem{Problem::Kind::NoteNotWritable, lastComponent(t.path)};
      }
      return std::nullopt;
    }
    case Kind::WebSearch:
    case Kind::AskClaude:
    case Kind::AskChatGPT: {
      const auto link = t.kind == Kind::WebSearch   ? webSearchURL(slot, c)
                        : t.kind == Kind::AskClaude ? claudeURL(slot, c)
                                                    : chatGPTURL(slot, c);
      if (!link) {
        const std::string label = t.kind == Kind::WebSearch   ? "search"
                                  : t.kind == Kind::AskClaude ? hostOf(c.claudeAddress)
                                                              : hostOf(c.chatGPTAddress);
        return Problem{Problem::Kind::MalformedURL, label};
      }
      c.workspace.openLink(*link);
      return std::nullopt;
    }
    // Reminders, player commands, the program's own notes and both kinds of quitting end in run
    // with a continue and do not get this far.
    default: return std::nullopt;
  }
}

}  // namespace

std::string Problem::message() const {
  switch (kind) {
    case Kind::ApplicationMissing:
    case Kind::FolderMissing: return i18nc("Voice action result shown in the pill", "%1 not found", subject);
    case Kind::MalformedURL: return i18nc("Voice action result shown in the pill", "%1 isn't a valid link", subject);
    case Kind::NoteNotWritable: return i18nc("Voice action result shown in the pill", "Couldn't write to %1", subject);
    case Kind::BlockedByLocalMode:
      return i18nc("Voice action result shown in the pill", "Local Mode is on \u2014 %1 not opened", subject);
    case Kind::ShortcutsAppMissing: return i18nc("Voice action result shown in the pill", "Shortcuts isn't available");
    case Kind::SpotifyMissing: return i18nc("Voice action result shown in the pill", "Spotify isn't installed");
  }
  return {};
}

// With several problems the first one is shown and the others are only counted: 2 opened and 1
// problem read "Opened 2 of 3." followed by that problem's message. The last line also serves an
// action without targets, where n is 0.
std::string Summary::pillText(const std::string& subject) const {
  const size_t k = problems.size();
  const int n = opened;
  if (k > 0 && n > 0)
    return i18nc("Voice action result shown in the pill", "Opened %1 of %2. %3", n, n + int(k),
                 problems.front().message());
  if (k == 1) return problems.front().message();
  if (k > 1) return i18nc("Voice action result shown in the pill", "Nothing opened. %1", problems.front().message());
  if (n == 1) return headline.value_or(i18nc("Voice action result shown in the pill", "Opened %1", subject));
  return i18ncp("Voice actions: what happened", "Opened %1 thing", "Opened %1 things", n);
}

// Tests a target without running it, so it can be asked at any time. run relies on it before
// acting: the Spotify case, for one, is what keeps an empty function from being called there.
std::optional<Problem> problem(const VoiceActionTarget& t, const Context& c) {
  switch (t.kind) {
    case Kind::Application:
      if (!c.workspace.hasApplication(t.bundleID)) return Problem{Problem::Kind::ApplicationMissing, t.name};
      return std::nullopt;
    case Kind::Folder: {
      std::error_code ec;
      // The error_code form does not throw; a path that cannot be examined counts as missing.
      if (!fs::exists(t.path, ec)) return Problem{Problem::Kind::FolderMissing, lastComponent(t.path)};
      return std::nullopt;
    }
    case Kind::Url:
      if (!parsesWithScheme(t.url)) return Problem{Problem::Kind::MalformedURL, t.url};
      return std::nullopt;
    case Kind::Shortcut:
      if (!c.workspace.canOpenScheme("shortcuts")) return Problem{Problem::Kind::ShortcutsAppMissing, {}};
      return std::nullopt;
    case Kind::AppendNote: {
      std::error_code ec;
      // An existing note must be writable itself; for a new one the folder that will hold it must
      // be. If "/data/notes.md" is missing, "/data" is tested. A bare file name that does not
      // exist yet has no parent, leaves the place empty and is reported.
      const fs::path place = fs::exists(t.path, ec) ? fs::path(t.path) : fs::path(t.path).parent_path();
      if (place.empty() || ::access(place.c_str(), W_OK) != 0)
        return Problem{Problem::Kind::NoteNotWritable, lastComponent(t.path)};
      return std::nullopt;
    }
    case Kind::Spotify:
      if (!c.spotify) return Problem{Problem::Kind::SpotifyMissing, {}};
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Runs the same test over all targets and keeps their order, so the first entry belongs to the
// earliest target with a problem.
std::vector<Problem> problems(const VoiceAction& action, const Context& c) {
  std::vector<Problem> out;
  for (const auto& t : action.typedTargets())
    if (auto p = problem(t, c)) out.push_back(*p);
  return out;
}

std::optional<std::string> webSearchURL(const std::optional<std::string>& text, const Context& c) {
  if (!text) return c.webSearchAddress;
  // The characters that structure a query are encoded, so the whole text stays in q: "a&b+c"
  // becomes "a%26b%2Bc". Left bare, "&" would start a new parameter and "+" would commonly be read
  // as a space.
  return c.webSearchAddress + "/search?q=" + encodeQuery(*text, "&+=#?");
}

std::optional<std::string> claudeURL(const std::optional<std::string>& text, const Context& c) {
  if (!text) return c.claudeAddress + "/new";
  return c.claudeAddress + "/new?q=" + encodeQuery(*text, "&+=#?");
}

std::optional<std::string> chatGPTURL(const std::optional<std::string>& text, const Context& c) {
  if (!text) return c.chatGPTAddress + "/";
  return c.chatGPTAddress + "/?q=" + encodeQuery(*text, "&+=#?");
}

std::optional<std::string> shortcutURL(const std::string& name) {
  const std::string encoded = encodeQuery(name, "&+");
  // An empty name makes no link, and open then does nothing.
  if (encoded.empty()) return std::nullopt;
  return "shortcuts://run-shortcut?name=" + encoded;
}

// Makes one list item of a text with several lines: "buy milk", a blank line and "eggs" become
// "Buy milk eggs" after the dash and the time. The fixed locale keeps the time format the same in
// every interface language.
std::string noteLine(const std::string& text, double at, const Calendar& calendar) {
  std::string joined;
  size_t start = 0;
  // The bound includes size() so that an empty last piece is visited too and skipped. When no
  // newline is left, end is size(), start becomes size() + 1 and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = unicode::trimSpacesTabs(text.substr(start, end - start));
    if (!line.empty()) joined += (joined.empty() ? "" : " ") + line;
    start = end + 1;
  }
  return "- " + calendar.format(at, "yyyy-MM-dd HH:mm", "en_US_POSIX") + " " + uppercasedFirst(joined) + "\n";
}

bool appendNote(const std::string& text, const std::string& path, double at, const Calendar& calendar,
                std::string& error) {
  std::string line = noteLine(text, at, calendar);
  std::error_code ec;
  if (fs::exists(path, ec)) {
    // Opening for both reading and writing neither creates nor truncates the file, so the existing
    // notes stay and one handle serves the look at the last byte and the append.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) {
      error = "cannot open " + path;
      return false;
    }
    file.seekg(0, std::ios::end);
    const auto size = file.tellg();
    // If the file does not end in a newline, one is put before the new item, which would otherwise
    // run on from the last line. An empty file has no last byte to read and needs none.
    if (size > 0) {
      file.seekg(size - std::streamoff(1));
      char last = 0;
      file.get(last);
      if (last != '\n') line.insert(0, "\n");
    }
    // Clears any error state left by reading the end; with it set, the write would be refused.
    file.clear();
    file.seekp(0, std::ios::end);
    file.write(line.data(), std::streamsize(line.size()));
    // Small writes sit in the stream's buffer. Flushing brings out an error such as a full disk
    // before the test below, not later when the file closes.
    file.flush();
    if (!file) {
      error = "cannot write to " + path;
      return false;
    }
    return true;
  }
  // A new file is written whole through the atomic helper, readable by all and writable by its
  // owner.
  auto written = writeFileAtomically(path, line, 0644);
  if (!written) {
    error = written.error().message;
    return false;
  }
  return true;
}

// Each target adds either one to `opened` or one entry to `problems`, so the two together equal
// the number of targets; pillText and the log line of the outcome count on that. New cases must
// keep to it and must not do both.
Summary run(const VoiceAction& action, const std::optional<std::string>& slot,
            const std::optional<std::string>& matchedPhrase, double now, bool localMode, Context& c,
            std::function<void(AsyncFailure)> onAsyncFailure) {
  Summary s;
  const auto targets = action.typedTargets();
  const std::string& phrase = action.phrase;
  for (const auto& t : targets) {
    if (auto p = problem(t, c)) {
      log(c, LogLevel::Warn, "Voice action '" + phrase + "': " + p->message());
      s.problems.push_back(*p);
      continue;
    }
    switch (t.kind) {
      case Kind::Reminder: {
        if (slot) {
          // The phrase actually spoken may be an alias, perhaps in another language than the main
          // phrase, so the language and the link word are worked out from it. The main phrase
          // stands in when none was passed.
          const std::string p = matchedPhrase.value_or(action.phrase);
          const std::string language = ReminderIntent::language(p, action.allPhrases(), c.dictationLanguage);
          const std::string text = ReminderIntent::restoringLinkWord(*slot, p);
          const auto result = text::ReminderTimeParser::parse(text, language, now, c.calendar);
          if (c.reminders) {
            // The answer may come after run has returned, so the handler is captured by value. It
            // reports failures alone, and the summary is not changed by them.
            c.reminders->add(result.title, result.due, result.hasTime, [onAsyncFailure](reminders::AddResult r) {
              if (auto* failure = std::get_if<reminders::ReminderFailure>(&r); failure && onAsyncFailure)
                onAsyncFailure(*failure);
            });
          }
        } else if (c.reminders) {
          c.reminders->openRemindersApp();
        }
        ++s.opened;
        continue;
      }
      case Kind::WebSearch:
      case Kind::AskClaude:
      case Kind::AskChatGPT:
        // Local Mode stops these targets just when there is text, which would travel to the
        // service in the link. Without text the plain page still opens.
        if (localMode && slot) {
          s.problems.push_back({Problem::Kind::BlockedByLocalMode, t.summary()});
          log(c, LogLevel::Info, "Voice action '" + phrase + "': " + t.summary() + " blocked by Local Mode");
          continue;
        }
        break;
      case Kind::QuitNamedApps: {
        std::vector<AppQuitter::App> apps;
        // No text and no recognised app both end in an empty list, which still counts as opened
        // and is answered with "Nothing to quit".
        if (slot) apps = AppQuitter::apps(*slot, c.workspace.runningApps()).value_or(std::vector<AppQuitter::App>{});
        std::vector<std::string> names;
        for (const auto& app : apps) {
          names.push_back(app.name);
          if (!AppQuitter::neverQuit().count(app.bundleID)) c.workspace.quit(app.bundleID);
        }
        ++s.opened;
        s.headline = apps.empty()
                         ? i18nc("Voice action result shown in the pill", "Nothing to quit")
                         : i18nc("Voice action result shown in the pill", "Quit %1", AppQuitter::appNameList(names));
        log(c, LogLevel::Info, "Voice action '" + phrase + "' quit " + std::to_string(apps.size()) + " app(s)");
        continue;
      }
      case Kind::DorvuNote:
        if (slot) {
          const std::string note = uppercasedFirst(*slot);
          c.notes.add(note, now, c.workspace.frontmostAppName());
          // Holds the text as stored, with its first letter raised, so that the confirmation shows
          // what the notes contain.
          s.createdNote = note;
          s.headline = i18nc("Voice action result shown in the pill", "Noted");
        } else {
          c.notes.show();
          s.headline = i18nc("Voice action result shown in the pill", "Opened Notes");
        }
        ++s.opened;
        continue;
      case Kind::QuitApp: {
        // Apps on the neverQuit list are not asked at all and count as 0.
        const int asked = AppQuitter::neverQuit().count(t.bundleID) ? 0 : c.workspace.quit(t.bundleID);
        s.headline = asked > 0 ? i18nc("Voice action result shown in the pill", "Quit %1", t.name)
                               : i18nc("Voice action result shown in the pill", "%1 wasn't running", t.name);
        ++s.opened;
        continue;
      }
      case Kind::Spotify:
        // Calling without a test is sound here because problem() has already turned away an empty
        // c.spotify. The target counts as opened once the command is sent, and a failure follows
        // through the handler.
        c.spotify(t.spotify, [onAsyncFailure](std::optional<SpotifyFailure> failure) {
          if (failure && onAsyncFailure) onAsyncFailure(*failure);
        });
        ++s.opened;
        continue;
      default: break;
    }
    if (auto p = perform(t, slot, now, c)) {
      log(c, LogLevel::Warn, "Voice action '" + phrase + "': " + p->message());
      s.problems.push_back(*p);
      continue;
    }
    ++s.opened;
    s.headline = headline(t, slot.has_value());
    log(c, LogLevel::Info, "Voice action '" + phrase + "' ran " + t.summary());
  }
  // A headline describes one target, and the loop overwrites it as it goes. With two targets the
  // last one would speak for both, so it is dropped and the counts tell the story.
  if (targets.size() != 1) s.headline.reset();
  return s;
}

}  // namespace dorvu::VoiceActionRunner
