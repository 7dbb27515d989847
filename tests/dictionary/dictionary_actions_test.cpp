/*
 * Drives dictionary actions (adding a selection, export, import) without a real interface and
 * checks what the user would see, what is stored and what is logged. A fixture replaces each
 * interface call with a recorder and holds panel answers and queued work until the test lets them
 * run. A typical test starts an action, answers the panel it opened, drains both queues and then
 * compares the event list, the store and the log. Because the test decides when each step happens,
 * it can also destroy the actions or change the dictionary between two steps.
 */
#include "dictionary/dictionary_actions.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "dictionary/dictionary_store.h"
#include "platform/atomic_file.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

using Alert = DictionaryAlert;

// Differs from the creation time that entry() sets, so a test can tell an entry stamped by the
// actions' clock from one made by the helper.
const DictionaryEntry::Time kNow = fromReferenceSeconds(800000000);

// Builds an entry with a fresh random id; fields not set here keep their defaults, and a test
// changes them afterwards when it needs to, as with a disabled entry.
DictionaryEntry entry(std::string term, std::optional<std::string> replacement = std::nullopt,
                      std::vector<std::string> aliases = {}) {
  DictionaryEntry e;
  e.id = Uuid::random();
  e.term = std::move(term);
  e.replacement = std::move(replacement);
  e.aliases = std::move(aliases);
  e.createdAt = fromReferenceSeconds(700000000);
  return e;
}

// The interface as a recorder: every service call becomes one line of `events`, in order; panel
// completions are kept for the test to run, as a real panel runs them later.
struct Fixture {
  // Members are built in this order and destroyed in reverse. The log, settings, store and actions
  // each use members above them, and the temporary folder must outlive them all, so moving a line
  // can break construction or teardown.
  test::TempDir dir;
  DorvuLogger log{{dir / "Logs", false}};
  UserDefaults defaults{dir / "settings.json", {}};
  DictionaryStore store{{defaults, log, {}, [] { return kNow; }}};
  // Order matters here: most tests compare the whole list, so an extra, absent or swapped call
  // fails them.
  std::vector<std::string> events;
  std::vector<Alert> alerts;
  std::optional<DictionarySavePanel> savePanel;
  std::optional<DictionaryOpenPanel> openPanel;
  // Holds the answer function of the panel opened last; opening another panel overwrites it.
  DictionaryActions::PanelCompletion pending;
  bool panelOpen = false;
  std::vector<double> progress;
  // Work posted to either queue waits until a test drains it, which lets a test stop between the
  // worker's step and the main thread's.
  ManualQueue main;
  ManualQueue worker;
  // Held by pointer so that a test can destroy the actions early with reset(). Calling services()
  // while the fixture is still being built works because its lambdas only store the fixture's
  // address, and the members they use are declared above. For the same reason a fixture must stay
  // where it was made.
  std::unique_ptr<DictionaryActions> actions = std::make_unique<DictionaryActions>(
      store, log, services(), DictionaryActions::Queues{main, worker}, [] { return kNow; });

  // Each lambda writes into this fixture, so the returned services must not be called after it is
  // gone.
  DictionaryActions::Services services() {
    DictionaryActions::Services s;
    // Returns at once without answering, so the action under test has to carry on from the
    // completion alone.
    s.beginSavePanel = [this](const DictionarySavePanel& p, DictionaryActions::PanelCompletion done) {
      savePanel = p;
      pending = std::move(done);
      events.push_back("save panel");
    };
    s.beginOpenPanel = [this](const DictionaryOpenPanel& p, DictionaryActions::PanelCompletion done) {
      openPanel = p;
      pending = std::move(done);
      events.push_back("open panel");
    };
    s.runAlert = [this](const Alert& a) {
      alerts.push_back(a);
      events.push_back("alert " + a.title);
    };
    // The seconds are cut to three characters: 1.5 becomes "1.500000" and then "1.5", which the
    // tests see as "@1.5".
    s.showToast = [this](const std::string& title, const std::optional<std::string>& detail, double seconds) {
      events.push_back("toast " + title + (detail ? " / " + *detail : "") + " @" +
                       std::to_string(seconds).substr(0, 3));
    };
    s.showNotice = [this](const std::string& title, const std::string& detail) {
      events.push_back("notice " + title + " / " + detail);
    };
    // A prefilled term adds " with ..." to the event, so opening the page empty and opening it
    // prefilled cannot be mistaken for each other.
    s.openDictionary = [this](const std::optional<std::string>& term) {
      events.push_back("open dictionary" + (term ? " with " + *term : std::string()));
    };
    // Reads the flag at the time of the call, so a test can open or close the status panel between
    // two actions.
    s.statusPanelIsOpen = [this] { return panelOpen; };
    s.refreshStatusPanel = [this] { events.push_back("status panel"); };
    // Progress is kept out of the event list, so tests that compare events do not depend on how
    // many steps an import reports.
    s.showImportProgress = [this](double fraction) { progress.push_back(fraction); };
    return s;
  }

