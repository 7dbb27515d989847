/*
 * Lists a small repository on a fake hub through ModelHub::listRepositoryFiles and checks which
 * files come back, in what order and after which requests. Tests fill the hub with files, raw
 * entries or scripted answers, run the listing, then look at the returned files or error, the
 * requests the hub recorded and the captured log lines. Scripts have to be set before the listing
 * that consumes them. The last two tests need no hub: they feed nextPageURL and shouldListEntry
 * with tables of inputs.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hub_fixture.h"

namespace sonvexa::models {
namespace {

using test::HubAction;

class ListingTest : public test::HubTest {
 protected:
  // Lists branch main of o/n, the repository these tests fill, and hands the Result back untouched
  // so that a test can look at either the files or the error.
  Result<std::vector<RemoteFile>> list(const std::string& folder, IncludeRule include = {}) {
    // A default-constructed rule is an empty function object, so it is replaced by one that
    // accepts every file and folder before it is passed on.
    if (!include) include = [](const std::string&, bool) { return true; };
    return ModelHub::listRepositoryFiles("o/n", "main", folder, ModelHub::session(), include);
  }
  // Keeps the order of the listing, so comparing the result with a vector checks the sequence as
  // well as the content.
  std::vector<std::string> paths(const std::vector<RemoteFile>& files) {
    std::vector<std::string> out;
    for (auto& f : files) out.push_back(f.path);
    return out;
  }
};

TEST_F(ListingTest, PagesAndFolders_AreWalkedDepthFirstInOrder) {
  // With two entries to a page the root splits into a.json and b.mlmodelc, then c.txt and d.bin.
  // The folder's files must still appear before c.txt, although c.txt comes from a later page.
  hub.setPageSize(2);
  hub.addFile("o/n", "main", "a.json", "{}");
  hub.addFile("o/n", "main", "b.mlmodelc/coremldata.bin", "12345");
  hub.addFile("o/n", "main", "b.mlmodelc/weights/weight.bin", "1234567");
  hub.addFile("o/n", "main", "c.txt", "x");
  hub.addFile("o/n", "main", "d.bin", "xy");
  auto files = list("");
  ASSERT_TRUE(files) << files.error().message;
  EXPECT_EQ(paths(*files), (std::vector<std::string>{"a.json", "b.mlmodelc/coremldata.bin",
                                                     "b.mlmodelc/weights/weight.bin", "c.txt", "d.bin"}));
  // The size comes from the listing: "1234567" was stored for weight.bin, hence 7.
  EXPECT_EQ((*files)[2].size, 7);
  // Four root entries took two pages; each folder one page of its own.
  EXPECT_EQ(hub.requestsTo("/api/models/o/n/tree/main").size(), 2u);
  EXPECT_EQ(hub.requestsTo("/api/models/o/n/tree/main/b.mlmodelc").size(), 1u);
  EXPECT_EQ(hub.requestsTo("/api/models/o/n/tree/main/b.mlmodelc/weights").size(), 1u);
}

TEST_F(ListingTest, IncludeRule_DecidesFilesAndDescent) {
  hub.addFile("o/n", "main", "keep/x.bin", "1");
  hub.addFile("o/n", "main", "skip/y.bin", "1");
  hub.addFile("o/n", "main", "top.bin", "1");
  // For folders the rule answers whether to descend, for files whether to report them. Here only
  // the folder keep is entered, and every file but top.bin is accepted.
  auto files = list("", [](const std::string& p, bool dir) { return dir ? p == "keep" : p != "top.bin"; });
  ASSERT_TRUE(files);
  EXPECT_EQ(paths(*files), std::vector<std::string>{"keep/x.bin"});
  // A refused folder costs no request at all. Filtering its files after fetching the page would
  // give the same list but fail here.
  EXPECT_TRUE(hub.requestsTo("/api/models/o/n/tree/main/skip").empty());
}

// Seven malformed or unusual entries go in and three come out. A file with a usable path survives
// even if its size cannot be read; an entry without a text path, without a type or with a type
// such as symlink is dropped, and the listing as a whole still succeeds.
TEST_F(ListingTest, OddEntries_AreSkippedOrGetUnknownSize) {
  hub.addRawListingEntry("o/n", "main", "", R"({"type":"file","path":"nosize.bin"})");
  hub.addRawListingEntry("o/n", "main", "", R"({"type":"file","path":"half.bin","size":1.5})");
  hub.addRawListingEntry("o/n", "main", "", R"({"type":"file","path":"text.bin","size":"12"})");
  hub.addRawListingEntry("o/n", "main", "", R"({"type":"symlink","path":"link"})");
  hub.addRawListingEntry("o/n", "main", "", R"({"type":"file"})");
  hub.addRawListingEntry("o/n", "main", "", R"({"path":"notype.bin"})");
  hub.addRawListingEntry("o/n", "main", "", R"({"type":"file","path":7})");
  auto files = list("");
  ASSERT_TRUE(files);
  // -1 means the size is unknown. 1.5 is not cut down to 1 and the text "12" is not parsed as a
  // number, so later size checks never rely on a guess.
  EXPECT_EQ(*files, (std::vector<RemoteFile>{{"nosize.bin", -1}, {"half.bin", -1}, {"text.bin", -1}}));
}

// A folder with no entries is a success with zero files, which callers can tell apart from a
// listing that failed.
TEST_F(ListingTest, EmptyFolder_GivesAnEmptyList) {
  auto files = list("nothing-here");
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
}

TEST_F(ListingTest, RepeatingCursor_StopsWithWarningAndKeepsThePage) {
  hub.addFile("o/n", "main", "a.bin", "1");
  // The next link names the root listing itself again, so following it would fetch the same page
  // over and over. The listing has to notice the repeat, stop, and still return a.bin from the
  // page it already has.
  hub.script("/api/models/o/n/tree/main",
             {HubAction::answer(200, R"([{"type":"file","path":"a.bin","size":1}])",
                                {{"Link", "<" + hub.baseURL() + "/api/models/o/n/tree/main>; rel=\"next\""}})});
  auto files = list("");
  ASSERT_TRUE(files);
  EXPECT_EQ(paths(*files), std::vector<std::string>{"a.bin"});
  // The repeat is not an error, so this single warning is the only sign that the listing ended
  // early.
  auto warnings = logs.startingWith("Pagination cursor for repo root repeats ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].category, "HFTreeLister");
  EXPECT_NE(warnings[0].message.find("stopping after 1 page(s)."), std::string::npos);
}

// A failure on a later page discards the files of the earlier ones: the caller gets an error,
// never a partial list that looks complete. Each case also fixes which kind the failure is
// reported as, since recovery code decides by kind.
TEST_F(ListingTest, BadAnswers_FailTheWholeListing) {
  struct Case {
    std::vector<HubAction> actions;  // for the folder's second page
    HubErrorKind kind;
  };
  // Two of these are easy to confuse. "{not json" cannot be parsed and gives JsonParse, while "[1,
  // 2]" is sound JSON whose elements are not objects and gives InvalidResponse. That is stricter
  // than for objects with odd fields, which are merely skipped.
  const Case cases[] = {
      {{HubAction::answer(503, "busy")}, HubErrorKind::RateLimited},
      {{HubAction::answer(404, R"({"error":"Repository not found"})")}, HubErrorKind::InvalidResponse},
      {{HubAction::answer(200, "<!DOCTYPE html><html>rate limited</html>")}, HubErrorKind::HtmlErrorResponse},
      {{HubAction::answer(200, "{not json")}, HubErrorKind::JsonParse},
      {{HubAction::answer(200, "[1, 2]")}, HubErrorKind::InvalidResponse},
      {{HubAction::drop()}, HubErrorKind::Transport},
  };
  // One entry to a page makes the two files in dir take two pages, so there is a second page to go
  // wrong.
  hub.setPageSize(1);
  hub.addFile("o/n", "main", "dir/a.bin", "1");
  hub.addFile("o/n", "main", "dir/b.bin", "1");
  for (const Case& c : cases) {
    // The first page succeeds; the second goes wrong.
    hub.script("/api/models/o/n/tree/main/dir", {HubAction::serve()});
    for (auto a : c.actions) hub.script("/api/models/o/n/tree/main/dir", {a});
    auto files = list("dir");
    ASSERT_FALSE(files);
    EXPECT_EQ(test::hubError(files.error()).kind, c.kind) << files.error().message;
  }
  // Here the very first page is refused. The message must name the folder and the status, because
  // the kind alone does not say what was being listed.
  hub.script("/api/models/o/n/tree/main/dir", {HubAction::answer(429, "")});
  auto limited = list("dir");
  EXPECT_EQ(limited.error().message,
            "Hugging Face rate limit encountered: Rate limited while listing files in dir (HTTP 429)");
}

// A hostile listing ends with an error instead of running forever.
TEST_F(ListingTest, EndlessOrSlowListings_AreCut) {
  // Builds an empty page whose next link carries its own cursor number. As the cursors differ, the
  // check for repeating cursors does not end the listing and only the page limit can.
  auto pageTo = [&](int cursor) {
    return HubAction::answer(200, "[]",
                             {{"Link", "<" + hub.baseURL() + "/api/models/o/n/tree/main?cursor=" +
                                           std::to_string(cursor) + ">; rel=\"next\""}});
  };
  ModelHub::ListingLimits limits;
  limits.maxPages = 5;
  std::vector<HubAction> endless;
  // Twenty pages are queued against a limit of five, so exactly five requests below prove that the
  // limit ended the listing and not a lack of answers.
  for (int i = 1; i <= 20; ++i) endless.push_back(pageTo(i));
  hub.script("/api/models/o/n/tree/main", endless);
  auto all = [](const std::string&, bool) { return true; };
  auto paged = ModelHub::listRepositoryFiles("o/n", "main", "", ModelHub::session(), all, {}, limits);
  ASSERT_FALSE(paged);
  // Running past the limit is an error, unlike the repeating cursor, which keeps what was read.
  EXPECT_EQ(test::hubError(paged.error()).kind, HubErrorKind::InvalidResponse);
  EXPECT_NE(paged.error().message.find("past 5 pages"), std::string::npos) << paged.error().message;
  EXPECT_EQ(hub.requestsTo("/api/models/o/n/tree/main").size(), 5u);

  // Pages that together pass the byte limit, announced or not.
  ModelHub::ListingLimits small;
  small.maxBytes = 300;
  // One page is 202 bytes: two brackets and 200 spaces. A single page stays under the limit of
  // 300, two make 404 and pass it, so the count has to run across pages and not start afresh with
  // each one.
  const std::string page = "[" + std::string(200, ' ') + "]";
  for (auto first : {HubAction::answer(200, page), HubAction::unsized(200, page)}) {
    hub.script("/api/models/o/n/tree/main", {first});
    auto r = ModelHub::listRepositoryFiles("o/n", "main", "", ModelHub::session(), all, {}, small);
    ASSERT_TRUE(r) << r.error().message;  // one page fits
    // The first of the two pages is always sized and links onward; the second is the variant under
    // test. With an unsized second page the excess can only be noticed by counting the bytes as
    // they arrive.
    std::vector<HubAction> two{
        HubAction::answer(200, page,
                          {{"Link", "<" + hub.baseURL() + "/api/models/o/n/tree/main?cursor=1>; rel=\"next\""}}),
        first};
    hub.script("/api/models/o/n/tree/main", two);
    auto big = ModelHub::listRepositoryFiles("o/n", "main", "", ModelHub::session(), all, {}, small);
    ASSERT_FALSE(big);
    EXPECT_EQ(test::hubError(big.error()).kind, HubErrorKind::InvalidResponse);
  }

  // A page that trickles in falls to the same watchdog as file bodies.
  ModelHub::ListingLimits watched;
  // Tight limits turn a page that only trickles into a stall quickly. The kind must be Stalled,
  // which keeps a slow hub apart from the InvalidResponse of the page and byte limits.
  watched.minStallBytes = 1000;
  watched.stallWindow = 1.0;
  hub.script("/api/models/o/n/tree/main", {HubAction::trickle("[{\"type\": \"file\"}, ")});
  auto slow = ModelHub::listRepositoryFiles("o/n", "main", "", ModelHub::session(), all, {}, watched);
  ASSERT_FALSE(slow);
  EXPECT_EQ(test::hubError(slow.error()).kind, HubErrorKind::Stalled) << slow.error().message;
}

// 401 and 403 share the kind Unauthorized, and the exact status stays readable in statusCode.
// Neither may end up as the InvalidResponse that a 404 gives.
TEST_F(ListingTest, RefusedCredentials_AreAnAuthorisationFailure) {
  for (int status : {401, 403}) {
    hub.script("/api/models/o/n/tree/main/dir", {HubAction::answer(status, R"({"error":"Invalid credentials"})")});
    auto files = list("dir");
    ASSERT_FALSE(files);
    EXPECT_EQ(test::hubError(files.error()).kind, HubErrorKind::Unauthorized) << status;
    EXPECT_EQ(test::hubError(files.error()).statusCode, status);
    EXPECT_NE(files.error().message.find("refused access"), std::string::npos);
  }
}

// The token goes to the registry alone: a page link to another host, port or scheme gets none.
TEST_F(ListingTest, BearerToken_GoesOnlyToTheRegistrysOwnOrigin) {
  test::ScopedEnv token("HF_TOKEN", "secret");
  const std::string base = hub.baseURL();  // http://127.0.0.1:<port>
  // The last colon of the address is the one before the port; the first belongs to the scheme.
  const std::string port = base.substr(base.rfind(':') + 1);
  struct Case {
    std::string url;
    bool carriesToken;
  };
  // Scheme, host and port must all match, with the case of the scheme ignored. localhost is
  // refused although it usually names the same machine, because hosts are compared as written. In
  // the address with an @, the part before it is user information and the real host is
  // evil.example; in the one after it, the registry's address is only text in the query.
  const Case cases[] = {
      {base + "/api/models/o/n/tree/main", true},
      {"HTTP://127.0.0.1:" + port + "/x", true},
      {"https://127.0.0.1:" + port + "/x", false},
      {"http://127.0.0.1:" + std::to_string(std::stoi(port) + 1) + "/x", false},
      {"http://localhost:" + port + "/x", false},
      {"http://127.0.0.1:" + port + "@evil.example/x", false},
      {"http://evil.example/?h=http://127.0.0.1:" + port, false},
      {"no scheme", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ModelHub::hubRequest(c.url, 30).headers.get("Authorization").has_value(), c.carriesToken) << c.url;

  // The same rule during a real listing. The second hub has the same host but another port, so its
  // link is followed, as its one request shows, yet that request carries no token.
  test::FakeHub other;
  hub.script("/api/models/o/n/tree/main",
             {HubAction::answer(
                 200, "[]", {{"Link", "<" + other.baseURL() + "/api/models/o/n/tree/main?cursor=1>; rel=\"next\""}})});
  auto files = list("");
  ASSERT_TRUE(files) << files.error().message;
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].header("authorization"), std::nullopt);
  // The counterpart: without it the test would also pass if the token were never sent to anyone.
  EXPECT_EQ(hub.requestsTo("/api/models/o/n/tree/main")[0].header("authorization"), "Bearer secret");
}

TEST_F(ListingTest, HostilePaths_AreRefused) {
  // The paths climb out of the folder, start at the root, hold an empty or a dot segment, or use
  // backslashes, which some platforms treat as separators. a/../../b shows that a climb in the
  // middle counts too.
  for (const char* path : {"../escape.bin", "/etc/passwd", "a/../../b", "a//b", "./a", "a\\..\\b"}) {
    // Each path gets its own hub, so an entry from an earlier round cannot be what makes the
    // listing fail.
    test::FakeHub own;
    test::ScopedEnv env("REGISTRY_URL", own.baseURL().c_str());
    nlohmann::json entry{{"type", "file"}, {"path", path}, {"size", 1}};
    own.addRawListingEntry("o/n", "main", "", entry.dump());
    auto files = list("");
    ASSERT_FALSE(files) << path;
    // A path like this fails the whole listing instead of being skipped like a malformed entry,
    // and the error carries it exactly as the hub sent it.
    EXPECT_EQ(test::hubError(files.error()).kind, HubErrorKind::UnsafePath) << path;
    EXPECT_EQ(test::hubError(files.error()).path, path);
  }
}

TEST(NextPageTest, FindsTheNextLink) {
  struct Case {
    const char* link;
    std::optional<std::string> next;
  };
  // The cases fix how loosely the header is read. The rel name and value ignore case, quotes are
  // optional, and one rel may hold several words, of which next must be a whole one. A comma
  // inside the angle brackets belongs to the address. Without brackets, or with a space in the
  // address, there is no next page.
  const Case cases[] = {
      {"<http://h/p2>; rel=\"next\"", "http://h/p2"},
      {"<http://h/p0>; rel=\"prev\", <http://h/p2>; rel=\"next\"", "http://h/p2"},
      {"<http://h/p2>; REL=NEXT", "http://h/p2"},
      {"<http://h/a,b>; rel=\"first next\"", "http://h/a,b"},
      {"<http://h/p2>; rel=\"nextpage\"", std::nullopt},
      {"<http://h/p2>", std::nullopt},
      {"http://h/p2; rel=next", std::nullopt},
      {"<http://h/a b>; rel=next", std::nullopt},
  };
  for (const Case& c : cases) {
    HttpResponse r;
    r.headers.set("Link", c.link);
    EXPECT_EQ(ModelHub::nextPageURL(r), c.next) << c.link;
  }
  EXPECT_EQ(ModelHub::nextPageURL(HttpResponse{}), std::nullopt);
}

// An empty list of names admits everything, or everything below the sub folder if one is given.
// With names, a file passes if it lies under one of them or has an accepted ending.
TEST(ShouldListEntryTest, RepositoryDownloadRule) {
  struct Case {
    const char* path;
    bool dir;
    std::optional<std::string> sub;
    std::vector<std::string> names;
    bool expected;
  };
  // Names end in a slash and include the sub folder when there is one. The folder entry itself
  // comes without the slash and must match all the same.
  const std::vector<std::string> names{"S/Encoder.mlmodelc/"};
  const std::vector<std::string> rootNames{"Encoder.mlmodelc/"};
  // Some rows depend on each other. Within S a foreign .mlmodelc folder is not entered, but a
  // plain folder such as S/extra is, since its files are judged one by one. The sub folder S
  // itself must pass, or the walk would never reach what lies in it.
  const Case cases[] = {
      {"x/y.bin", false, std::nullopt, {}, true},
      {"x", true, std::nullopt, {}, true},
      {"Encoder.mlmodelc/coremldata.bin", false, std::nullopt, rootNames, true},
      {"other.bin", false, std::nullopt, rootNames, false},
      {"config.json", false, std::nullopt, rootNames, true},
      {"notes.txt", false, std::nullopt, rootNames, true},
      {"Encoder.mlmodelc", true, std::nullopt, rootNames, true},
      {"Decoder.mlmodelc", true, std::nullopt, rootNames, false},
      {"S/a.bin", false, "S", {}, true},
      {"T/a.bin", false, "S", {}, false},
      {"S/Encoder.mlmodelc/weights/weight.bin", false, "S", names, true},
      {"S/Decoder.mlmodelc/coremldata.bin", false, "S", names, false},
      {"S/vocab.json", false, "S", names, true},
      {"S/tok.model", false, "S", names, true},
      {"S/readme.md", false, "S", names, false},
      {"S/Encoder.mlmodelc", true, "S", names, true},
      {"S/Decoder.mlmodelc", true, "S", names, false},
      {"S", true, "S", names, true},
      {"S/extra", true, "S", names, true},
      {"T", true, "S", names, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModelHub::shouldListEntry(c.path, c.dir, c.sub, c.names), c.expected)
        << c.path << (c.dir ? " (folder)" : "") << " sub=" << c.sub.value_or("-");
  }
}

}  // namespace
}  // namespace sonvexa::models
