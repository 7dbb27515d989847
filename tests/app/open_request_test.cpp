/*
 * Checks how items handed to the program at its start, or while it runs, become work.
 * parseOpenRequest sorts each item into transcripts, files or ignored, absoluteItems resolves a
 * start's relative paths before they are passed on, and the delegate's openURLs and handleReopen
 * act on the outcome. The first two are tested through tables of cases that compare returned
 * lists. The delegate is tested through the shell fixture, whose trace collects "ui." and "log "
 * lines in order, so those checks depend on what has been written to the trace before them.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/open_request.h"
#include "support/temp_dir.h"
#include "shell_fixture.h"

using namespace dorvu;
using namespace dorvu::app;

TEST(OpenRequestTest, LinksAndFilesAreSortedOutInOrder) {
  dorvu::test::TempDir dir;
  const std::string work = (dir / "work").string();
  // Creates work as well, so it has to run before the loop below: an ofstream does not make
  // missing folders. The folder carries an audio file's name so that a case can show that a
  // directory is still listed under files.
  std::filesystem::create_directories(dir / "work" / "folder.wav");
  for (const char* name : {"talk.wav", "My Talk.m4a", "a.wav", "b.mp4", "notes:1.wav"})
    std::ofstream(dir / "work" / name) << "x";
  // Written in capitals because the parsed id is compared as text: the link with the lower-case
  // UUID is expected to come back in this form.
  const std::string id = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  const std::string id2 = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
  struct Case {
    const char* what;
    std::vector<std::string> items;
    std::vector<std::string> transcripts;
    std::vector<std::string> files;
    // Only the number is compared in this table, so a case with a wrong item in ignored but the
    // right count would still pass.
    size_t ignored;
  };
  // The names with a colon come in a pair: notes:1.wav was created above and is a file, while
  // notes:2.wav was not and counts as ignored, like mailto:someone. The last case lists id2 before
  // id, so sorted ids would fail it.
  const std::vector<Case> cases = {
      {"a transcript link", {"dorvu://transcript/" + id}, {id}, {}, 0},
      {"scheme and host in capitals", {"DORVU://Transcript/" + id}, {id}, {}, 0},
      {"a lower-case UUID", {"dorvu://transcript/3f2504e0-4f89-41d3-9a0c-0305e82c3301"}, {id}, {}, 0},
      {"last component not a UUID", {"dorvu://transcript/not-an-id"}, {}, {}, 1},
      {"another host", {"dorvu://settings/" + id}, {}, {}, 1},
      {"another scheme", {"https://example.com/a.wav", "mailto://x"}, {}, {}, 2},
      {"a script that is no file", {"javascript:alert(1)", "javascript:alert(document.cookie)//x.wav"}, {}, {}, 2},
      {"a file URL with an escape", {"file://" + work + "/My%20Talk.m4a"}, {}, {work + "/My Talk.m4a"}, 0},
      // A path with no file behind it goes on to the import, which says so.
      {"a file URL of no file", {"file:///no/such/file.wav"}, {}, {"/no/such/file.wav"}, 0},
      {"a file on another machine", {"file://server" + work + "/a.wav"}, {}, {}, 1},
      {"a bad escape", {"file:///a%2"}, {}, {}, 1},
      {"an escaped NUL", {"file:///a%00b.wav"}, {}, {}, 1},
      {"a plain relative path", {"talk.wav"}, {}, {work + "/talk.wav"}, 0},
      {"a name with a colon that is a file", {"notes:1.wav"}, {}, {work + "/notes:1.wav"}, 0},
      {"a path of no file, and a folder",
       {"missing.wav", work + "/folder.wav"},
       {},
       {work + "/missing.wav", work + "/folder.wav"},
       0},
      {"a name with a colon that is no file", {"mailto:someone", "notes:2.wav"}, {}, {}, 2},
      {"a mix keeps the order of each kind",
       {work + "/a.wav", "dorvu://transcript/" + id2, "dorvu://transcript/" + id, "file://" + work + "/b.mp4"},
       {id2, id},
       {work + "/a.wav", work + "/b.mp4"},
       0},
  };
  for (const auto& c : cases) {
    // The expectations below do not stop the loop, so the trace is what tells which case failed.
    SCOPED_TRACE(c.what);
    OpenRequest r = parseOpenRequest(c.items, work);
    std::vector<std::string> ids, files;
    for (const auto& u : r.transcripts) ids.push_back(u.str());
    for (const auto& p : r.files) files.push_back(p.string());
    EXPECT_EQ(ids, c.transcripts);
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(r.ignored.size(), c.ignored);
  }
  // Without a working folder (deleted under the shell) a relative path names nothing.
  for (const auto& items : std::vector<std::vector<std::string>>{{"talk.wav"}, {"./talk.wav"}, {"../work/talk.wav"}}) {
    SCOPED_TRACE(items.front());
    OpenRequest r = parseOpenRequest(items, std::nullopt);
    EXPECT_TRUE(r.files.empty());
    // The ignored items are expected back exactly as given: "./talk.wav" keeps its leading dot.
    EXPECT_EQ(r.ignored, items);
  }
  // The missing folder matters to relative paths alone: an absolute path, a file URL and a
  // transcript link give the same result as with one.
  OpenRequest absolute =
      parseOpenRequest({work + "/talk.wav", "file://" + work + "/a.wav", "dorvu://transcript/" + id}, std::nullopt);
  EXPECT_EQ(absolute.files, (std::vector<std::filesystem::path>{work + "/talk.wav", work + "/a.wav"}));
  EXPECT_EQ(absolute.transcripts.size(), 1u);
}

TEST(OpenRequestTest, AStartHandsOnItsItemsWithItsOwnFolderOrOnlyTheAbsoluteOnes) {
  const std::string link = "dorvu://transcript/3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  struct Case {
    const char* what;
    std::optional<std::filesystem::path> folder;
    std::vector<std::string> items;
    // Filled as {items, unresolved}: first what is passed on, then the relative paths that had no
    // folder to be resolved against.
    HandedItems handed;
  };
  // With the folder /home/u/Music, sub/b.mp4 becomes /home/u/Music/sub/b.mp4, while /m/a.wav and
  // the link pass unchanged and the order stays. The test creates none of these files, so the
  // joining must not depend on their being there.
  const std::vector<Case> cases = {
      // A later start's relative paths are its own folder's, not the running copy's.
      {"relative paths against the start's folder",
       "/home/u/Music",
       {"talk.wav", "/m/a.wav", link, "sub/b.mp4"},
       {{"/home/u/Music/talk.wav", "/m/a.wav", link, "/home/u/Music/sub/b.mp4"}, {}}},
      {"no folder: links and absolute paths only, the rest named",
       std::nullopt,
       {"talk.wav", "/m/a.wav", link, "file:///m/c.wav", "sub/b.mp4"},
       {{"/m/a.wav", link, "file:///m/c.wav"}, {"talk.wav", "sub/b.mp4"}}},
      {"no folder and nothing relative", std::nullopt, {link, "/m/a.wav"}, {{link, "/m/a.wav"}, {}}},
      // A link of another scheme is no path of the start's folder.
      {"a link without slashes", "/home/u/Music", {"javascript:alert(1)"}, {{"javascript:alert(1)"}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HandedItems handed = absoluteItems(c.items, c.folder);
    EXPECT_EQ(handed.items, c.handed.items);
    EXPECT_EQ(handed.unresolved, c.handed.unresolved);
  }
}

// Links of another scheme, and dorvu links without a transcript id, are ignored: no alert, only
// the log's count; a path with no file behind it goes on to the import, which tells of it.
TEST(OpenRequestTest, DelegateShowsTheFirstTranscriptImportsTheFilesAndIgnoresTheRest) {
  dorvu::test::TempDir dir;
  std::ofstream(dir / "a.wav") << "x";
  const std::string file = (dir / "a.wav").string();
  dorvu::test::ShellFixture f;
  auto& d = f.make();
  std::vector<std::filesystem::path> imported;
  // Takes the import's place and keeps only the latest list, since it assigns and does not append.
  // That is why imported is cleared before the call that must import nothing.
  d.importFiles = [&](const std::vector<std::filesystem::path>& files) { imported = files; };
  d.applicationDidFinishLaunching();
  f.settle();
  // Cleared once the launch has settled, so that the ui lines counted from here on come from
  // openURLs.
  f.trace.lines.clear();
  const std::string id = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  d.openURLs({"dorvu://transcript/" + id, "dorvu://transcript/7C9E6679-7425-40DE-944B-E07FC1F90AE7", file});
  auto uiLines = [&] {
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start of the line, so a log line that merely
    // contains "ui." is not counted.
    for (const auto& l : f.trace.snapshot())
      if (l.rfind("ui.", 0) == 0) out.push_back(l);
    return out;
  };
  // Comparing the whole list also shows that the second link opened nothing.
  EXPECT_EQ(uiLines(), std::vector<std::string>{"ui.transcript " + id});
  EXPECT_EQ(imported, std::vector<std::filesystem::path>{file});
  imported.clear();
  d.openURLs({"https://example.com", "javascript:alert(1)", "dorvu://transcript/not-an-id", "dorvu://settings"});
  EXPECT_TRUE(imported.empty()) << "nothing that is no file is queued";
  // The trace still holds the line of the first call, so a size of 1 means that this call added
  // none.
  EXPECT_EQ(uiLines().size(), 1u) << testing::PrintToString(uiLines());
  EXPECT_NE(f.trace.find("log AppDelegate: opening 0 transcript link(s) and 0 file(s); ignored 4 item(s) that are "
                         "neither a Dorvu link nor a file"),
            -1)
      << testing::PrintToString(f.trace.snapshot());
  const std::string gone = (dir / "gone.wav").string();
  d.openURLs({gone});
  EXPECT_EQ(imported, std::vector<std::filesystem::path>{gone});
  EXPECT_EQ(uiLines().size(), 1u) << testing::PrintToString(uiLines());
}

// A second start that hands over nothing: what comes forward, and the line that says so.
TEST(OpenRequestTest, ASecondStartWithNothingToOpenBringsTheMainWindowForwardAtHome) {
  struct Case {
    const char* what;
    bool display, pill, modal;
    std::vector<std::string> shown;
    const char* logLine;
    // Last and with a default, so that only the row about the guide has to name it.
    bool guide = false;
  };
  // The order in shown counts: the pill comes first if there is one, then a single window, which
  // is the dialog, the guide or the main window at Home.
  const std::vector<Case> cases = {
      {"no window open, no pill",
       true,
       false,
       false,
       {"ui.window home"},
       "log Second start: bringing the main window forward at Home"},
      {"with the pill",
       true,
       true,
       false,
       {"ui.showPill", "ui.window home"},
       "log Second start: bringing the main window forward at Home"},
      {"a dialog open",
       true,
       true,
       true,
       {"ui.showPill", "ui.modalForward"},
       "log Second start: bringing the open dialog forward"},
      {"without a display", false, false, false, {}, "log Second start: no window to bring forward without a display"},
      {"the welcome guide open",
       true,
       true,
       false,
       {"ui.showPill", "ui.guideForward"},
       "log Second start: bringing the welcome guide forward",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dorvu::test::ShellFixture f;
    // Only the port is taken away; f.ui itself remains, so the lines below may still set its
    // fields.
    if (!c.display) f.ports.ui = nullptr;
    f.ui.pill = c.pill;
    f.ui.modal = c.modal;
    f.ui.guideOpen = c.guide;
    auto& d = f.make();
    d.handleReopen();
    std::vector<std::string> shown;
    for (const auto& l : f.trace.snapshot())
      if (l.rfind("ui.", 0) == 0) shown.push_back(l);
    // The trace is not cleared after make(), so this also requires that making the delegate shows
    // nothing.
    EXPECT_EQ(shown, c.shown);
    EXPECT_NE(f.trace.find(c.logLine), -1) << testing::PrintToString(f.trace.snapshot());
  }
}
