#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "storage/project_library.h"
#include "storage/transcript.h"
#include "support/temp_dir.h"

using namespace dorvu;
using dorvu::test::TempDir;

namespace {

struct Library {
  TempDir dir;
  crypto::SymmetricKey key{};
  ProjectLibrary::KeyProvider provider = [this] { return std::optional(key); };
  std::filesystem::path file = dir / "projects.json";
  std::unique_ptr<ProjectLibrary> lib = std::make_unique<ProjectLibrary>(file, provider);
  int changes = 0;
  Library() { lib->onChange = [this] { ++changes; }; }
  void reopen() { lib = std::make_unique<ProjectLibrary>(file, provider); }
};

TEST(ProjectLibraryTest, ProjectsAreMadeOncePerNameAndKeptSealed) {
  Library l;
  auto sales = l.lib->create("  Sales  ");
  ASSERT_TRUE(sales);
  EXPECT_EQ(sales->name, "Sales");
  EXPECT_FALSE(l.lib->create("SALES")) << "a name in use, in any case";
  EXPECT_FALSE(l.lib->create(" \n"));
  auto longName = l.lib->create(std::string(58, 'x') + "ÅÄÖ");
  ASSERT_TRUE(longName);
  EXPECT_EQ(longName->name, std::string(58, 'x') + "ÅÄ") << "60 characters, none cut in half";
  const Uuid meeting = Uuid::random();
  l.lib->file(meeting, sales->id);
  EXPECT_EQ(l.changes, 3);

  auto bytes = readWholeFile(l.file);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()).find("Sales"), std::string::npos) << "sealed";
  l.reopen();
  ASSERT_EQ(l.lib->projects().size(), 2u);
  EXPECT_EQ(l.lib->projects()[0], *sales);
  EXPECT_TRUE(l.lib->isFiled(meeting, sales->id));

  l.key[0] = 9;
  l.reopen();
  EXPECT_FALSE(l.lib->writable());
  EXPECT_TRUE(l.lib->projects().empty());
  EXPECT_FALSE(l.lib->create("Other")) << "an unreadable library is never replaced";
  EXPECT_EQ(readWholeFile(l.file).value(), *bytes);
}

TEST(ProjectLibraryTest, FilingAddsAndRemovesOneProjectAtATime) {
  Library l;
  auto a = *l.lib->create("A");
  auto b = *l.lib->create("B");
  const Uuid t = Uuid::random();
  l.lib->file(t, b.id);
  l.lib->file(t, a.id);
  l.lib->file(t, a.id);
  l.lib->file(t, Uuid::random());
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& p : l.lib->projects(t)) out.push_back(p.name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"})) << "library order, each once, unknown ids ignored";
  l.lib->unfile(t, a.id);
  EXPECT_EQ(names(), std::vector<std::string>{"B"});
  const int before = l.changes;
  l.lib->unfile(t, a.id);
  EXPECT_EQ(l.changes, before) << "nothing to take out";
  l.lib->unfile(t, b.id);
  EXPECT_TRUE(l.lib->projects(t).empty());
}

TEST(ProjectLibraryTest, AMeetingOfASeriesIsOfferedItsProjectUntilFiled) {
  Library l;
  auto weekly = *l.lib->create("Weekly", {"uid-1"});
  Transcript t;
  EXPECT_FALSE(l.lib->seriesProject(t)) << "no event";
  t.event = CalendarRef{"uid-2", std::nullopt, {}};
  EXPECT_FALSE(l.lib->seriesProject(t)) << "another series";
  t.event = CalendarRef{"uid-1", std::nullopt, {}};
  ASSERT_EQ(l.lib->seriesProject(t), weekly.id);
  l.lib->autoFile(t.id, weekly.id);
  EXPECT_TRUE(l.lib->isFiled(t.id, weekly.id));
  EXPECT_FALSE(l.lib->seriesProject(t)) << "already filed";

  l.lib->addOwnDomains({"dorvu.example", "mail.example"});
  l.lib->addOwnDomains({"mail.example"});
  EXPECT_EQ(l.lib->ownDomains(), (std::vector<std::string>{"dorvu.example", "mail.example"}));
  l.reopen();
  EXPECT_EQ(l.lib->ownDomains().size(), 2u);
  EXPECT_TRUE(l.lib->isFiled(t.id, weekly.id));
}

}  // namespace