  // Plays the user's answer to the open panel, with nullopt for cancel, and then runs all the work
  // that follows from it. Without a waiting panel the assertion fails and leaves only this helper;
  // the calling test goes on.
  void answerPanel(std::optional<std::filesystem::path> path) {
    ASSERT_TRUE(pending);
    auto done = std::move(pending);
    // Cleared before the call, since a moved-from function may still hold something, and since the
    // completion could itself open a panel whose answer must not be wiped afterwards. A second
    // answer to the same panel then fails the assertion above.
    pending = nullptr;
    done(std::move(path));
    settle();
  }

  // Runs the import's steps, on the worker and back on the main thread, until none is left.
  void settle() {
    // Work on one queue may post to the other, so a single pass is not enough. The loop ends only
    // after a pass in which both queues ran nothing, which holds whichever of the two is drained
    // first.
    while (worker.drain() + main.drain() > 0) {
    }
  }

  std::string logText() {
    // Waits for the logger before reading, or a line just logged could still be absent from the
    // file. A log that cannot be read gives an empty string, which is how tests check that nothing
    // was logged.
    log.waitIdle();
    auto b = readWholeFile(dir / "Logs" / "dorvu.log");
    return b ? std::string(b->begin(), b->end()) : "";
  }

  std::vector<std::string> terms() const {
    std::vector<std::string> out;
    for (const auto& e : store.entries()) out.push_back(e.term);
    return out;
  }

  std::filesystem::path write(const std::string& name, const std::string& content) {
    const auto path = dir / name;
    // An EXPECT, because the ASSERT macros return without a value and do not compile in a function
    // that returns a path.
    EXPECT_TRUE(writeFileAtomically(path, content));
    return path;
  }
};

}  // namespace

