/*
 * Tests the command line from both ends. DorvuProgram starts the built program as a child process
 * in folders of its own and compares exit status, both outputs and the files it leaves. The
 * CommandChoiceTest and NotesProbeTest cases call the functions behind it directly: chooseCommand
 * picks the command and its fixed arguments, the option readers take the rest, and
 * applicationArguments says what remains for the application when no command applies. Settings and
 * input files have to be in place before the program is run.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>

#include "app/command_line.h"
#include "app/harness_commands.h"
#include "app/single_instance.h"
#include "run_program.h"
#include "support/temp_dir.h"

using namespace dorvu::app;
using dorvu::test::TempDir;

namespace {

// One run of the program and what it must answer. The tests that use it share the layout, but only
// the first one looks at `prefix`.
struct Case {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::string out;  // expected standard output: exact, or a prefix when `prefix`
  std::string err;  // the same for standard error
  // Applies to both outputs at once. An empty text is a prefix of anything, so the version case,
  // with an empty `err`, leaves standard error unchecked.
  bool prefix = false;
};

// GoogleTest makes a new fixture for every test, so settings, logs and files never pass from one
// test to the next. Runs within one test do share them.
class DorvuProgram : public ::testing::Test {
 protected:
  // Everything the program keeps for itself goes below this folder: config, data, state and
  // runtime.
  TempDir root;
  // The folder the program is run in. Relative names such as "modes.json" or "out" in the cases
  // are resolved against it.
  TempDir work;

  // The tools the self-check runs are ours, in `tools`: what this machine has installed does not
  // change the answer.
  dorvu::test::ProgramRun run(const std::vector<std::string>& args, const std::string& program = DORVU_BINARY) {
    // The empty display variables keep the program off the desktop of whoever runs the tests. The
    // llama-server path is set even when installTools was not called; it then names a file that
    // does not exist.
    return dorvu::test::runProgram(program, args,
                                   {{"DORVU_ROOT", root.path().string()},
                                    {"DISPLAY", ""},
                                    {"WAYLAND_DISPLAY", ""},
                                    {"DORVU_LLAMA_SERVER", (tools() / "llama-server").string()}},
                                   root.path(), work.path().string());
  }
  std::filesystem::path tools() const { return work.path() / "tools"; }
  // The three tools, each answering --help, and the setting that names their folder.
  void installTools() {
    // The scripts succeed only when --help is their first argument, so a check that started a tool
    // in some other way would see it fail.
    std::filesystem::create_directories(tools());
    for (const char* tool : {"whisper-server", "whisper-cli", "llama-server"}) {
      std::ofstream(tools() / tool) << "#!/bin/sh\n[ \"$1\" = --help ] && exit 0\nexit 1\n";
      // A file written through a stream is not executable, so the right is added after the stream
      // has closed.
      std::filesystem::permissions(tools() / tool, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add);
    }
    // This replaces the settings file. A test that needs further settings has to write them
    // together with whisperProgramFolder, since a later writeSettings would drop it.
    writeSettings(nlohmann::json{{"whisperProgramFolder", tools().string()}}.dump());
  }

  // Writes the whole file anew each time; nothing is merged with what was there.
  void writeSettings(const std::string& json) {
    std::filesystem::create_directories(root / "config");
    std::ofstream(root / "config" / "settings.json") << json;
  }
};

}  // namespace

// The resources the build lays out beside the program, as an installation does.
static std::filesystem::path builtResources() {
  // Two steps up from the program and down again: <prefix>/bin/dorvu gives <prefix>/share/dorvu.
  return std::filesystem::path(DORVU_BINARY).parent_path().parent_path() / "share" / "dorvu";
}

// What the self-check says on a fresh installation: the program finds its resources beside it and
// its tools answer, translation waits for a notes model, and the Parakeet tokenizer, which the build
// does not lay out, is only noted. It checks the installation alone: nothing of the desktop, the
// settings or the data.
static std::pair<int, std::string> freshSelfCheck() {
  // The expected report is built from what the build folder really holds, so it fits a build with
  // a resource left out. The whole text is compared, which makes the order of the lines and their
  // spacing part of the check.
  std::string text = "ok    runs from an installation\nok    resources beside the program\n";
  std::string failed;
  for (const char* name :
       {"CHANGELOG.md", "CHANGELOG.sv.md", "parakeet-tokenizer.json", "Welcome/meeting-demo-levels.json", "notes.js"}) {
    // A missing tokenizer gives a note and leaves the status at 0. Any other missing resource
    // fails the check: without notes.js the report has "FAIL  resource notes.js: not found", ends
    // with "self-check FAILED: resource notes.js", and the status is 1.
    if (std::filesystem::exists(builtResources() / name)) {
      text += std::string("ok    resource ") + name + "\n";
    } else if (std::string_view(name) == "parakeet-tokenizer.json") {
      text += std::string("note  resource ") + name +
              ": not installed; phrase boosting spells with the speech model's vocabulary\n";
    } else {
      text += std::string("FAIL  resource ") + name + ": not found\n";
      // The names of the failed checks are joined with ", " for the report's last line.
      failed += (failed.empty() ? "" : ", ") + std::string("resource ") + name;
    }
  }
  text +=
      "ok    whisper-server --help\nok    whisper-cli --help\nok    llama-server --help\n"
      "note  Translation offers Norwegian and Swedish: Needs the notes model on this computer\n";
  text += failed.empty() ? "self-check passed\n" : "self-check FAILED: " + failed + "\n";
  return {failed.empty() ? 0 : 1, text};
}

// Each row is one start of the program. Rows with two switches show which one wins, and that a
// switch short of its arguments counts as not given.
TEST_F(DorvuProgram, EverySwitchAnswersWithItsOutputAndStatus) {
  installTools();
  const auto [checked, selfCheck] = freshSelfCheck();
  // One mode with one dictation, which makes the "1 tasks" expected below.
  std::ofstream(work / "modes.json")
      << R"([{"name":"Brief","instruction":"Make it short.","examples":[],"dictations":[{"id":"d1","text":"hej"}]}])";
  // The argument is the relative "absent.json", but the message names the full path.
  const std::string cantRead = "can't read " + (work / "absent.json").string() + "\n";
  // The failures differ in kind: 64 for the rewrite probe's usage, 2 for a command that lacks
  // something it needs, 1 for work that was begun and failed. The local summary prints its usage
  // on standard output, the rewrite probe on standard error. The self-check's report goes to
  // standard error even when it passes. No a.wav exists in the work folder, which is why the
  // diarisation rows end with an unreadable file.
  const std::vector<Case> cases = {
      {"version", {"--version"}, 0, "Dorvu ", "", true},
      {"rewrite probe without its two texts",
       {"--rewrite-probe", "only"},
       64,
       "",
       "usage: dorvu --rewrite-probe <selected> <instruction>\n"},
      {"local summary without its three arguments",
       {"--local-summary", "a.txt", "sv"},
       2,
       "usage: dorvu --local-summary <text file> <language> <out.json>\n",
       ""},
      {"local summary of an unreadable file",
       {"--local-summary", "nope.txt", "sv", "o.json"},
       2,
       "usage: dorvu --local-summary <text file> <language> <out.json>\n",
       ""},
      {"mode requests of a missing file, relative path", {"--mode-requests", "absent.json", "out"}, 2, "", cantRead},
      {"mode requests", {"--mode-requests", "modes.json", "out"}, 0, "1 tasks\n", ""},
      {"microphone probe without --out", {"--mic-probe"}, 2, "", "--mic-probe needs --out DIR\n"},
      {"meeting probe without --out", {"--meeting-probe"}, 2, "", "--meeting-probe needs --out DIR\n"},
      {"the diarisation of a missing file fails",
       {"--diarize", "a.wav", "o.json"},
       1,
       "",
       "diarize failed: The audio file can't be read.",
       true},
      {"self-check", {"--self-check"}, checked, "", selfCheck},
      {"self-check is looked for before the diarisation",
       {"--diarize", "a.wav", "o.json", "--self-check"},
       checked,
       "",
       selfCheck},
      {"a renderer as the last element is passed over",
       {"--mic-probe", "--render-meeting-views"},
       2,
       "",
       "--mic-probe needs --out DIR\n"},
      {"the mail check with two elements is passed over",
       {"--meeting-probe", "--email-check", "a", "b"},
       2,
       "",
       "--meeting-probe needs --out DIR\n"},
      {"the mail check with three elements runs, unreadable files counting as empty",
       {"--email-check", "a", "b", "c"},
       0,
       "FLAGGED: \n",
       ""},
      {"a short notes request gives way to the diarisation",
       {"--diarize", "a.wav", "o.json", "--notes-request", "t.txt"},
       1,
       "",
       "diarize failed: The audio file can't be read.",
       true},
      {"the microphone probe wins over the meeting probe",
       {"--meeting-probe", "--mic-probe"},
       2,
       "",
       "--mic-probe needs --out DIR\n"},
      {"switches match whole elements only", {"--mic-probe=1", "--version"}, 0, "Dorvu ", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Cutting the output to the expected length lets a row leave out what varies, such as the
    // version number after "Dorvu ".
    if (c.prefix) {
      EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    } else {
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Left by the "mode requests" row, which named its folder just "out".
  EXPECT_TRUE(std::filesystem::exists(work / "out" / "tasks.json")) << "relative output folder";
  // The help names every probe the program answers.
  const auto help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* probe : {"--diarize <audio> <out.json>", "--factguard <source>", "--mic-probe --out DIR",
                            "--meeting-probe --out DIR", "--email-request <text file>"})
    EXPECT_NE(help.out.find(probe), std::string::npos) << probe;
}

// The program copied alone, without the resources an installation lays out beside it, does not
// pass: the check names the folder it looked for, and no resource line follows.
TEST_F(DorvuProgram, TheProgramCopiedAloneFailsItsSelfCheck) {
  // With the tools in place the missing resource folder is the only thing left to fail.
  installTools();
  // The bin folder matters: the program looks for share/dorvu beside it, here alone/share/dorvu,
  // which is never made.
  const auto alone = work / "alone" / "bin" / "dorvu";
  std::filesystem::create_directories(alone.parent_path());
  std::error_code ec;
  // A hard link cannot cross file systems, and the work folder may be on another one than the
  // build; the program is copied then.
  std::filesystem::create_hard_link(DORVU_BINARY, alone, ec);
  if (ec) std::filesystem::copy_file(DORVU_BINARY, alone);
  const auto r = run({"--self-check"}, alone.string());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  // The tool line follows the failure directly in the searched text, so a line for a single
  // resource in between would break the match.
  EXPECT_NE(r.err.find("ok    runs from an installation\nFAIL  resources beside the program: " +
                       (work / "alone" / "share" / "dorvu").string() + "\nok    whisper-server --help\n"),
            std::string::npos)
      << r.err;
  // The space at the end matters: "resources beside the program" is in the report and must not
  // match.
  EXPECT_EQ(r.err.find("resource "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("self-check FAILED: resources beside the program"), std::string::npos) << r.err;
}

TEST_F(DorvuProgram, FactGuardAndFollowUpRequestWorkFromFiles) {
  // The source says "klockan tre" and names Anna. The notes say 15 and add Bertil, so those two
  // are reported; Anna is known, and the changed weekday is neither a number nor a name. The
  // digits in [00:12] and [1:02:03] must not be reported as numbers.
  std::ofstream(work / "source.txt") << "Vi ses på måndag klockan tre med Anna.\n";
  std::ofstream(work / "notes.txt") << "[00:12] Vi ses på tisdag klockan 15 med Anna och Bertil.\n[1:02:03]  Klart.\n";
  // A file that cannot be read is no error for these two commands: the fact check prints an empty
  // line, and the follow-up request is still written, with empty notes.
  const std::vector<Case> cases = {
      {"numbers and names never said, the time stamps left out",
       {"--factguard", "source.txt", "notes.txt", "sv"},
       0,
       "15\nBertil\n",
       ""},
      {"unreadable files count as empty", {"--factguard", "gone.txt", "gone2.txt", "sv"}, 0, "\n", ""},
      {"the follow-up request reads missing notes as none", {"--email-request", "gone.txt", "none.json"}, 0, "", ""},
      {"the follow-up request", {"--email-request", "source.txt", "mail.json", "--attendees", "Anna,,Bo"}, 0, "", ""},
      {"an output that cannot be written is left, unsaid",
       {"--email-request", "source.txt", "no folder/mail.json"},
       0,
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  std::ifstream in(work / "mail.json");
  // With exceptions turned off, bad or missing JSON gives a discarded value, which is no object,
  // so the assertion below stops the test instead of a throw.
  const auto body = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(body.is_object());
  EXPECT_EQ(body["task"], "follow_up");
  EXPECT_EQ(body["language"], "sv") << "the language without --lang";
  EXPECT_EQ(body["attendees"], (nlohmann::json{"Anna", "", "Bo"})) << "empty pieces are kept";
  EXPECT_EQ(body["notes"], "Vi ses på måndag klockan tre med Anna.\n");
  EXPECT_EQ(body["meeting"], "Probe");
  // Written by the row whose notes file does not exist: the request is complete apart from its
  // empty notes.
  std::ifstream none(work / "none.json");
  const auto empty = nlohmann::json::parse(none, nullptr, false);
  ASSERT_TRUE(empty.is_object());
  EXPECT_EQ(empty["notes"], "");
  EXPECT_EQ(empty["meeting"], "Probe");
  // The program does not create the folder an output path asks for.
  EXPECT_FALSE(std::filesystem::exists(work / "no folder"));
}

TEST_F(DorvuProgram, NotesProbesWorkFromFiles) {
  // Two paragraphs, at 0 and 12 seconds. The second belongs to voice v1, which the list of voices
  // names Anna. Vallbro and Anna are thus known to the checks; Gustav and Lars are not.
  std::ofstream(work / "t.json")
      << R"({"paragraphs":[{"start":0,"end":8,"speaker":"you","text":"I send the offer to Vallbro tomorrow."},)"
         R"({"start":12,"end":20,"speaker":"others","text":"Anna checks the budget.","voice":"v1"}],)"
         R"("voices":[{"id":"v1","name":"Anna"}]})";
  // The blank first line and the colon after the title are there to be cleaned away, and {1}
  // stands for the first user note.
  std::ofstream(work / "reply.txt") << "\n# Offer for Vallbro:\n\n## Summary\nWe went through the offer {1}.\n"
                                       "## Action items\n- [0:00] Send the offer – You – tomorrow\n"
                                       "- [0:12] Check the budget – Gustav – Friday\n";
  std::ofstream(work / "mail.txt") << "Hi Anna,\n\nthanks for today, Lars calls you.\n- Gustav: checks the budget\n";
  // In the first row {1} becomes "Price first" and the title loses its colon. In the second
  // nothing refers to the note, so it is added under "## Your notes", its 7 seconds shown as
  // [0:07]. That row's argument has three pieces, of which "=x" has no time and "bad" no equals
  // sign, so one note remains. The same mail text gives only Lars in the notes check, but Lars and
  // Gustav in the mail check.
  const std::vector<Case> cases = {
      {"the reply as it is kept",
       {"--notes-check", "t.json", "reply.txt", "--lang", "en", "--user-notes", "5=Price first"},
       0,
       "SUBJECT: Offer for Vallbro\n## Summary\nWe went through the offer Price first.\n## Action items\n"
       "- [0:00] Send the offer – You – tomorrow\n- [0:12] Check the budget – Gustav – Friday\nFLAGGED: Gustav\n",
       ""},
      {"a reply without a title and a user note nobody placed",
       {"--notes-check", "t.json", "mail.txt", "--lang", "en", "--user-notes", "7=Budget=tight|=x|bad"},
       0,
       "SUBJECT: (none)\nHi Anna,\n\nthanks for today, Lars calls you.\n- Gustav: checks the budget\n## Your notes\n"
       "- [0:07] Budget=tight\nFLAGGED: Lars\n",
       ""},
      {"the mail's names in doubt",
       {"--email-check", "t.json", "reply.txt", "mail.txt", "--lang", "en"},
       0,
       "FLAGGED: Lars | Gustav\n",
       ""},
      {"the notes request",
       {"--notes-request", "t.json", "request.json", "--template", "standup", "--lang", "en", "--write-in", "nb",
        "--attendees", "Anna,,Bo"},
       0,
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  std::ifstream in(work / "request.json");
  const auto body = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(body.is_object());
  EXPECT_EQ(body["task"], "meeting_notes");
  // --write-in decides the language of the notes, --lang that of the transcript. The section title
  // "Ferdig" below follows the former.
  EXPECT_EQ(body["language"], "nb");
  EXPECT_EQ(body["transcript_language"], "en");
  EXPECT_EQ(body["template"]["id"], "standup");
  EXPECT_EQ(body["template"]["sections"][0]["title"], "Ferdig");
  EXPECT_EQ(body["attendees"], (nlohmann::json{"Anna", "Bo"})) << "empty names are dropped here";
  EXPECT_EQ(body["has_voices"], true);
  // The plain text has neither times nor speakers, and a blank line between paragraphs.
  EXPECT_EQ(body["transcript_text"], "I send the offer to Vallbro tomorrow.\n\nAnna checks the budget.");
  // The marked transcript has both: the start at 12 seconds becomes [0:12], and v1 is replaced by
  // the name Anna.
  EXPECT_NE(body["transcript"].get<std::string>().find("[0:12] Anna: Anna checks the budget."), std::string::npos);
}

TEST(NotesProbeTest, OptionsFromTheCommandLine) {
  // The user notes are split at "|", then each at its first "=", so "1.5=a=b" is the text "a=b" at
  // 1.5 seconds. The other three are dropped: "x" is not a number, "=z" has no time and "3=" has
  // no text.
  const auto p =
      NotesProbe::fromArguments({"dorvu", "--template", "Standup", "--user-notes", "1.5=a=b|x=y|=z|3=", "--lang"});
  EXPECT_EQ(p.templateID, "Standup");  // matches no built-in id, so the standard template is used
  ASSERT_EQ(p.userNotes.size(), 1u);
  EXPECT_EQ(p.userNotes[0], (std::pair<double, std::string>{1.5, "a=b"}));
  EXPECT_EQ(p.language, "sv");  // "--lang" as the last element counts as absent
  EXPECT_FALSE(p.writeIn);
}

TEST(CommandChoiceTest, TimeStampsAreTakenOutOfGeneratedText) {
  // A mark has one or two digits first and exactly two in each later group, so [123:45], [1:2] and
  // [12:34:5] stay, as does one whose bracket never closes. White space before a mark is kept
  // while that after it goes, which is how "a [9:59]\tb" keeps a single space.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[00:12] Hej", "Hej"},
      {"[1:02:03]   Hej", "Hej"},
      {"a [9:59]\tb", "a b"},
      {"[123:45] x", "[123:45] x"},
      {"[1:2] x", "[1:2] x"},
      {"[12:34", "[12:34"},
      {"[12:34:5] x", "[12:34:5] x"},
      {"", ""},
      // The white space after a mark, a line break included, goes with it.
      {"Klart. [0:12]\nVi ses", "Klart. Vi ses"},
      {"[0:12]\r\n Hej", "Hej"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(withoutTimeStamps(in), out) << in;
}

TEST_F(DorvuProgram, RewriteProbeInLocalModeSendsNothing) {
  // The setting has to be on disk before the program starts. Both texts are given below, so status
  // 2 comes from Local Mode and not from the usage check, which would answer 64.
  writeSettings(R"({"localModeEnabled": true})");
  auto r = run({"--rewrite-probe", "selected text", "make it formal"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Local Mode is on: Rewrite sends nothing\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(DorvuProgram, ProbesLeaveNoLinesInTheLog) {
  // Two runs that stop for want of --out and one that gets its folder but no cycles. The root is
  // new for this test, so a log file could only come from these three.
  run({"--mic-probe"});
  run({"--meeting-probe"});
  run({"--mic-probe", "--out", (work / "mic").string(), "--cycles", "0"});
  EXPECT_FALSE(std::filesystem::exists(root / "state" / "Logs" / "dorvu.log"));
}

TEST(CommandChoiceTest, FixedArgumentsAndNamedOptions) {
  {
    SCOPED_TRACE("the output folder is always the element after the switch");
    // The element after the switch looks like an option, yet it is taken as the folder's name.
    // optionValue searches the whole line by itself and still finds "t.json" behind the same
    // element.
    std::vector<std::string> argv{"dorvu", "--render-meeting-views", "--transcript", "t.json"};
    auto c = chooseCommand(argv);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->command, Command::RenderMeetingViews);
    EXPECT_EQ(c->positional, std::vector<std::string>{"--transcript"});
    EXPECT_EQ(optionValue(argv, "--transcript"), "t.json");
    EXPECT_TRUE(silencesLog(c->command));
  }
  {
    SCOPED_TRACE("nothing applies: the application starts");
    // A link to open is not a switch, so it does not keep the application from starting.
    EXPECT_FALSE(chooseCommand({"dorvu"}));
    EXPECT_FALSE(chooseCommand({"dorvu", "dorvu://transcript/123"}));
  }
  {
    SCOPED_TRACE("a switch without its arguments, and nothing else: the application starts without them");
    // A command line with a switch that is short of elements, and what the application may see of
    // it.
    struct Lacking {
      std::vector<std::string> argv;
      std::vector<std::string> application;
    };
    // The switch and the elements after it go, and what stood before it stays: "a.wav" before
    // --email-check is kept, while "t.json" and "n.txt" are not mistaken for files to open.
    // --status-panel is no command and is kept as well.
    for (const auto& l : std::vector<Lacking>{
             {{"dorvu", "--render-meeting-views"}, {"dorvu"}},
             {{"dorvu", "--mode-requests", "modes.json"}, {"dorvu"}},
             {{"dorvu", "a.wav", "--email-check", "t.json", "n.txt"}, {"dorvu", "a.wav"}},
             {{"dorvu", "--status-panel", "--diarize", "a.wav"}, {"dorvu", "--status-panel"}},
         }) {
      SCOPED_TRACE(l.argv[1]);
      EXPECT_FALSE(chooseCommand(l.argv));
      EXPECT_EQ(applicationArguments(l.argv), l.application);
    }
    // With no command switch on the line nothing is taken away.
    EXPECT_EQ(applicationArguments({"dorvu", "dorvu://transcript/1", "b.wav"}),
              (std::vector<std::string>{"dorvu", "dorvu://transcript/1", "b.wav"}));
  }
  {
    SCOPED_TRACE("row order, not position, decides");
    // --mode-requests comes first and has all its arguments, but --factguard has the earlier row
    // in the table and is chosen.
    auto c = chooseCommand({"dorvu", "--mode-requests", "a", "b", "--factguard", "s", "g", "sv"});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->command, Command::FactGuard);
    EXPECT_FALSE(silencesLog(c->command));
  }
}

TEST(CommandChoiceTest, DiarisationOptions) {
  // The elements after the two fixed arguments, and the threshold they must give.
  struct NumberCase {
    std::vector<std::string> tail;
    std::optional<double> threshold;
  };
  // The whole element has to be a number: a space before it or a letter after it makes the option
  // count as not given, rather than as 0.7. The last two rows have no value or no option at all.
  const std::vector<NumberCase> numbers = {
      {{"--threshold", "0.7"}, 0.7},           {{"--threshold", "abc"}, std::nullopt},
      {{"--threshold", " 0.7"}, std::nullopt}, {{"--threshold", "0.7x"}, std::nullopt},
      {{"--threshold"}, std::nullopt},         {{}, std::nullopt},
  };
  for (const auto& n : numbers) {
    std::vector<std::string> argv{"dorvu", "--diarize", "a.wav", "out.json"};
    argv.insert(argv.end(), n.tail.begin(), n.tail.end());
    auto c = chooseCommand(argv);
    ASSERT_TRUE(c);
    EXPECT_EQ(diarizeOptions(argv, *c).threshold, n.threshold) << (n.tail.size() > 1 ? n.tail[1] : "");
  }
  std::vector<std::string> plain{"dorvu", "--diarize", "a.wav", "out.json"};
  auto o = diarizeOptions(plain, *chooseCommand(plain));
  // Without --models the models go to a folder in the system's temporary directory, and squeezing
  // is on unless --no-squeeze is given.
  EXPECT_EQ(o.models, std::filesystem::temp_directory_path() / "dorvu-diarize-models");
  EXPECT_TRUE(o.squeeze);
  // The relative "a.wav" is made absolute when the options are read.
  EXPECT_TRUE(o.audio.is_absolute());
  EXPECT_EQ(o.audio.filename(), "a.wav");
  std::vector<std::string> full{"dorvu", "--diarize",    "a.wav", "out.json", "--models",
                                "/m",    "--no-squeeze", "--fa",  "1e-3"};
  auto f = diarizeOptions(full, *chooseCommand(full));
  EXPECT_EQ(f.models, "/m");
  EXPECT_FALSE(f.squeeze);
  // A number with an exponent is accepted, so 1e-3 is 0.001. --fb was not given and stays without
  // a value.
  EXPECT_EQ(f.fa, 1e-3);
  EXPECT_FALSE(f.fb);
}

// The table is the one source of the dispatch, the usage lines and --help: every command has one
// row, each row's switch reaches its command with its arguments and is passed over without them,
// and --help shows each row as the usage line does.
TEST(CommandChoiceTest, TheTableDrivesDispatchUsageAndHelp) {
  const auto rows = commandSwitches();
  std::set<Command> seen;
  // insert reports false for a command that is already in the set, which is how a second row shows
  // up.
  for (const auto& row : rows) EXPECT_TRUE(seen.insert(row.command).second) << row.name << " has a second row";
  // Counts the commands by the last one's value, so Dictate has to stay last in the enum and the
  // values have to run from 0 without gaps. A command added after Dictate would not be counted
  // here.
  EXPECT_EQ(seen.size(), size_t(Command::Dictate) + 1) << "a command without a row";
  const std::string help = helpText("/d", "/s", "/l");
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    // Compares addresses, not contents: `rows` has to be a view of the very table commandSwitch
    // looks in, and a copy of it would fail here.
    EXPECT_EQ(&commandSwitch(row.command), &row);
    // The form shared by both texts: two spaces, the switch and, if it has them, its arguments.
    std::string shown = "  " + std::string(row.name);
    if (!row.arguments.empty()) shown += " " + std::string(row.arguments);
    // The space or line break after the text keeps a row from being found as the beginning of a
    // longer one.
    const bool listed =
        help.find("\n" + shown + " ") != std::string::npos || help.find("\n" + shown + "\n") != std::string::npos;
    EXPECT_TRUE(listed) << "not in --help as its usage line has it";
    // Dropping one of the two leading spaces leaves the single one that belongs after "dorvu".
    EXPECT_EQ(usageLine(row.command), "usage: dorvu" + shown.substr(1) + "\n");
    std::vector<std::string> argv{"dorvu", std::string(row.name)};
    for (int i = 0; i < row.fixedArguments; ++i) argv.push_back("arg" + std::to_string(i));
    auto chosen = chooseCommand(argv);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->command, row.command);
    // A row may have a negative fixedArguments. The loop above then adds nothing, and max turns
    // the expected count into 0 where the conversion to size_t would make it huge.
    EXPECT_EQ(chosen->positional.size(), size_t(std::max(row.fixedArguments, 0)));
    if (row.fixedArguments > 0) {
      // Taking away the last argument turns a complete command into one that is passed over, and
      // none of its remaining elements reach the application.
      argv.pop_back();
      EXPECT_FALSE(chooseCommand(argv)) << "one element short, the switch is passed over";
      EXPECT_EQ(applicationArguments(argv), std::vector<std::string>{"dorvu"});
    }
  }
  // These switches are listed in --help too, but must never be chosen as commands, even with an
  // element after them.
  for (const auto& s : applicationSwitches()) {
    EXPECT_NE(help.find("  " + std::string(s.name)), std::string::npos) << s.name;
    EXPECT_FALSE(chooseCommand({"dorvu", std::string(s.name), "x"})) << s.name << " is the application's";
  }
  EXPECT_NE(help.find("  data      /d\n  settings  /s\n  logs      /l\n"), std::string::npos);
}

TEST_F(DorvuProgram, HelpIsTheTablesAndUnknownSwitchesPointToIt) {
  const auto help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  // The folders are those the program derives from DORVU_ROOT, so this also checks that data,
  // settings and logs all lie below the root.
  EXPECT_EQ(help.out, helpText(root / "data", root / "config", root / "state" / "Logs"));
  EXPECT_EQ(run({"-h"}).out, help.out);
  const auto unknown = run({"--no-such-switch"});
  EXPECT_EQ(unknown.status, 64);
  EXPECT_EQ(unknown.err, "dorvu: unknown option --no-such-switch\nTry dorvu --help.\n");
}

// A switch followed by too few elements is passed over: with no other switch the program starts
// as the application, which here finds a copy running and hands it what it was given. The
// passed-over switch's elements are not handed on as files to open.
TEST_F(DorvuProgram, ASwitchLackingItsArgumentsStartsTheApplication) {
  // Handed-over items arrive in a callback that may run on another thread, so `handed` is touched
  // only with the lock held. These are declared before `running` so that they outlive it and its
  // callback.
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> handed;
  bool handedOver = false;
  // The test itself plays the copy already running, in the runtime folder below the program's
  // root. It has to keep the claim to the end: each program started below finds it, hands over its
  // items and ends with status 0 instead of opening a window.
  auto running = SingleInstance::claim(
      root / "runtime", {},
      [&](std::vector<std::string> items) {
        std::lock_guard g(lock);
        handed.push_back(std::move(items));
        cv.notify_all();
      },
      handedOver);
  ASSERT_TRUE(running && *running);
  // The file has to exist for the last run, which names it before a switch that lacks an argument.
  std::ofstream(work / "a.wav") << "RIFF";
  const std::vector<std::vector<std::string>> cases = {
      {"--email-check", "t.json", "n.txt"},
      {"--factguard", "a.txt", "b.txt"},
      {"--diarize", "a.wav"},
      {"--render-meeting-views"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].front());
    auto r = run(cases[i]);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
    // Taken only after the run has ended. Held during the run, it would keep the callback from
    // storing what the program hands over.
    std::unique_lock g(lock);
    // Every run hands over one list, empty or not, so run i is answered by handed[i]. The wait
    // covers a callback that comes after the program has ended, and the time limit keeps a failure
    // from hanging the test.
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return handed.size() > i; }))
        << "the application never started";
    EXPECT_TRUE(handed[i].empty()) << "the passed-over switch's elements were handed on";
  }
  // A file before the switch is still the application's to open.
  auto r = run({"a.wav", "--diarize", "o.json"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::unique_lock g(lock);
  // One list more than the four from the loop.
  ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return handed.size() > cases.size(); }));
  // The relative name arrives as a full path, which the running copy can open whatever its own
  // folder is. "o.json" stood after the switch and is gone.
  EXPECT_EQ(handed.back(), std::vector<std::string>{(work / "a.wav").string()});
}

TEST(CommandChoiceTest, AttendeesKeepEmptyPiecesUntrimmed) {
  // Cut at the commas and nowhere else: "Ann,,Bo" gives three pieces, and spaces around a name
  // stay. The notes request drops the empty pieces itself, the follow-up request keeps them. An
  // option that is missing or has no value gives an empty list.
  EXPECT_EQ(attendees({"dorvu", "--attendees", "Ann,,Bo"}), (std::vector<std::string>{"Ann", "", "Bo"}));
  EXPECT_EQ(attendees({"dorvu", "--attendees", " Ann , Bo"}), (std::vector<std::string>{" Ann ", " Bo"}));
  EXPECT_TRUE(attendees({"dorvu", "--email-request", "t", "o"}).empty());
  EXPECT_TRUE(attendees({"dorvu", "--attendees"}).empty());
}
