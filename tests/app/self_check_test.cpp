// The self-check's lines, where only failures decide the summary and the status, and the
// installed copy's checks over installations laid out in a folder, with tools of a few lines.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "app/self_check.h"
#include "support/temp_dir.h"

using namespace dorvu::app;
using O = SelfCheckLine::Outcome;

TEST(SelfCheckTest, LinesLineUpAndOnlyFailuresCount) {
  const std::vector<SelfCheckLine> lines = {
      {O::Ok, "resource notes.js", "ignored for a pass"}, {O::Skip, "whisper-cli --help", "not run"},
      {O::Note, "llama-server --help", "not found"},      {O::Fail, "runs from an installation", "/opt"},
      {O::Fail, "resources beside the program", ""},
  };
  EXPECT_EQ(formatLine(lines[0]), "ok    resource notes.js");
  EXPECT_EQ(formatLine(lines[1]), "skip  whisper-cli --help: not run");
  EXPECT_EQ(formatLine(lines[2]), "note  llama-server --help: not found");
  EXPECT_EQ(formatLine(lines[3]), "FAIL  runs from an installation: /opt");
  EXPECT_EQ(formatLine(lines[4]), "FAIL  resources beside the program");
  EXPECT_FALSE(passed(lines));
  EXPECT_EQ(summaryLine(lines), "self-check FAILED: runs from an installation, resources beside the program");
  const std::vector<SelfCheckLine> quiet(lines.begin(), lines.begin() + 3);
  EXPECT_TRUE(passed(quiet));
  EXPECT_EQ(summaryLine(quiet), "self-check passed");
}

// ---- the installed copy ----

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& file, const std::string& text, bool executable = false) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  if (executable) fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
}

// A program in its bin folder with every resource beside it in share/dorvu, and three tools that
// answer --help as the test says.
struct Installation {
  dorvu::test::TempDir dir;
  fs::path bin = dir / "bin";
  fs::path share = dir / "share" / "dorvu";
  dorvu::test::TempDir outside;  // a folder that is no part of the installation
  fs::path elsewhere = outside.path();
  InstallationProbes::Translation translation{true, ""};

  Installation() {
    writeFile(bin / "dorvu", "#!/bin/sh\n", true);
    for (const char* name : kInstalledResources) writeFile(share / name, "x");
    writeFile(bin / "whisper-server", "#!/bin/sh\n[ \"$1\" = --help ] && exit 0\nexit 9\n", true);
    writeFile(bin / "whisper-cli", "#!/bin/sh\nexit 2\n", true);
  }
  InstallationProbes probes(const fs::path& program) const {
    InstallationProbes p;
    p.program = program;
    p.findTool = [this](const std::string& tool) -> std::optional<fs::path> {
      std::error_code ec;
      if (fs::exists(bin / tool, ec)) return bin / tool;
      return std::nullopt;
    };
    p.translation = [this] { return translation; };
    return p;
  }
  InstallationProbes probes() const { return probes(bin / "dorvu"); }
};

std::vector<std::string> formatted(const std::vector<SelfCheckLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(formatLine(l));
  return out;
}

}  // namespace

// A complete installation: the program in its bin folder, the five resources beside it, each tool
// run with --help (one that answers 2 fails with its status and path, one not found is noted),
// and the languages translation needs.
TEST(SelfCheckTest, TheInstalledCopyHasItsResourcesAndItsToolsAnswer) {
  Installation i;
  std::vector<SelfCheckLine> told;
  const auto lines = installationChecks(i.probes(), [&](const SelfCheckLine& l) { told.push_back(l); });
  EXPECT_EQ(told, lines) << "each line is told as its check is made";
  const std::string cli = (i.bin / "whisper-cli").string();
  EXPECT_EQ(formatted(lines),
            (std::vector<std::string>{
                "ok    runs from an installation", "ok    resources beside the program", "ok    resource CHANGELOG.md",
                "ok    resource CHANGELOG.sv.md", "ok    resource parakeet-tokenizer.json",
                "ok    resource Welcome/meeting-demo-levels.json", "ok    resource notes.js",
                "ok    whisper-server --help", "FAIL  whisper-cli --help: exit 2 at " + cli,
                "note  llama-server --help: not found (DORVU_LLAMA_SERVER, the folder of llamaServerFolder, beside "
                "the program, PATH); notes, clean-up and translation on this computer need it",
                "ok    Translation offers Norwegian and Swedish"}));
  EXPECT_EQ(summaryLine(lines), "self-check FAILED: whisper-cli --help");
}

