/*
 * Runs the desktop id lookup, the title parser and the accessible tree walk over tables of cases.
 * The id cases look through folders of desktop entries written by the test. The walk gets trees of
 * FakeNode built by doc() and box(), and the nodes hand out copies of themselves as it asks for
 * children. The copies share one counter by pointer, which is how the tests check the walk's
 * limits and see that a successful search takes its place.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/focus/accessible_walk.h"
#include "platform/focus/window_identity.h"
#include "support/temp_dir.h"

namespace dorvu::focus {
namespace {

TEST(WindowIdentityTest, DesktopIdFromWindowProperties) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  std::ofstream(dir / "a" / "org.example.Probe.desktop")
      << "[Desktop Entry]\nName=Probe\nStartupWMClass=Probe-window\n[Desktop Action x]\n";
  // The action group comes before the main one here, so a reader taking the first StartupWMClass
  // it met would answer org.example.Other for the class Other-window. The expected answer is the
  // instance, other.
  std::ofstream(dir / "b" / "org.example.Other.desktop")
      << "[Desktop Action x]\nStartupWMClass=Other-window\n[Desktop Entry]\nName=Other\n";
  std::ofstream(dir / "b" / "Writer.desktop") << "[Desktop Entry]\nName=Writer\n";
  // The last folder is never created, so the lookup must also get past a folder that does not
  // exist.
  const std::vector<std::filesystem::path> dirs = {dir / "a", dir / "b", dir / "missing"};
  struct Case {
    std::string name;
    WindowIdentity w;
    std::optional<std::string> want;
  };
  // The cases fix the order of the sources where they disagree: the first one's class also matches
  // the Probe entry, yet the GTK id wins, and in the fourth the entry Writer beats the instance
  // soffice.
  const Case cases[] = {
      {"GTK application id wins",
       {"org.gnome.TextEditor", "gnome-text-editor", "Probe-window"},
       "org.gnome.TextEditor"},
      {"StartupWMClass of an entry", {std::nullopt, "probe", "Probe-window"}, "org.example.Probe"},
      {"StartupWMClass outside the main group counts for nothing", {std::nullopt, "other", "Other-window"}, "other"},
      {"entry named like the class, any case", {std::nullopt, "soffice", "writer"}, "Writer"},
      {"an id the table knows", {std::nullopt, "kitty", "kitty"}, "kitty"},
      {"unknown: the instance", {std::nullopt, "someapp", "SomeApp"}, "someapp"},
      {"class only", {std::nullopt, "", "SomeApp"}, "SomeApp"},
      {"no application named", {std::nullopt, "", ""}, std::nullopt},
      {"empty GTK id is ignored", {std::string(), "kitty", "kitty"}, "kitty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(desktopIdFor(c.w, dirs), c.want);
  }
}

TEST(WindowIdentityTest, HostFromWindowTitle) {
  struct Case {
    std::string title;
    std::optional<std::string> want;
  };
  // Hosts come out in lower case. A dot alone does not make one: 1.2, the domain of a mail address
  // and a.b all give nothing.
  const Case cases[] = {
      {"Inbox – https://Mail.Google.com/mail/u/0 – Mozilla Firefox", "mail.google.com"},
      {"(docs.google.com) Plan — Chromium", "docs.google.com"},
      {"claude.ai | New chat - Google Chrome", "claude.ai"},
      {"see example.org then https://chatgpt.com/c/1", "chatgpt.com"},  // an address wins
      {"Release 1.2 notes - Mozilla Firefox", std::nullopt},
      {"user@gmail.com - Gmail", std::nullopt},
      {"file:///home/me/a.html", std::nullopt},
      {"", std::nullopt},
      {"a.b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(hostFromTitle(c.title), c.want);
  }
}

// A tree of accessible elements written by the test.
struct FakeNode final : AccessibleNode {
  std::optional<bool> web = false;
  std::optional<std::string> address;
  std::vector<FakeNode> kids;
  int* visits = nullptr;
  bool searches = false;            // the application can search its own tree
  std::shared_ptr<FakeNode> found;  // the document its search gives; none when empty
  std::optional<std::chrono::milliseconds>* searchWait = nullptr;

  std::optional<bool> isWebDocument() override {
    if (visits) ++*visits;
    return web;
  }
  std::optional<std::string> documentAddress() override { return address; }
  // The kids built by box() and doc() carry no counter, so the parent's pointer is handed to the
  // copies here; otherwise only the root would be counted.
  std::vector<std::unique_ptr<AccessibleNode>> children() override {
    std::vector<std::unique_ptr<AccessibleNode>> out;
    for (const auto& k : kids) {
      auto n = std::make_unique<FakeNode>(k);
      n->visits = visits;
      out.push_back(std::move(n));
    }
    return out;
  }
  // Three answers are possible: no value when the application cannot search, a null pointer when
  // it searched and found nothing, else a copy of the document. That copy has no counter unless
  // `found` was given one, so asking it adds no visit.
  std::optional<std::unique_ptr<AccessibleNode>> firstWebDocument(std::chrono::milliseconds wait) override {
    if (searchWait) *searchWait = wait;
    if (!searches) return std::nullopt;
    if (!found) return std::unique_ptr<AccessibleNode>{};
    return std::unique_ptr<AccessibleNode>(std::make_unique<FakeNode>(*found));
  }
};

FakeNode doc(std::optional<std::string> address, std::vector<FakeNode> kids = {}) {
  FakeNode n;
  n.web = true;
  n.address = std::move(address);
  n.kids = std::move(kids);
  return n;
}
FakeNode box(std::vector<FakeNode> kids, std::optional<bool> web = false) {
  FakeNode n;
  n.web = web;
  n.kids = std::move(kids);
  return n;
}

TEST(AccessibleWalkTest, FirstWebDocumentWithAnAddressBreadthFirst) {
  struct Case {
    std::string name;
    FakeNode root;
    WalkResult want;
  };
  // In the third case inner.example.com would be met before chatgpt.com, both two levels down, if
  // the skipped document's children were queued. In the fourth about:blank is an address, so the
  // result has a document but no host.
  const Case cases[] = {
      {"nested document", box({box({doc("https://Claude.ai/new")})}), {true, "claude.ai"}},
      {"breadth first: the shallower wins",
       box({box({box({doc("https://deep.example.com")})}), doc("https://notion.so/x")}),
       {true, "notion.so"}},
      {"a document without an address is skipped with its children",
       box({doc(std::nullopt, {doc("https://inner.example.com")}), box({doc("https://chatgpt.com")})}),
       {true, "chatgpt.com"}},
      {"an address without a host ends the walk",
       box({doc("about:blank"), doc("https://chatgpt.com")}),
       {true, std::nullopt}},
      {"an element that does not answer is still walked",
       box({box({doc("https://claude.ai")}, std::nullopt)}),
       {true, "claude.ai"}},
      {"no document", box({box({}), box({})}), {false, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findDocumentHost(std::make_unique<FakeNode>(c.root)), c.want);
  }
  EXPECT_EQ(findDocumentHost(nullptr), WalkResult{});
}

// The application's own search is one request; the walk asks only when it gives no address.
TEST(AccessibleWalkTest, TheApplicationsSearchComesBeforeTheWalk) {
  struct Case {
    std::string name;
    bool searches;
    std::optional<FakeNode> found;
    WalkResult want;
    int visits;
  };
  // The 3 visits are the root, the empty box and the notion.so document; a search that gives an
  // address leaves the count at 0.
  const Case cases[] = {
      {"the search's document", true, doc("https://mail.google.com/mail"), {true, "mail.google.com"}, 0},
      {"the search finds none", true, std::nullopt, {true, "notion.so"}, 3},
      {"the search's document has no address", true, doc(std::nullopt), {true, "notion.so"}, 3},
      {"no search", false, std::nullopt, {true, "notion.so"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int visits = 0;
    auto root = std::make_unique<FakeNode>(box({box({}), doc("https://notion.so/x")}));
    root->visits = &visits;
    root->searches = c.searches;
    if (c.found) root->found = std::make_shared<FakeNode>(*c.found);
    std::optional<std::chrono::milliseconds> wait;
    root->searchWait = &wait;
    EXPECT_EQ(findDocumentHost(std::move(root)), c.want);
    EXPECT_EQ(visits, c.visits);
    // The search may take the walk's whole time, which counts from the search's start.
    EXPECT_EQ(wait, std::chrono::milliseconds(500));
  }
}

TEST(AccessibleWalkTest, StopsAtTheBudgetAndTheTimeLimit) {
  // The document is element 502, after the root and 500 boxes: out of reach of the default 400
  // visits, within reach of 1000.
  std::vector<FakeNode> wide(500, box({}));
  wide.push_back(doc("https://claude.ai"));
  int visits = 0;
  auto root = std::make_unique<FakeNode>(box(wide));
  root->visits = &visits;
  EXPECT_EQ(findDocumentHost(std::move(root)), WalkResult{});
  EXPECT_EQ(visits, 400);

  WalkLimits generous;
  generous.maxElements = 1000;
  EXPECT_EQ(findDocumentHost(std::make_unique<FakeNode>(box(wide)), generous), (WalkResult{true, "claude.ai"}));

  // Each look at the clock moves it 100 ms: the walk gives up once 500 ms have passed.
  auto t = std::chrono::steady_clock::time_point{};
  WalkLimits slow;
  // The time is the test's own, so the machine's speed does not matter. With one look at the start
  // and one before each element, the start reads 100 ms, four elements are visited at 200 to 500,
  // and 600 is 500 ms after the start.
  slow.clock = [&] { return t += std::chrono::milliseconds(100); };
  visits = 0;
  root = std::make_unique<FakeNode>(box(wide));
  root->visits = &visits;
  EXPECT_EQ(findDocumentHost(std::move(root), slow), WalkResult{});
  EXPECT_EQ(visits, 4);
}

}  // namespace
}  // namespace dorvu::focus
