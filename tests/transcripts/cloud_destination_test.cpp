// The synced folders of cloud clients found on a made-up home folder: which are offered, with
// what label and root, in what order, and the write check.
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "transcripts/cloud_destination.h"

namespace dorvu::transcripts {
namespace {

namespace fs = std::filesystem;
using Kind = CloudDestination::Kind;

// Gives each case a throwaway home and runtime directory, so that detection sees just the folders
// a test put there. Synced folders go below home, desktop mounts below runtime in its gvfs folder,
// and labels() runs detect on the two paths and keeps the labels in the order returned. The first
// test compares whole label lists, the second looks at kind, root and folder of single results and
// at kinds told from a path alone. The last one lets the write check touch the disk.
struct Home {
  // Declared first because home and runtime are initialised from it, and members are initialised
  // in the order they are declared.
  test::TempDir dir;
  fs::path home = dir / "home";
  fs::path runtime = dir / "run";
  Home() {
    fs::create_directories(home);
    fs::create_directories(runtime);
  }
  fs::path folder(const fs::path& relative) {
    fs::create_directories(home / relative);
    return home / relative;
  }
  void file(const fs::path& relative) {
    fs::create_directories((home / relative).parent_path());
    // The stream is a temporary, so the file is written and closed when this statement ends,
    // before detection looks at it.
    std::ofstream(home / relative) << "x";
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& d : CloudDestination::detect(home, runtime)) out.push_back(d.label);
    return out;
  }
};

TEST(CloudDestinationTest, DiscoveryOnAFakeHome) {
  struct Case {
    const char* what;
    std::function<void(Home&)> setUp;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {"nothing synced", [](Home&) {}, {}},
      {"the desktop clients' folders",
       [](Home& h) {
         // Made in another order than they are expected in: Dropbox comes first here but second in
         // the list. Documents belongs to no client and gives no label.
         h.folder("Dropbox");
         h.folder("OneDrive");
         h.folder("Nextcloud");
         h.folder("pCloudDrive");
         h.folder("Documents");
       },
       {"OneDrive", "Dropbox", "Nextcloud", "pCloud Drive"}},
      {"hidden folders and plain files are never offered",
       [](Home& h) {
         h.folder(".Dropbox");
         h.file("OneDrive");
       },
       {}},
      {"accounts in the names",
       [](Home& h) {
         // What follows the client's name becomes the account, whether set off by a dash or by
         // brackets. "SharedLibraries" turns OneDrive into SharePoint, and "Box-Box", which only
         // repeats the client's name, is plain "Box".
         h.folder("OneDrive - Contoso");
         h.folder("OneDrive-Personal");
         h.folder("OneDrive-SharedLibraries-Contoso");
         h.folder("Dropbox (Personal)");
         h.folder("Box-Box");
         h.folder("Box-Acme");
       },
       {"OneDrive \u00B7 Contoso", "OneDrive \u00B7 Personal", "SharePoint \u00B7 Contoso", "Dropbox \u00B7 Personal",
        "Box", "Box \u00B7 Acme"}},
      {"a Dropbox account named only in brackets, or not at all",
       [](Home& h) {
         h.folder("Dropbox-");
         h.folder("Dropbox-(Personal)");
         h.folder("Dropbox-()");
       },
       {"Dropbox", "Dropbox \u00B7 ", "Dropbox \u00B7 Personal"}},
      {"the OneDrive client's own folder from its configuration",
       [](Home& h) {
         h.folder("Work Files");
         fs::create_directories(h.home / ".config/onedrive");
         // The first line is a comment and must not be taken for the setting. The "~" of the
         // second has to mean the made-up home, and the label is the folder's own name.
         std::ofstream(h.home / ".config/onedrive/config") << "# sync_dir = \"~/Old\"\nsync_dir = \"~/Work Files\"\n";
       },
       {"Work Files"}},
      {"Insync's account folders",
       [](Home& h) {
         // The account is the folder above the drive. Shared drives lies beside ada's Google Drive
         // and adds no label of its own.
         h.folder("Insync/ada@gmail.com/Google Drive");
         h.folder("Insync/ada@outlook.com/OneDrive");
         h.folder("Insync/ada@gmail.com/Shared drives");
       },
       {"OneDrive \u00B7 ada@outlook.com", "Google Drive \u00B7 ada@gmail.com"}},
      {"Google Drive mounted by the desktop, with its drive inside",
       [](Home& h) {
         fs::create_directories(h.runtime / "gvfs/google-drive:host=gmail.com,user=ada/My Drive");
         fs::create_directories(h.runtime / "gvfs/google-drive:host=gmail.com,user=bo/Shared drives");
         fs::create_directories(h.runtime / "gvfs/smb-share:server=nas,share=files");
       },
       {"Google Drive \u00B7 ada@gmail.com"}},
      {"a home link names the account",
       [](Home& h) {
         h.folder("Nextcloud");
         // The relative target is resolved from the link's own directory, so the link leads to the
         // Nextcloud folder made above. Folder and link give one entry, and the link's name
         // supplies "Team".
         fs::create_directory_symlink("Nextcloud", h.home / "Nextcloud - Team");
       },
       {"Nextcloud \u00B7 Team"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Home h;
    c.setUp(h);
    EXPECT_EQ(h.labels(), c.labels);
  }
}

TEST(CloudDestinationTest, RootsAndKinds) {
  Home h;
  const fs::path mount = h.runtime / "gvfs/google-drive:host=gmail.com,user=ada";
  fs::create_directories(mount / "Archive");
  fs::create_directories(mount / "Work");
  fs::create_directories(mount / "Other computers");
  h.folder("Dropbox");
  const auto found = CloudDestination::detect(h.home, h.runtime);
  // Must stop the test on failure, since the lines below index both entries.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].kind, Kind::GoogleDrive);
  EXPECT_EQ(found[0].root, mount / "Archive") << "no My Drive: the first other folder, in name order";
  // For a mount the folder and the root differ: the folder is the mount itself, the root a
  // directory inside it. For Dropbox below they are the same path.
  EXPECT_EQ(found[0].folder, mount);
  EXPECT_EQ(found[1].kind, Kind::Dropbox);
  EXPECT_EQ(found[1].root, found[1].folder);
  EXPECT_EQ(found[1].id(), (h.home / "Dropbox").string());

  struct Case {
    const char* path;
    std::optional<Kind> kind;
  };
  // The kind is read from the names in the path; nothing here is created on disk. The shared
  // libraries case must win over the OneDrive prefix it also has, and Nextcloud gets no kind
  // although detect offers its folder. Naming Case in the first element lets the loop's brace list
  // be deduced as a list of Case.
  for (const Case& c : {Case{"/home/a/OneDrive-SharedLibraries-X/Docs", Kind::SharePoint},
                        {"/home/a/OneDrive - Contoso/Notes", Kind::OneDrive},
                        {"/home/a/Google Drive/My Drive/Notes", Kind::GoogleDrive},
                        {"/run/user/1000/gvfs/google-drive:host=gmail.com,user=a/x", Kind::GoogleDrive},
                        {"/home/a/Dropbox (Team)/x", Kind::Dropbox},
                        {"/home/a/Box/x", Kind::Box},
                        {"/home/a/iCloud Drive/x", Kind::ICloud},
                        {"/home/a/Documents/Notes", std::nullopt},
                        {"/home/a/Nextcloud/Notes", std::nullopt}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CloudDestination::kindForPath(c.path), c.kind);
  }
  EXPECT_EQ(CloudDestination::kindName(Kind::Other), std::nullopt);
  EXPECT_EQ(CloudDestination::classify("/x/com~apple~CloudDocs").kind, Kind::ICloud) << "known, never found";
}

TEST(CloudDestinationTest, TheWriteCheckMakesTheFolderAndLeavesNoProbe) {
  Home h;
  std::vector<std::string> lines;
  auto log = [&](const std::string& l) { lines.push_back(l); };
  // No level of this path exists yet, so the check has to make the parents as well.
  const fs::path target = h.home / "Dropbox/Dorvu/Acme";
  EXPECT_TRUE(CloudDestination::canWrite(target, log));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(fs::is_empty(target)) << "the probe file is gone";
  EXPECT_TRUE(lines.empty());

  const fs::path locked = h.folder("Locked");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // Root is not held back by permission bits, so the refusal can be expected of other users only.
  if (::geteuid() != 0) {
    EXPECT_FALSE(CloudDestination::canWrite(locked / "Dorvu", log));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Save transcripts to: can't write to the chosen folder: ", 0), 0u);
  }
  fs::permissions(locked, fs::perms::owner_all);
  // A plain file where the folder should be cannot be written into, also as root.
  h.file("Blocked");
  EXPECT_FALSE(CloudDestination::canWrite(h.home / "Blocked", log));
  EXPECT_FALSE(lines.empty());
}

}  // namespace
}  // namespace dorvu::transcripts
