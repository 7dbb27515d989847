#include <gtest/gtest.h>

#include "app/open_request.h"
#include "shell_fixture.h"

using namespace dorvu;
using namespace dorvu::app;

TEST(OpenRequestTest, LinksAndFilesAreSortedOutInOrder) {
  const std::string id = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  const std::string id2 = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
  struct Case {
    const char* what;
    std::vector<std::string> items;
    std::vector<std::string> transcripts;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"a transcript link", {"dorvu://transcript/" + id}, {id}, {}},
      {"scheme and host in capitals", {"DORVU://Transcript/" + id}, {id}, {}},
      {"a lower-case UUID", {"dorvu://transcript/3f2504e0-4f89-41d3-9a0c-0305e82c3301"}, {id}, {}},
      {"last component not a UUID", {"dorvu://transcript/not-an-id"}, {}, {}},
      {"another host", {"dorvu://settings/" + id}, {}, {}},
      {"another scheme", {"https://example.com/a.wav", "mailto://x"}, {}, {}},
      {"a file URL with an escape", {"file:///home/u/My%20Talk.m4a"}, {}, {"/home/u/My Talk.m4a"}},
      {"a file on another machine", {"file://server/share/a.wav"}, {}, {}},
      {"a bad escape", {"file:///a%2"}, {}, {}},
      {"an escaped NUL", {"file:///a%00b.wav"}, {}, {}},
      {"a plain relative path", {"talk.wav"}, {}, {"/work/talk.wav"}},
      {"a mix keeps the order of each kind",
       {"/m/a.wav", "dorvu://transcript/" + id2, "dorvu://transcript/" + id, "file:///m/b.mp4"},
       {id2, id},
       {"/m/a.wav", "/m/b.mp4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenRequest r = parseOpenRequest(c.items, "/work");
    std::vector<std::string> ids, files;
    for (const auto& u : r.transcripts) ids.push_back(u.str());
    for (const auto& p : r.files) files.push_back(p.string());
    EXPECT_EQ(ids, c.transcripts);
    EXPECT_EQ(files, c.files);
  }
}

TEST(OpenRequestTest, DelegateShowsTheFirstTranscriptAndImportsTheFiles) {
  dorvu::test::ShellFixture f;
  auto& d = f.make();
  std::vector<std::filesystem::path> imported;
  d.importFiles = [&](const std::vector<std::filesystem::path>& files) { imported = files; };
  const std::string id = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  d.openURLs({"dorvu://transcript/" + id, "dorvu://transcript/7C9E6679-7425-40DE-944B-E07FC1F90AE7", "/m/a.wav"});
  auto uiLines = [&] {
    std::vector<std::string> out;
    for (const auto& l : f.trace.snapshot())
      if (l.rfind("ui.", 0) == 0) out.push_back(l);
    return out;
  };
  EXPECT_EQ(uiLines(), std::vector<std::string>{"ui.transcript " + id});
  EXPECT_EQ(imported, std::vector<std::filesystem::path>{"/m/a.wav"});
  d.openURLs({"https://example.com"});
  EXPECT_EQ(uiLines().size(), 1u) << "another scheme changes nothing";
}