// A selection has three possible outcomes: a short term is added at once, a doubtful one opens the
// page prefilled, and an unusable one opens the page empty.
TEST(DictionaryShortcutTest, SelectionsAreAddedPrefilledOrOpenThePage) {
  struct Case {
    const char* name;
    std::optional<std::string> selection;
    std::vector<std::string> events;
    std::string logLine;
    std::optional<std::string> added;
  };
  // The logged length is that of the trimmed text: the first selection loses its quotes and
  // exclamation mark and leaves "Hello, world", 12 characters with the inner comma kept. "red
  // fox\njumps" has only three words but is still prefilled, with the line break turned into a
  // space. The "too long" log line serves every prefilled case, even the single dash. The last
  // selection, 130 + 2 = 132 characters, is not even prefilled.
  const Case cases[] = {
      {"sentence punctuation",
       "\u2018Hello, world!\u2019",
       {"notice Added to dictionary / Dorvu will listen for \u201CHello, world\u201D"},
       "INFO Dictionary shortcut: quick-adding 12-char term",
       "Hello, world"},
      {"guillemets",
       "\u00AB Kubernetes \u00BB",
       {"notice Added to dictionary / Dorvu will listen for \u201CKubernetes\u201D"},
       "INFO Dictionary shortcut: quick-adding 10-char term",
       "Kubernetes"},
      {"four words",
       "one two three four",
       {"open dictionary with one two three four"},
       "INFO Dictionary shortcut: selection too long (18 chars) \u2014 prefilling",
       std::nullopt},
      {"two lines",
       "red fox\njumps",
       {"open dictionary with red fox jumps"},
       "INFO Dictionary shortcut: selection too long (13 chars) \u2014 prefilling",
       std::nullopt},
      {"an address",
       "anna@example.com",
       {"open dictionary with anna@example.com"},
       "INFO Dictionary shortcut: selection too long (16 chars) \u2014 prefilling",
       std::nullopt},
      {"a lone dash",
       "-",
       {"open dictionary with -"},
       "INFO Dictionary shortcut: selection too long (1 chars) \u2014 prefilling",
       std::nullopt},
      {"only punctuation",
       "(\u201C\u201D)",
       {"open dictionary"},
       "INFO Dictionary shortcut: no usable selection \u2014 opening window",
       std::nullopt},
      {"nothing read",
       std::nullopt,
       {"open dictionary"},
       "INFO Dictionary shortcut: no usable selection \u2014 opening window",
       std::nullopt},
      {"too long to prefill",
       std::string(130, 'a') + " b",
       {"open dictionary"},
       "INFO Dictionary shortcut: no usable selection \u2014 opening window",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture per case, so a term added by one case cannot count as already known in the
    // next.
    Fixture f;
    f.actions->quickAddSelectionToDictionary(c.selection);
    EXPECT_EQ(f.events, c.events);
    const std::string log = f.logText();
    // The added newline pins the end of the log line, so extra text after the expected words fails
    // too.
    EXPECT_NE(log.find(c.logLine + "\n"), std::string::npos) << log;
    // Only lengths reach the log, never the selected text.
    if (c.selection && c.selection->size() > 1) {
      // One-character selections are left out of this check, as a lone dash could turn up in the
      // log's own text by chance.
      EXPECT_EQ(log.find(*c.selection), std::string::npos);
    }
    if (c.added) {
      EXPECT_EQ(f.terms(), std::vector<std::string>{*c.added});
    } else {
      EXPECT_TRUE(f.store.entries().empty());
    }
  }
}

TEST(DictionaryShortcutTest, AddedEntryIsPlainEnabledAndSaved) {
  Fixture f;
  // With an entry already present, the checks below also show that a new term goes to the end of
  // the list.
  f.store.add(entry("first"));
  f.panelOpen = true;
  f.actions->quickAddDictionaryTerm("GraphQL");
  ASSERT_EQ(f.store.entries().size(), 2u);
  const DictionaryEntry& e = f.store.entries().back();
  EXPECT_EQ(e.term, "GraphQL");
  EXPECT_TRUE(e.enabled);
  EXPECT_FALSE(e.purpose);
  EXPECT_FALSE(e.replacement);
  EXPECT_FALSE(e.language);
  EXPECT_FALSE(e.note);
  EXPECT_FALSE(e.matchCase);
  EXPECT_FALSE(e.lastUsedAt);
  EXPECT_FALSE(e.seedID);
  EXPECT_TRUE(e.aliases.empty());
  EXPECT_EQ(e.spacing, DictionaryEntry::SpacingRule::KeepSpaces);
  EXPECT_EQ(e.useCount, 0);
  EXPECT_EQ(e.createdAt, kNow);
  bool clean = false;
  // Decodes the record in the settings instead of asking the store, which proves that the new
  // entry was saved and not just held in memory.
  EXPECT_EQ(DictionaryStore::decodeStored(*f.defaults.data(DictionaryStore::kRecordKey), clean).size(), 2u);
  EXPECT_EQ(f.events, (std::vector<std::string>{
                          "notice Added to dictionary / Dorvu will listen for \u201CGraphQL\u201D", "status panel"}));
  // With the status panel closed nothing is rebuilt.
  f.panelOpen = false;
  f.events.clear();
  f.actions->quickAddDictionaryTerm("Terraform2");
  EXPECT_EQ(f.events,
            std::vector<std::string>{"notice Added to dictionary / Dorvu will listen for \u201CTerraform2\u201D"});
}

TEST(DictionaryShortcutTest, KnownSpokenFormsAndReplacementsAreNotAddedTwice) {
  struct Case {
    const char* name;
    std::string selection;
    std::string reportedTerm;
  };
  // Each selection matches one of the five entries added below in a different way. "STRASSE"
  // equals "Straße" only under full case folding, where ß becomes ss; plain lowercasing would give
  // "strasse" and miss it. The notice names the stored entry's term, not the selected text: "best
  // regards, anna" is found through a replacement and reported as "br".
  for (const Case& c : {Case{"alias in another case", "KUBE CTL", "kubectl"},
                        {"replacement of a shortcut", "best regards, anna", "br"},
                        {"term of a disabled entry", "Grafana", "grafana"},
                        {"folded case", "STRASSE", "Stra\u00DFe"},
                        {"accented capitals", "\u00C5SA", "\u00C5sa"}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.store.add(entry("kubectl", std::nullopt, {"kube ctl"}));
    f.store.add(entry("br", "Best regards, Anna"));
    auto disabled = entry("grafana");
    disabled.enabled = false;
    // A disabled entry still counts as known, so selecting its word neither adds a second entry
    // nor goes unanswered.
    f.store.add(disabled);
    f.store.add(entry("Stra\u00DFe"));
    f.store.add(entry("\u00C5sa"));
    const auto before = f.store.entries();
    f.actions->quickAddSelectionToDictionary(c.selection);
    // Compares with a copy of the list taken before the call, so a duplicate or a change of order
    // would show.
    EXPECT_EQ(f.store.entries(), before);
    EXPECT_EQ(f.events, std::vector<std::string>{"notice Already in your dictionary / \u201C" + c.reportedTerm +
                                                 "\u201D is already there"});
  }
}

TEST(DictionaryExportTest, ConfirmedExportIsWrittenLoggedAndToasted) {
  Fixture f;
  f.store.add(entry("kubectl"));
  f.store.add(entry("br", "Best regards"));
  f.actions->exportDictionary();
  ASSERT_TRUE(f.savePanel);
  EXPECT_EQ(*f.savePanel, (DictionarySavePanel{
                              "Export Dorvu Dictionary", "dorvu-dictionary.json", {DictionaryFileKind::Json}, true}));
  EXPECT_EQ(f.events, std::vector<std::string>{"save panel"});  // nothing written before the answer

  // The chosen file already exists, as when the user agrees to replace it. If any of the old text
  // stayed behind, the JSON parse below would fail.
  const auto target = f.write("old.json", "previous content");
  f.answerPanel(target);
  auto written = readWholeFile(target);
  ASSERT_TRUE(written);
  const auto doc = nlohmann::json::parse(written->begin(), written->end());
  EXPECT_EQ(doc["dorvuDictionaryVersion"], 1);
  ASSERT_EQ(doc["entries"].size(), 2u);
  // Entries are written in the store's order, so index 1 is "br".
  EXPECT_EQ(doc["entries"][1]["replacement"], "Best regards");
  EXPECT_EQ(f.events.back(), "toast Dictionary exported @1.5");
  EXPECT_NE(f.logText().find("INFO Dictionary exported (2 entries) to " + target.string() + "\n"), std::string::npos);

  // The file round-trips into an empty dictionary.
  Fixture other;
  // Gives the bytes straight to the store, with no panel or queue involved, so this checks the
  // file format alone.
  auto counts = other.store.importFile(*written);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->added, 2);
  EXPECT_EQ(other.terms(), (std::vector<std::string>{"kubectl", "br"}));
}

// An empty dictionary is no reason to refuse: the file is still written, and the log counts 0
// entries.
TEST(DictionaryExportTest, EmptyDictionaryWritesAnEnvelopeWithoutEntries) {
  Fixture f;
  f.actions->exportDictionary();
  const auto target = f.dir / "empty.json";
  f.answerPanel(target);
  auto written = readWholeFile(target);
  ASSERT_TRUE(written);
  const auto doc = nlohmann::json::parse(written->begin(), written->end());
  EXPECT_TRUE(doc["entries"].empty());
  EXPECT_NE(f.logText().find("Dictionary exported (0 entries) to "), std::string::npos);
}

TEST(DictionaryExportTest, CancelWritesAndShowsNothing) {
  Fixture f;
  f.store.add(entry("kubectl"));
  f.actions->exportDictionary();
  f.answerPanel(std::nullopt);
  EXPECT_EQ(f.events, std::vector<std::string>{"save panel"});
  // A cancel is not logged either, neither as an error nor as an export of nothing.
  EXPECT_EQ(f.logText(), "");
  EXPECT_FALSE(std::filesystem::exists(f.dir / "dorvu-dictionary.json"));
}

TEST(DictionaryExportTest, WriteFailureIsLoggedAndShown) {
  Fixture f;
  f.actions->exportDictionary();
  // The parent folder does not exist, so the write fails. The message names only the file, not its
  // folder, and the same sentence goes to the alert and the log.
  f.answerPanel(f.dir / "missing folder" / "d.json");
  ASSERT_EQ(f.alerts.size(), 1u);
  EXPECT_EQ(f.alerts[0].title, "Couldn't export");
  EXPECT_EQ(f.alerts[0].informativeText, "Could not save d.json.");
  EXPECT_TRUE(f.alerts[0].buttons.empty());
  EXPECT_EQ(f.events, (std::vector<std::string>{"save panel", "alert Couldn't export"}));  // no toast
  EXPECT_NE(f.logText().find("ERROR Dictionary export failed: Could not save d.json.\n"), std::string::npos);
}

TEST(DictionaryExportTest, DamagedTextInAnEntryStillExports) {
  Fixture f;
  // The byte C3 opens a two-byte UTF-8 character whose second byte is absent. The JSON library by
  // default throws when it serializes such text, so the export has to replace the broken byte with
  // U+FFFD for the file to be written at all.
  f.store.setEntries({entry(std::string("caf\xC3", 4))});
  f.actions->exportDictionary();
  const auto target = f.dir / "d.json";
  f.answerPanel(target);
  auto written = readWholeFile(target);
  ASSERT_TRUE(written);
  const auto doc = nlohmann::json::parse(written->begin(), written->end());
  EXPECT_EQ(doc["entries"][0]["term"], "caf\uFFFD");
}

TEST(DictionaryExportTest, ConfirmedExportIsWrittenAfterTheActionsAreGone) {
  Fixture f;
  f.store.add(entry("kubectl"));
  f.actions->exportDictionary();
  // The completion still waits in the fixture after the actions are destroyed, so it must not
  // reach back into them. The file and the log line are still due because the user has confirmed
  // the export; only the toast is dropped. An import answered this late does nothing instead.
  f.actions.reset();
  const auto target = f.dir / "late.json";
  f.answerPanel(target);
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(f.events, std::vector<std::string>{"save panel"});  // nobody left to show a toast
  EXPECT_NE(f.logText().find("Dictionary exported (1 entries) to "), std::string::npos);
}

TEST(DictionaryImportActionTest, CountsAreShownInTheAlertThenTheToast) {
  Fixture f;
  f.store.add(entry("alpha"));
  f.store.add(entry("beta"));
  // Ten rows: seven new words, two already known, one repeated within the file.
  const auto file = f.write("words.txt", "alpha\nbeta\ngamma\ndelta\nepsilon\nzeta\neta\ntheta\niota\ngamma\n");
  f.actions->importDictionary();
  ASSERT_TRUE(f.openPanel);
  EXPECT_EQ(f.openPanel->title, "Import Dictionary");
  EXPECT_EQ(f.openPanel->message,
            "A word list (CSV or text, one word or \"said,written\" per row), or a file from Wispr Flow, VoiceInk, "
            "Dragon, macOS Text Replacements or Dorvu.");
  EXPECT_EQ(f.openPanel->allowedKinds.size(), 5u);
  EXPECT_FALSE(f.openPanel->allowsMultipleFiles);
  EXPECT_FALSE(f.openPanel->canChooseFolders);
  EXPECT_EQ(f.store.entries().size(), 2u);  // nothing read before the answer

  f.answerPanel(file);
  EXPECT_EQ(f.terms(),
            (std::vector<std::string>{"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota"}));
  ASSERT_EQ(f.alerts.size(), 1u);
  // The counts add up: 7 added and 3 skipped make the 10 rows. Skipped are alpha and beta, already
  // in the store, and the second gamma.
  EXPECT_EQ(f.alerts[0], (Alert{Alert::Style::Informational,
                                "Dictionary imported",
                                "Added: 7\nSkipped (already in the dictionary, or empty): 3\nRows in file: 10",
                                {"OK"}}));
  // The alert comes before the toast, and the toast gives only the number added.
  EXPECT_EQ(f.events,
            (std::vector<std::string>{"open panel", "alert Dictionary imported", "toast Imported 7 entries @1.5"}));
  EXPECT_NE(f.logText().find("INFO Dictionary imported: +7, skipped 3 of 10\n"), std::string::npos);
}

// A list whose last quote is never closed gets the same alert and log line as any other: the
// three counts alone, the rows the quote swallowed among the file's rows.
TEST(DictionaryImportActionTest, RowsCutByAnOpenQuoteGetThePlainCounts) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> terms;
    std::string counts;
    std::string log;
  };
  // Swallowed rows are neither added nor skipped, so the counts need not add up: in the second
  // case 2 added and 0 skipped stand beside 4 rows, the other 2 lying behind the quote. In the
  // third case alpha, beta, gamma and delta make 4 rows; the empty line and the one with only
  // spaces are not counted, while delta counts without a line end.
  const Case cases[] = {
      {"the last row",
       "alpha\nbeta\n\"gamma,delta\n",
       {"alpha", "beta"},
       "Added: 2\nSkipped (already in the dictionary, or empty): 0\nRows in file: 3",
       "INFO Dictionary imported: +2, skipped 0 of 3\n"},
      {"two data lines after it",
       "alpha\nbeta\n\"gamma,delta\nepsilon\n",
       {"alpha", "beta"},
       "Added: 2\nSkipped (already in the dictionary, or empty): 0\nRows in file: 4",
       "INFO Dictionary imported: +2, skipped 0 of 4\n"},
      {"blank lines are no rows, CR LF ends one",
       "alpha\r\n\"beta\r\n\r\n  \r\ngamma\r\ndelta",
       {"alpha"},
       "Added: 1\nSkipped (already in the dictionary, or empty): 0\nRows in file: 4",
       "INFO Dictionary imported: +1, skipped 0 of 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const auto file = f.write("words.csv", c.file);
    f.actions->importDictionary();
    f.answerPanel(file);
    EXPECT_EQ(f.terms(), c.terms);
    ASSERT_EQ(f.alerts.size(), 1u);
    EXPECT_EQ(f.alerts[0], (Alert{Alert::Style::Informational, "Dictionary imported", c.counts, {"OK"}}));
    EXPECT_NE(f.logText().find(c.log), std::string::npos) << f.logText();
    // The toast uses the singular for a single entry, which the third case covers.
    EXPECT_EQ(f.events, (std::vector<std::string>{"open panel", "alert Dictionary imported",
                                                  "toast Imported " + std::to_string(c.terms.size()) +
                                                      (c.terms.size() == 1 ? " entry @1.5" : " entries @1.5")}));
  }
}