// What an incomplete copy shows: the binary copied alone, a resource that is empty, missing or
// reached through a link out of the installation; and translation that is not there.
TEST(SelfCheckTest, AnIncompleteCopySaysWhatIsMissing) {
  struct Case {
    const char* what;
    std::function<fs::path(Installation&)> arrange;  // answers the program's path
    std::vector<std::string> failed;                 // the summary's labels
    std::string line;                                // one line as it is written
  };
  const std::vector<Case> cases = {
      {"the binary copied alone",
       [](Installation& i) {
         writeFile(i.dir / "alone" / "bin" / "dorvu", "", true);
         return i.dir / "alone" / "bin" / "dorvu";
       },
       {"resources beside the program", "whisper-cli --help"},
       "FAIL  resources beside the program: "},
      {"the binary outside a bin folder",
       [](Installation& i) {
         writeFile(i.dir / "dorvu", "", true);
         return i.dir / "dorvu";
       },
       {"runs from an installation", "resources beside the program", "whisper-cli --help"},
       "FAIL  runs from an installation: "},
      {"an empty changelog",
       [](Installation& i) {
         writeFile(i.share / "CHANGELOG.sv.md", "");
         return i.bin / "dorvu";
       },
       {"resource CHANGELOG.sv.md", "whisper-cli --help"},
       "FAIL  resource CHANGELOG.sv.md: "},
      {"no tokenizer file, which the speech model's vocabulary stands in for",
       [](Installation& i) {
         fs::remove(i.share / "parakeet-tokenizer.json");
         return i.bin / "dorvu";
       },
       {"whisper-cli --help"},
       "note  resource parakeet-tokenizer.json: not installed; phrase boosting spells with the speech model's "
       "vocabulary"},
      {"a missing script",
       [](Installation& i) {
         fs::remove(i.share / "notes.js");
         return i.bin / "dorvu";
       },
       {"resource notes.js", "whisper-cli --help"},
       "FAIL  resource notes.js: not found"},
      {"a script reached through a link out of the installation",
       [](Installation& i) {
         writeFile(i.elsewhere / "notes.js", "x");
         fs::remove(i.share / "notes.js");
         fs::create_symlink(i.elsewhere / "notes.js", i.share / "notes.js");
         return i.bin / "dorvu";
       },
       {"resource notes.js", "whisper-cli --help"},
       "FAIL  resource notes.js: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Installation i;
    const fs::path program = c.arrange(i);
    const auto lines = installationChecks(i.probes(program));
    std::string summary = "self-check FAILED: ";
    for (size_t n = 0; n < c.failed.size(); ++n) summary += (n ? ", " : "") + c.failed[n];
    EXPECT_EQ(summaryLine(lines), summary);
    const auto text = formatted(lines);
    EXPECT_TRUE(std::any_of(text.begin(), text.end(), [&](const std::string& l) { return l.starts_with(c.line); }))
        << c.line;
    // The tools are run however the resources stand.
    EXPECT_EQ(std::count_if(text.begin(), text.end(), [](const std::string& l) { return l.find(" --help") != l.npos; }),
              3);
  }
  // Without the resource folder no resource line is written; with a folder, its path is the detail.
  Installation alone;
  writeFile(alone.dir / "x" / "bin" / "dorvu", "", true);
  const auto lines = formatted(installationChecks(alone.probes(alone.dir / "x" / "bin" / "dorvu")));
  EXPECT_EQ(lines[1], "FAIL  resources beside the program: " + (alone.dir / "x" / "share" / "dorvu").string());
  EXPECT_TRUE(
      std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("resource ") != l.npos; }));
}

TEST(SelfCheckTest, TranslationIsNotedWhereNothingTranslatesAndFailsForAMissingLanguage) {
  struct Case {
    InstallationProbes::Translation answer;
    std::string line;
  };
  for (const Case& c : {Case{{std::nullopt, "Needs llama-server on this computer"},
                             "note  Translation offers Norwegian and Swedish: Needs llama-server on this computer"},
                        {{false, ""},
                         "FAIL  Translation offers Norwegian and Swedish: the notes model here does not translate "
                         "Norwegian and Swedish into English"}}) {
    SCOPED_TRACE(c.line);
    Installation i;
    i.translation = c.answer;
    EXPECT_EQ(formatted(installationChecks(i.probes())).back(), c.line);
  }
}

// A tool is run once with --help; a file that is not an executable answers -1 and starts
// nothing; one still running at the deadline is asked to end and counts as timed out.
TEST(SelfCheckTest, ToolsAnswerHelpWithTheirStatusOrTimeOut) {
  dorvu::test::TempDir dir;
  writeFile(dir / "helps", "#!/bin/sh\n[ \"$1\" = --help ] && [ $# = 1 ] && exit 0\nexit 7\n", true);
  writeFile(dir / "two", "#!/bin/sh\necho noise; echo more >&2; exit 2\n", true);
  writeFile(dir / "plain", "#!/bin/sh\nexit 0\n");
  writeFile(dir / "hangs", "#!/bin/sh\nexec sleep 30\n", true);
  EXPECT_EQ(toolExitStatus(dir / "helps"), ToolResult(0));
  EXPECT_EQ(toolExitStatus(dir / "two"), ToolResult(2));
  EXPECT_EQ(toolExitStatus(dir / "plain"), ToolResult(-1)) << "not executable";
  EXPECT_EQ(toolExitStatus(dir / "missing"), ToolResult(-1));
  EXPECT_EQ(toolExitStatus(dir / "hangs", std::chrono::milliseconds(200)), std::nullopt);
  // One that ignores the request to end is ended outright and reaped: nothing is left of it.
  const fs::path pidFile = dir / "stubborn.pid";
  writeFile(dir / "stubborn", "#!/bin/sh\ntrap '' TERM\necho $$ > '" + pidFile.string() + "'\nexec sleep 30\n", true);
  EXPECT_EQ(toolExitStatus(dir / "stubborn", std::chrono::milliseconds(300)), std::nullopt);
  pid_t stubborn = 0;
  std::ifstream(pidFile) >> stubborn;
  ASSERT_GT(stubborn, 0);
  EXPECT_EQ(::kill(stubborn, 0), -1) << "still there";
  EXPECT_EQ(errno, ESRCH);
  Installation i;
  writeFile(i.bin / "llama-server", "#!/bin/sh\nexec sleep 30\n", true);
  auto probes = i.probes();
  probes.runTool = [](const fs::path& tool) { return toolExitStatus(tool, std::chrono::milliseconds(200)); };
  const auto lines = formatted(installationChecks(probes));
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "FAIL  llama-server --help: exit timeout at " + (i.bin / "llama-server").string()),
            lines.end());
}
