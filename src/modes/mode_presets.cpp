/*
 * Looks up the keys, accents and texts of the presets in one static table and picks the apps to
 * offer for a new mode. description hands out a text by language, and matching finds the preset
 * again from that exact text. suggestedApps reads apps when it is given a preset, and otherwise
 * looks for the words of appKeywords in the description. Titles, symbols and app lists sit in
 * switches beside the table, and all has a list of its own, so a new preset has to be added in
 * each place.
 */
#include "modes/mode_presets.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/interface_text.h"
#include "platform/unicode_text.h"

namespace dorvu::ModePresets {
namespace {

// raw goes out through rawValue and comes back through fromRaw, so changing it stops earlier keys
// from being recognised. It is independent of the title: "slack_replies" belongs to the chip
// called "Chat replies".
struct Texts {
  ModePreset preset;
  const char* raw;
  ModeAccent accent;
  const char* sv;
  const char* nb;
  const char* en;
};

// The texts are used word for word: a stored description is recognised by exact equality.
const std::array<Texts, 6>& table() {
  // The array size is fixed, so it must match the number of rows: with fewer rows, the remaining
  // ones would hold null text pointers, which the comparisons in fromRaw and matching cannot take.
  static const std::array<Texts, 6> t = {{
      {ModePreset::ChatReplies, "slack_replies", ModeAccent::Slate,
       "Korta svar till kollegor i chatten, som Teams eller Slack. Du-tilltal, inga hälsningsfraser, behåll emojis jag säger.",
       "Korte svar til kolleger i chatten, som Teams eller Slack. Du-form, ingen hilsener, behold emojiene jeg sier.",
       "Short replies to colleagues in chat, like Teams or Slack. Casual, no greetings, keep the emojis I say."},
      {ModePreset::CustomerEmail, "customer_email", ModeAccent::Amber,
       "Formella mejl till kunder. Ni-tilltal om inte mottagaren är någon jag känner, då du. Tydlig fråga eller begäran först. Avsluta med Med vänliga hälsningar.",
       "Formelle e-poster til kunder. Dere-form, men du når jeg hilser på mottakeren med fornavn. Tydelig spørsmål eller forespørsel først. Avslutt med Med vennlig hilsen.",
       "Formal emails to customers. Clear question or request first, no slang. Close with Kind regards."},
      {ModePreset::JiraBug, "jira_bug", ModeAccent::Purple,
       "Jira-ärenden från buggar jag beskriver. Rubrik, bakgrund, förväntat och faktiskt beteende, och steg för att återskapa som numrerad lista.",
       "Jira-saker fra feil jeg beskriver. Tittel, bakgrunn, forventet og faktisk oppførsel, og steg for å gjenskape som nummerert liste.",
       "Jira tickets from bugs I describe. Title, background, expected and actual behaviour, and steps to reproduce as a numbered list."},
      {ModePreset::MeetingNotes, "meeting_notes", ModeAccent::Teal,
       "Mötesanteckningar. Beslut, åtgärder med vem som gör vad, och öppna frågor, som punktlistor under rubriker.",
       "Møtereferat. Beslutninger, oppgaver med hvem som gjør hva, og åpne spørsmål, som punktlister under overskrifter.",
       "Meeting notes. Decisions, action items with who does what, and open questions, as bullet lists under headings."},
      {ModePreset::LinkedInPost, "linkedin_post", ModeAccent::Blue,
       "LinkedIn-inlägg i min ton. Personligt och rakt, inga superlativ eller säljiga fraser, korta stycken, inga hashtags om jag inte säger dem.",
       "LinkedIn-innlegg i min tone. Personlig og rett frem, ingen superlativer eller selgende fraser, korte avsnitt, ingen hashtags med mindre jeg sier dem.",
       "LinkedIn posts in my voice. Personal and direct, no superlatives or salesy phrases, short paragraphs, no hashtags unless I say them."},
      {ModePreset::CommitMessage, "commit_message", ModeAccent::Grey,
       "Commit-meddelanden på svenska. Imperativ, första raden under 72 tecken, sedan en tom rad och brödtext om varför.",
       "Commit-meldinger på norsk. Imperativ, første linje under 72 tegn, så en tom linje og brødtekst om hvorfor.",
       "Commit messages. Imperative mood, first line under 72 characters, then a blank line and a body about why."},
  }};
  return t;
}

// Needs a row for each preset, because the search result is dereferenced without a test for the
// end of the table.
const Texts& row(ModePreset p) {
  return *std::find_if(table().begin(), table().end(), [&](const Texts& t) { return t.preset == p; });
}

// Tests single bytes, which suits UTF-8: the bytes of a multi-byte character are all 0x80 or
// higher, so trimming cannot cut into an "å".
bool isTrimmable(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

const std::vector<ModePreset>& all() {
  static const std::vector<ModePreset> v = {ModePreset::ChatReplies,  ModePreset::CustomerEmail,
                                            ModePreset::JiraBug,      ModePreset::MeetingNotes,
                                            ModePreset::LinkedInPost, ModePreset::CommitMessage};
  return v;
}

std::string rawValue(ModePreset p) { return row(p).raw; }

std::optional<ModePreset> fromRaw(std::string_view raw) {
  for (const auto& t : table())
    if (raw == t.raw) return t.preset;
  return std::nullopt;
}

ModeAccent accent(ModePreset p) { return row(p).accent; }

// Only the part before the first hyphen counts, in lower case, and leading hyphens are skipped:
// "sv-SE" gives "sv" and "nn-NO" gives "nb". An empty or other code falls back to "en".
std::string presetLanguage(std::string_view code) {
  std::string first;
  for (char c : code) {
    if (c == '-') {
      if (first.empty()) continue;
      break;
    }
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    first += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (first == "sv") return "sv";
  if (first == "nb" || first == "no" || first == "nn") return "nb";
  return "en";
}

std::string description(ModePreset p, std::string_view languageCode) {
  const std::string lang = presetLanguage(languageCode);
  const Texts& t = row(p);
  return lang == "sv" ? t.sv : lang == "nb" ? t.nb : t.en;
}

// Only the local view shrinks while trimming; the caller's text is untouched. A Swedish preset
// text is still recognised after the language changes to English, but one edited letter or an
// extra space inside it gives nothing, and so does blank text.
std::optional<ModePreset> matching(std::string_view d) {
  while (!d.empty() && isTrimmable(static_cast<unsigned char>(d.front()))) d.remove_prefix(1);
  while (!d.empty() && isTrimmable(static_cast<unsigned char>(d.back()))) d.remove_suffix(1);
  for (const auto& t : table())
    if (d == t.sv || d == t.nb || d == t.en) return t.preset;
  return std::nullopt;
}

std::string title(ModePreset p) {
  switch (p) {
    case ModePreset::ChatReplies: return i18nc("Custom modes: preset chip title", "Chat replies");
    case ModePreset::CustomerEmail: return i18nc("Custom modes: preset chip title", "Customer email");
    case ModePreset::JiraBug: return i18nc("Custom modes: preset chip title", "Jira bug");
    case ModePreset::MeetingNotes: return i18nc("Custom modes: preset chip title", "Meeting notes");
    case ModePreset::LinkedInPost: return i18nc("Custom modes: preset chip title", "LinkedIn post");
    case ModePreset::CommitMessage: return i18nc("Custom modes: preset chip title", "Commit message");
  }
  return {};
}

std::optional<std::string> hint(ModePreset p) {
  if (p == ModePreset::ChatReplies) return i18nc("Custom modes: hint under the Chat replies chip", "e.g. Teams, Slack");
  return std::nullopt;
}

std::string symbol(ModePreset p) {
  switch (p) {
    case ModePreset::ChatReplies: return "bubble.left";
    case ModePreset::CustomerEmail: return "envelope";
    case ModePreset::JiraBug: return "ladybug";
    case ModePreset::MeetingNotes: return "note.text";
    case ModePreset::LinkedInPost: return "megaphone";
    case ModePreset::CommitMessage: return "chevron.left.forwardslash.chevron.right";
  }
  return "text.bubble";
}

// The order matters: for presets other than Chat replies, suggestedApps takes the first free app,
// so Outlook is preferred to Mail. The lists are static because references to them are returned,
// including the empty one.
const std::vector<std::string>& apps(ModePreset p) {
  static const std::vector<std::string> chat = {"com.tinyspeck.slackmacgap", "com.microsoft.teams2",
                                                "com.microsoft.teams", "com.hnc.Discord"};
  static const std::vector<std::string> mail = {"com.microsoft.Outlook", "com.apple.mail"};
  static const std::vector<std::string> jira = {"com.atlassian.jira.mac", "com.atlassian.jira"};
  static const std::vector<std::string> notes = {"com.apple.Notes"};
  static const std::vector<std::string> none;
  switch (p) {
    case ModePreset::ChatReplies: return chat;
    case ModePreset::CustomerEmail: return mail;
    case ModePreset::JiraBug: return jira;
    case ModePreset::MeetingNotes: return notes;
    case ModePreset::LinkedInPost:
    case ModePreset::CommitMessage: return none;
  }
  return none;
}

// Each keyword must be one lower-case word of letters and digits, since suggestedApps compares it
// with whole words of the lower-cased description. A keyword with a space or a capital would not
// match. Two words may lead to the same app, as "notes" and "anteckningar" do.
const std::vector<std::pair<std::string, std::vector<std::string>>>& appKeywords() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"slack", {"com.tinyspeck.slackmacgap"}},
      {"teams", {"com.microsoft.teams2", "com.microsoft.teams"}},
      {"outlook", {"com.microsoft.Outlook"}},
      {"jira", {"com.atlassian.jira.mac", "com.atlassian.jira"}},
      {"mail", {"com.apple.mail"}},
      {"notes", {"com.apple.Notes"}},
      {"anteckningar", {"com.apple.Notes"}},
      {"discord", {"com.hnc.Discord"}},
      {"signal", {"org.whispersystems.signal-desktop"}},
      {"telegram", {"ru.keepcoder.Telegram"}},
      {"whatsapp", {"net.whatsapp.WhatsApp"}},
      {"imessage", {"com.apple.MobileSMS"}},
      {"messages", {"com.apple.MobileSMS"}},
      {"notion", {"notion.id"}},
      {"obsidian", {"md.obsidian"}},
      {"xcode", {"com.apple.dt.Xcode"}},
      {"cursor", {"com.todesktop.230313mzl4w4u92"}},
      {"word", {"com.microsoft.Word"}},
      {"pages", {"com.apple.iWork.Pages"}},
  };
  return table;
}

// A preset settles the answer even when none of its apps is free; the description is then not
// searched. If Slack is taken and the rest are free, Chat replies offers both Teams entries and
// Discord, while Customer email with Outlook taken offers only Mail.
std::vector<std::string> suggestedApps(std::optional<ModePreset> preset, std::string_view description,
                                       const std::function<bool(const std::string&)>& isTaken,
                                       const std::function<bool(const std::string&)>& isInstalled) {
  // Either callback may be empty: without isInstalled an app counts as installed, and without
  // isTaken as not taken.
  auto free = [&](const std::string& app) { return (!isInstalled || isInstalled(app)) && !(isTaken && isTaken(app)); };
  std::vector<std::string> out;
  if (preset) {
    for (const auto& app : apps(*preset)) {
      if (!free(app)) continue;
      out.push_back(app);
      if (*preset != ModePreset::ChatReplies) break;
    }
    return out;
  }
  // Words split at every character that is neither a letter nor a digit, so "Mötes-anteckningar"
  // holds the word "anteckningar".
  std::vector<std::string> words;
  std::string word;
  const std::u32string text = unicode::toUtf32(unicode::lowercased(description));
  for (char32_t c : text) {
    if (unicode::isLetterOrDigit(c)) {
      unicode::append(word, c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
    }
  }
  // A description that ends in a letter or digit has no separator to close its last word.
  if (!word.empty()) words.push_back(std::move(word));
  // The words form the outer loop, so the description's order decides, not the table's: "Teams or
  // Slack" offers Teams first. If no Teams app is free, the search goes on to Slack. At most one
  // app is returned on this path.
  for (const auto& w : words)
    for (const auto& [keyword, ids] : appKeywords()) {
      if (keyword != w) continue;
      for (const auto& app : ids)
        if (free(app)) return {app};
    }
  return out;
}

}  // namespace dorvu::ModePresets
