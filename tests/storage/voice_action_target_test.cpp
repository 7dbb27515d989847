/*
 * Checks that voice action targets survive being stored as JSON and that they describe themselves
 * correctly. The first test reads a list with broken entries and then sends a list of targets
 * through writing and reading. The second takes a table of targets through their texts, then asks
 * for the group and the permission of whole lists. Everything works on values in memory, so the
 * tests share no state and can run in either order.
 */
#include <gtest/gtest.h>

#include "storage/voice_action_store.h"

namespace dorvu {
namespace {

using Kind = VoiceActionTarget::Kind;
using T = VoiceActionTarget;

TEST(VoiceActionTargetTest, StoredListsKeepWhatTheyCanRead) {
  // Nine entries, three of them readable. Dropped are the unknown type, the folder without a path,
  // the play command without a uri, the unknown command, the application whose bundleID is a
  // number, and the bare string.
  const auto list = nlohmann::json::parse(R"([
    {"type": "url", "url": "https://example.org/a"},
    {"type": "hologram"},
    {"type": "folder"},
    {"type": "spotify", "command": "play"},
    {"type": "spotify", "command": "shuffle"},
    {"type": "spotify", "command": "play", "uri": "spotify:playlist:1", "kind": "playlist"},
    {"type": "application", "bundleID": 7, "name": "x"},
    "not an object",
    {"type": "dorvuNote"}
  ])");
  const auto targets = T::listFromJSON(list);
  // Stops the test here on a wrong count, since the next lines index the list.
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0], T::link("https://example.org/a"));
  EXPECT_EQ(targets[1], T::ofSpotify({SpotifyCommand::Verb::Play, "spotify:playlist:1", "playlist"}));
  EXPECT_EQ(targets[2], T::of(Kind::DorvuNote));
  // Read on its own, an unknown type gives an empty result and does not throw.
  EXPECT_FALSE(T::fromJSON(nlohmann::json::parse(R"({"type": "hologram"})")));

  // Every kind goes out and comes back the same.
  const std::vector<T> all = {T::application("org.gnome.Calendar", "Calendar"),
                              T::folder("/home/u/Docs"),
                              T::link("https://x.org"),
                              T::shortcut("Morgon"),
                              T::appendNote("/tmp/n.md"),
                              T::of(Kind::WebSearch),
                              T::of(Kind::AskClaude),
                              T::of(Kind::AskChatGPT),
                              T::of(Kind::DorvuNote),
                              T::of(Kind::Reminder),
                              T::ofSpotify({SpotifyCommand::Verb::NowPlaying}),
                              T::quitApp("firefox", "Firefox"),
                              T::of(Kind::QuitNamedApps)};
  // Vector equality also checks the order, so a kind that failed to read back would show as a
  // shorter list.
  EXPECT_EQ(T::listFromJSON(T::listToJSON(all)), all);
  EXPECT_EQ(T::quitApp("firefox", "Firefox").toJSON(),
            nlohmann::json::parse(R"({"type":"quitApp","bundleID":"firefox","name":"Firefox"})"));
  // The whole object is compared: a kind without data writes its type and no empty fields.
  EXPECT_EQ(T::of(Kind::DorvuNote).toJSON(), nlohmann::json::parse(R"({"type":"dorvuNote"})"));
}

TEST(VoiceActionTargetTest, TextsGroupsAndPermissions) {
  struct Case {
    T target;
    std::string summary, effect, withoutText;
  };
  // The last column is the effect when no text was spoken along. A link is shown by its host,
  // without port, path or query, and falls back to the raw string when no host can be read. A
  // folder's trailing slash must not leave an empty name.
  const Case cases[] = {
      {T::link("https://www.example.org:8080/path?q"), "www.example.org", "Opens www.example.org",
       "Opens www.example.org"},
      {T::link("not a link"), "not a link", "Opens not a link", "Opens not a link"},
      {T::folder("/home/u/Projects/"), "Projects", "Opens Projects", "Opens Projects"},
      {T::appendNote("/home/u/inbox.md"), "inbox.md", "Writes to inbox.md", "Opens inbox.md"},
      {T::of(Kind::Reminder), "Reminders", "Adds a reminder", "Opens Reminders"},
      {T::of(Kind::WebSearch), "Web search", "Searches the web", "Opens the search page"},
      {T::ofSpotify({SpotifyCommand::Verb::Play, "u", "album"}), "Spotify album", "Plays a Spotify album",
       "Plays a Spotify album"},
      {T::ofSpotify({SpotifyCommand::Verb::Next}), "Spotify", "Skips to the next track", "Skips to the next track"},
      {T::quitApp("firefox", "Firefox"), "Firefox", "Quits Firefox", "Quits Firefox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(c.target.summary(), c.summary);
    EXPECT_EQ(c.target.effect(), c.effect);
    EXPECT_EQ(c.target.effect(false), c.withoutText);
    EXPECT_FALSE(c.target.symbolName().empty());
  }
  // Both targets here need a permission but a single one is returned, the reminder's, matching the
  // group.
  EXPECT_EQ(voiceActionGroupOf({T::of(Kind::Reminder), T::ofSpotify({})}), VoiceActionGroup::Capture);
  EXPECT_EQ(neededPermission({T::of(Kind::Reminder), T::ofSpotify({})}), PermissionKind::Reminders);
  // A web search needs no permission itself, so the one for Spotify comes through.
  EXPECT_EQ(neededPermission({T::of(Kind::WebSearch), T::ofSpotify({})}), PermissionKind::Spotify);
  // An empty list still has a group, but no permission.
  EXPECT_EQ(voiceActionGroupOf({}), VoiceActionGroup::Opening);
  EXPECT_EQ(neededPermission({}), std::nullopt);
  EXPECT_EQ(voiceActionGroupOf({T::of(Kind::QuitNamedApps)}), VoiceActionGroup::Apps);
  EXPECT_EQ(voiceActionGroupTitle(VoiceActionGroup::AskAnything), "SEARCH & ASK");
}

}  // namespace
}  // namespace dorvu