TEST(DictionaryImportActionTest, FailuresAreShownAndChangeNothing) {
  struct Case {
    const char* name;
    // A function and not a path, because each case runs in its own fixture and the file has to be
    // made in that fixture's folder.
    std::function<std::filesystem::path(Fixture&)> file;
    std::string description;
  };
  const std::string unreadable =
      "Dorvu can't read this file. It takes a word list (CSV or text, one word or \"said,written\" per row), or a "
      "dictionary file from Wispr Flow, VoiceInk, Dragon, macOS Text Replacements or Dorvu.";
  // An empty description means the exact wording is left open: the test then only requires that
  // the alert has some text.
  const Case cases[] = {
      {"JSON of another kind", [](Fixture& f) { return f.write("x.json", R"(["kubectl", 1, {"a": null}])"); },
       unreadable},
      {"only white space", [](Fixture& f) { return f.write("blank.txt", " \n\t\n"); }, unreadable},
      {"wrong export version",
       [](Fixture& f) { return f.write("v9.json", R"({"dorvuDictionaryVersion": 9, "entries": []})"); }, ""},
      {"missing file", [](Fixture& f) { return f.dir / "gone.csv"; }, "The file does not exist."},
      {"too large to read",
       [](Fixture& f) {
         const auto p = f.write("huge.txt", "alpha\n");
         std::filesystem::resize_file(p, DictionaryActions::kMaxImportBytes + 1);  // sparse: costs no disk
         return p;
       },
       "The file huge.txt is too large."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.store.add(entry("kubectl"));
    const auto before = f.store.entries();
    // The raw settings record is compared as well as the list, so a failed import that saved
    // anything would be caught.
    const auto stored = f.defaults.data(DictionaryStore::kRecordKey);
    const auto path = c.file(f);
    f.actions->importDictionary();
    f.answerPanel(path);
    EXPECT_EQ(f.store.entries(), before);
    EXPECT_EQ(f.defaults.data(DictionaryStore::kRecordKey), stored);
    ASSERT_EQ(f.alerts.size(), 1u);
    EXPECT_EQ(f.alerts[0].style, Alert::Style::Warning);
    EXPECT_EQ(f.alerts[0].title, "Couldn't import");
    EXPECT_EQ(f.alerts[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(f.alerts[0].informativeText.empty());
    if (!c.description.empty()) {
      EXPECT_EQ(f.alerts[0].informativeText, c.description);
    }
    EXPECT_EQ(f.events, (std::vector<std::string>{"open panel", "alert Couldn't import"}));  // no toast
    // The log must carry the very sentence the alert showed, also in the case whose wording is not
    // fixed.
    EXPECT_NE(f.logText().find("ERROR Dictionary import failed: " + f.alerts[0].informativeText + "\n"),
              std::string::npos);
  }
}

TEST(DictionaryImportActionTest, CancelOrLateAnswerReadsNothing) {
  Fixture f;
  const auto file = f.write("words.txt", "gamma\n");
  f.actions->importDictionary();
  f.answerPanel(std::nullopt);
  // A second import is needed because the cancel used up the first panel's completion. This one is
  // answered only after the actions are gone, and the file, though valid, must not be imported.
  f.actions->importDictionary();
  f.actions.reset();
  f.answerPanel(file);
  EXPECT_TRUE(f.store.entries().empty());
  EXPECT_EQ(f.events, (std::vector<std::string>{"open panel", "open panel"}));
  EXPECT_EQ(f.logText(), "");
}

// The file is read and merged on the worker: the main thread only starts the import and later
// takes the merged list, keeping any change made to the dictionary in between.
TEST(DictionaryImportActionTest, ImportRunsOnTheWorkerWithProgress) {
  Fixture f;
  f.store.add(entry("alpha"));
  const auto file = f.write("words.txt", "gamma\ndelta\nalpha\n");
  f.actions->importDictionary();
  // The completion is called by hand because answerPanel() would drain both queues and leave no
  // chance to look between the steps.
  auto done = std::move(f.pending);
  done(file);
  // The first progress value comes during the answer itself, before the worker has run, so the
  // user sees at once that the import has begun.
  EXPECT_EQ(f.progress, std::vector<double>{0.0});
  EXPECT_TRUE(f.main.empty());
  EXPECT_FALSE(f.worker.empty());
  // Exactly one piece of work is waiting: reading the file. Merging is posted later, by the step
  // on the main thread.
  EXPECT_EQ(f.worker.drain(), 1);  // the file is read
  f.main.drain();                  // and handed to the store, which posts its work
  // The store is still unchanged here, as the merge waits on the worker.
  EXPECT_EQ(f.terms(), std::vector<std::string>{"alpha"});
  // This lands between the start of the merge and its result. If the merged list simply replaced
  // the store's, beta would be lost; the check below expects it to stay, ahead of the imported
  // words.
  f.store.add(entry("beta"));  // the user adds a word while the file is merged
  f.settle();
  EXPECT_EQ(f.terms(), (std::vector<std::string>{"alpha", "beta", "gamma", "delta"}));
  ASSERT_GE(f.progress.size(), 3u);
  // Progress may repeat a value but must never go back, and it has to end at exactly 1.0.
  EXPECT_TRUE(std::is_sorted(f.progress.begin(), f.progress.end()));
  EXPECT_EQ(f.progress.back(), 1.0);
  ASSERT_EQ(f.alerts.size(), 1u);
  // The counts cover the file's rows only: gamma and delta are added and alpha is skipped, while
  // beta, added by hand, does not appear in them.
  EXPECT_EQ(f.alerts[0].informativeText, "Added: 2\nSkipped (already in the dictionary, or empty): 1\nRows in file: 3");

  // Actions gone before the worker ran: nothing is shown, nothing merged.
  f.alerts.clear();
  f.actions->importDictionary();
  done = std::move(f.pending);
  done(f.write("more.txt", "epsilon\n"));
  // Destroyed after the answer but before the worker runs, so the queued work outlives the actions
  // that posted it and must notice that they are gone.
  f.actions.reset();
  f.settle();
  EXPECT_TRUE(f.alerts.empty());
  // Still alpha, beta, gamma and delta; epsilon from the abandoned import is not there.
  EXPECT_EQ(f.store.entries().size(), 4u);
}

}  // namespace dorvu
