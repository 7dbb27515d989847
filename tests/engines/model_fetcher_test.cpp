/*
 * Drives the model fetcher with scripted downloads, then checks which model is offered for a
 * language and how the offer reads. A fake download keeps the callback it was started with, and
 * the test ends the download by calling it. The installed ids and the dictation id are fixture
 * members that the fetcher's services read at the moment of each call, so a test changes the
 * situation by assigning them and then calling resumeWaiting. The offer tests hand in their own
 * installed predicates; only the end of the hand-placed one works on the real standard models
 * folder.
 */
#include <gtest/gtest.h>

#include <set>

#include "engines/model_fetcher.h"
#include "engines/model_offer.h"
#include "engines/hand_placed_models.h"
#include "engines/model_locations.h"
#include "engines/speech_model.h"
#include "support/swedish_interface.h"
#include "support/whisper_cpp_file.h"

namespace dorvu::engines {
namespace {

// Downloads of our own: the test decides when and how each ends.
struct FakeDownloads {
  struct Entry {
    std::string id;
    std::string hint;
    bool silent = false;
    bool panelShown = false;
    bool stopped = false;
    bool transferDone = false;
    std::function<void(bool)> done;
  };
  // In order of creation, which is the index that end() takes. Entries are shared with the
  // download objects, so a test can still read one after the fetcher has dropped its download.
  std::vector<std::shared_ptr<Entry>> made;

  class One : public ModelFetcher::Download {
   public:
    explicit One(std::shared_ptr<Entry> e) : m_e(std::move(e)) {}
    void start(const std::string& id, bool silent, std::function<void(bool)> done) override {
      m_e->id = id;
      m_e->silent = silent;
      m_e->done = std::move(done);
    }
    // Stays false for a download that was started visibly, so a true value proves two things: a
    // silent start and a later request to show the panel. Once true it stays true.
    void showPanelIfSilent() override { m_e->panelShown = m_e->panelShown || m_e->silent; }
    // Only notes the request. The done callback is not called here, so a test has to call end() as
    // well to let a stopped download finish.
    void stop() override { m_e->stopped = true; }
    // Read from the shared entry each time, so a test can flip the answer while the fetcher owns
    // the download.
    bool transferDone() const override { return m_e->transferDone; }

   private:
    std::shared_ptr<Entry> m_e;
  };
};

class ModelFetcherTest : public ::testing::Test {
 protected:
  // The services capture this and look at the members when called, not when made, so changes after
  // make() are seen. It also means that the fetcher must not outlive the fixture; the tests keep
  // it as a local variable.
  ModelFetcher make() {
    ModelFetcher::Services s;
    s.makeDownload = [this](const std::string& hint) {
      auto e = std::make_shared<FakeDownloads::Entry>();
      e->hint = hint;
      downloads.made.push_back(e);
      return std::make_unique<FakeDownloads::One>(e);
    };
    s.isInstalled = [this](std::string_view id) { return installed.count(std::string(id)) > 0; };
    s.dictationDownload = [this] { return dictation; };
    s.modelsChanged = [this](const std::string& id) { changed.push_back(id); };
    s.log = [this](LogLevel, const std::string& line) { lines.push_back(line); };
    return ModelFetcher(s);
  }
  // Ends the download of the n-th made download.
  void end(std::size_t n, bool ok) {
    // The model is recorded as installed before the callback runs, so anything that asks from
    // within the callback already finds it. The download must have been started: before that, done
    // is an empty function and calling it throws, as at() does for an index that was never made.
    if (ok) installed.insert(downloads.made.at(n)->id);
    downloads.made.at(n)->done(ok);
  }

  FakeDownloads downloads;
  std::set<std::string> installed;
  std::optional<std::string> dictation;
  std::vector<std::string> changed, lines;
};

TEST_F(ModelFetcherTest, InstalledModelsAnswerAtOnce) {
  installed.insert("kb-medium");
  auto f = make();
  std::vector<bool> answers;
  // The answer comes within the call to fetch: it is checked right afterwards, with no download
  // made and no resumeWaiting in between.
  f.fetch("kb-medium", "hint", false, [&](bool ok) { answers.push_back(ok); });
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_TRUE(downloads.made.empty());
}

TEST_F(ModelFetcherTest, OneDownloadForManyAskersInTheirOrder) {
  auto f = make();
  std::vector<std::string> answers;
  f.fetch("nb-small", "first hint", true, [&](bool ok) { answers.push_back(std::string("a:") + (ok ? "1" : "0")); });
  f.fetch("nb-small", "second hint", false, [&](bool ok) { answers.push_back(std::string("b:") + (ok ? "1" : "0")); });
  ASSERT_EQ(downloads.made.size(), 1u);
  EXPECT_EQ(downloads.made[0]->hint, "first hint");
  EXPECT_TRUE(downloads.made[0]->panelShown);  // asked again: the silent download shows itself
  EXPECT_EQ(f.downloading(), std::set<std::string>{"nb-small"});
  end(0, false);
  // One failed download answers both askers, the first one first.
  EXPECT_EQ(answers, (std::vector<std::string>{"a:0", "b:0"}));
  EXPECT_TRUE(f.downloading().empty());
  // The change is reported once for the download, not once for each asker, and a failure is
  // reported too.
  EXPECT_EQ(changed, std::vector<std::string>{"nb-small"});
  EXPECT_EQ(lines, (std::vector<std::string>{"ModelFetcher: downloading nb-small", "ModelFetcher: nb-small failed"}));
}

TEST_F(ModelFetcherTest, WaitsForTheDictationDownloadThenTakesOverOnce) {
  dictation = "revovuvavo";
  auto f = make();
  std::vector<bool> answers;
  f.fetch("revovuvavo", "hint", false, [&](bool ok) { answers.push_back(ok); });
  // As long as the dictation service names this same model, fetch makes no download of its own and
  // the callback is kept waiting.
  EXPECT_TRUE(downloads.made.empty());
  f.resumeWaiting();  // still the application's
  EXPECT_TRUE(answers.empty());

  // The application's download failed: the fetcher fetches it visibly, with its own hint.
  dictation.reset();
  f.resumeWaiting();
  ASSERT_EQ(downloads.made.size(), 1u);
  // The hint given to fetch was "hint"; the take-over replaces it with the fetcher's own text.
  EXPECT_EQ(downloads.made[0]->hint, ModelFetcher::kTakeOverHint.str());
  EXPECT_FALSE(downloads.made[0]->silent);
  end(0, false);
  EXPECT_EQ(answers, std::vector<bool>{false});
  // The failed take-over has already answered the waiter with false, so another resume has nobody
  // left to fetch for.
  f.resumeWaiting();
  EXPECT_EQ(downloads.made.size(), 1u);  // not tried again

  // Installed by the application: the waiter hears true without a download here.
  dictation = "ultra";
  f.fetch("ultra", "hint", false, [&](bool ok) { answers.push_back(ok); });
  // Both changes come before the resume. With the dictation id cleared but the model not yet
  // installed, the resume would start a take-over, as it did above.
  dictation.reset();
  installed.insert("ultra");
  f.resumeWaiting();
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
  EXPECT_EQ(downloads.made.size(), 1u);
}

// Three situations, three outcomes: with nothing running the answer is false, a download whose
// transfer is done is left alone and gives true, and one still transferring is stopped and gives
// false.
TEST_F(ModelFetcherTest, YieldingToDictation) {
  auto f = make();
  EXPECT_FALSE(f.yieldToDictation("kb-medium"));  // nothing running here
  std::vector<bool> answers;
  f.fetch("kb-medium", "hint", true, [&](bool ok) { answers.push_back(ok); });
  downloads.made[0]->transferDone = true;
  EXPECT_TRUE(f.yieldToDictation("kb-medium"));
  EXPECT_FALSE(downloads.made[0]->stopped);

  // The kb-medium download is never ended in this test, so nb-small is number 1 in the list and
  // the first callback stays silent throughout.
  f.fetch("nb-small", "hint", true, [&](bool ok) { answers.push_back(ok); });
  dictation = "nb-small";
  EXPECT_FALSE(f.yieldToDictation("nb-small"));
  EXPECT_TRUE(downloads.made[1]->stopped);
  end(1, false);  // the stopped download ends: its waiter stays for the application's download
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(f.waitsFor("nb-small"));
  // A download that was stopped for dictation ends without a change report, unlike one that fails
  // by itself.
  EXPECT_TRUE(changed.empty());
  dictation.reset();
  installed.insert("nb-small");
  f.resumeWaiting();
  // Both callbacks write to the same list, so the single entry shows that only the waiter for
  // nb-small was answered.
  EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST(ModelOfferTest, LanguagesAndOffers) {
  EXPECT_EQ(languageName("sv"), "Svenska");
  EXPECT_EQ(languageName("da"), "Dansk (new)");
  // The lookup is case-sensitive, and a code that it does not find comes back unchanged.
  EXPECT_EQ(languageName("SV"), "SV");
  EXPECT_EQ(languageName("fi"), "fi");

  auto nothing = [](std::string_view) { return false; };
  EXPECT_EQ(ModelOffer::forLanguage("sv", "revovuvavo", nothing),
            ModelOffer::Value(ModelOffer::Download{"revovuvavo", "619 MB"}));
  // A default-constructed value means that there is nothing to offer: no model here serves "fi".
  // The offer row is hidden in that case, as checked further down.
  EXPECT_EQ(ModelOffer::forLanguage("fi", "revovuvavo", nothing), ModelOffer::Value());
  // The preferred model serves Swedish and is installed; the default is not needed.
  auto kb = [](std::string_view id) { return id == "kb-medium"; };
  EXPECT_EQ(ModelOffer::forLanguage("sv", "kb-medium", kb), ModelOffer::Value(ModelOffer::Ready{"kb-medium"}));
  // Preferred but not serving the language: the first installed model that does.
  EXPECT_EQ(ModelOffer::forLanguage("sv", "ultra", kb), ModelOffer::Value(ModelOffer::Ready{"kb-medium"}));

  // A whisper.cpp file chosen by hand serves what it knows: an English-only one English, a
  // multilingual one every language; one that is not there serves nothing.
  auto placed = [](std::string_view id) { return id == "base.en" || id == "small"; };
  EXPECT_EQ(ModelOffer::forLanguage("en", "base.en", placed), ModelOffer::Value(ModelOffer::Ready{"base.en"}));
  // The chosen file is installed, but being English-only it cannot serve Swedish, so the
  // language's default is offered for download.
  EXPECT_EQ(ModelOffer::forLanguage("sv", "base.en", placed),
            ModelOffer::Value(ModelOffer::Download{"revovuvavo", "619 MB"}));
  EXPECT_EQ(ModelOffer::forLanguage("sv", "small", placed), ModelOffer::Value(ModelOffer::Ready{"small"}));
  // The predicate does not know tiny.en, so the choice falls through to the English default. Its
  // size is read from the catalogue instead of being written out, which needs find() to return an
  // entry for that id.
  EXPECT_EQ(
      ModelOffer::forLanguage("en", "tiny.en", placed),
      ModelOffer::Value(ModelOffer::Download{"parakeet-ultra", WhisperModel::find("parakeet-ultra")->sizeText()}));
  EXPECT_FALSE(offerRowContent("en", "base.en", placed, false).shown);

  const auto shortName = WhisperModel::find("revovuvavo")->shortName();
  const auto row = offerRowContent("sv", "revovuvavo", nothing, false);
  EXPECT_TRUE(row.shown);
  EXPECT_EQ(row.text, "Svenska needs its own speech model.");
  EXPECT_EQ(row.button, "Download " + shortName + " (619 MB)");
  // The last argument says that the download is already running: the row stays, its text changes
  // and the button is gone.
  const auto busy = offerRowContent("sv", "revovuvavo", nothing, true);
  EXPECT_EQ(busy.text, "Downloading " + shortName + " for Svenska\u2026");
  EXPECT_FALSE(busy.button);
  EXPECT_FALSE(offerRowContent("fi", "revovuvavo", nothing, false).shown);
  EXPECT_FALSE(offerRowContent("sv", "kb-medium", kb, false).shown);

  // The final argument adds the second paragraph, about recording during the download. The call
  // with false below ends after the first paragraph.
  const auto [title, message] = ModelOffer::alertText("sv", "revovuvavo", "619 MB", true);
  EXPECT_EQ(title, "Download the Svenska speech model?");
  // Searching backwards from position 0 can only match at the very start, so this is a test for
  // the prefix.
  EXPECT_EQ(message.rfind("Dorvu needs ", 0), 0u);
  EXPECT_NE(message.find(" (619 MB) to write down Svenska. After the download you can transcribe files and "
                         "meetings in Svenska too.\n\nDorvu records while it downloads"),
            std::string::npos);
  // Neither the language nor the model is known here, and both appear in the text exactly as
  // given.
  EXPECT_EQ(ModelOffer::alertText("xx", "nope", "1 MB", false).second,
            "Dorvu needs nope (1 MB) to write down xx. After the download you can transcribe files and meetings in "
            "xx too.");
}

class ModelOfferSwedishTest : public dorvu::test::SwedishInterfaceTest {};

// A Swedish sentence names the language in Swedish and in lower case, wherever it stands; a code
// that is no offered language stays the code.
TEST_F(ModelOfferSwedishTest, TextsNameTheLanguageAsASwedishSentenceDoes) {
  auto nothing = [](std::string_view) { return false; };
  const auto shortName = WhisperModel::find("revovuvavo")->shortName();
  EXPECT_EQ(offerRowContent("sv", "revovuvavo", nothing, false).text, "Det behövs en egen talmodell för svenska.");
  EXPECT_EQ(offerRowContent("sv", "revovuvavo", nothing, true).text, "Laddar ned " + shortName + " för svenska\u2026");
  const auto [title, message] = ModelOffer::alertText("sv", "revovuvavo", "619 MB", false);
  EXPECT_EQ(title, "Ladda ned talmodellen för svenska?");
  EXPECT_EQ(message, "Dorvu behöver " + shortName +
                         " (619 MB) för att skriva ned svenska. Efter nedladdningen kan du även transkribera filer "
                         "och möten på svenska.");
  EXPECT_EQ(ModelOffer::alertText("xx", "nope", "1 MB", false).first, "Ladda ned talmodellen för xx?");
  // The language lists keep each language's own name.
  EXPECT_EQ(languageName("en"), "English");
}

// A whisper.cpp file put in place by hand serves the languages it knows although another model
// is chosen: after the chosen model, the language's own and the catalogue's installed ones.
TEST(ModelOfferTest, AHandPlacedModelThatIsNotChosenServesWhatItKnows) {
  const std::set<std::string> files = {"base.en", "small"};
  // The installed set answers the predicate, while handPlaced lists the candidates in order of
  // preference. A candidate counts only if it is in both. For example, with "sv", small and
  // kb-medium installed and revovuvavo chosen but absent, kb-medium wins over the hand-placed
  // small because it is in the catalogue.
  struct Case {
    const char* what;
    std::string language;
    std::string chosen;
    std::set<std::string> installed;
    std::vector<std::string> handPlaced;
    ModelOffer::Value offer;
  };
  const std::vector<Case> cases = {
      {"English-only, English file", "en", "revovuvavo", files, {"base.en"}, ModelOffer::Ready{"base.en"}},
      {"English-only, Swedish file",
       "sv",
       "revovuvavo",
       files,
       {"base.en"},
       ModelOffer::Download{"revovuvavo", "619 MB"}},
      {"multilingual serves Swedish", "sv", "parakeet-ultra", files, {"base.en", "small"}, ModelOffer::Ready{"small"}},
      {"the listed order decides", "en", "revovuvavo", files, {"base.en", "small"}, ModelOffer::Ready{"base.en"}},
      {"an installed catalogue model comes first",
       "sv",
       "revovuvavo",
       {"small", "kb-medium"},
       {"small"},
       ModelOffer::Ready{"kb-medium"}},
      {"the chosen one comes first", "en", "small", files, {"base.en", "small"}, ModelOffer::Ready{"small"}},
      {"a file that is not there serves nothing",
       "en",
       "revovuvavo",
       {},
       {"base.en"},
       ModelOffer::Download{"parakeet-ultra", WhisperModel::find("parakeet-ultra")->sizeText()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto installed = [&c](std::string_view id) { return c.installed.count(std::string(id)) > 0; };
    EXPECT_EQ(ModelOffer::forLanguage(c.language, c.chosen, installed, c.handPlaced), c.offer);
    // The two functions have to agree. Where the offer is Ready, installedModelFor returns that
    // same id; where it is a download, no installed model serves the language and the result is
    // empty.
    const auto* ready = std::get_if<ModelOffer::Ready>(&c.offer);
    EXPECT_EQ(installedModelFor(c.language, c.chosen, installed, c.handPlaced),
              ready ? std::optional(ready->modelId) : std::nullopt);
  }

  // Without a list, the files of the standard models folder count: no download is offered for
  // English, and the offer row under a language picker stays empty.
  const auto locations = ModelLocations::standard();
  // This is the real standard folder, not a temporary one. The file name carries the id between
  // "ggml-" and ".bin", here base.en.
  dorvu::test::writeWhisperCppFile(locations.modelsFolder / "ggml-base.en.bin");
  auto onDisk = [&locations](std::string_view id) { return locations.isInstalled(id); };
  EXPECT_EQ(ModelOffer::forLanguage("en", "revovuvavo", onDisk), ModelOffer::Value(ModelOffer::Ready{"base.en"}));
  EXPECT_FALSE(offerRowContent("en", "revovuvavo", onDisk, false).shown);
  EXPECT_EQ(ModelOffer::forLanguage("sv", "revovuvavo", onDisk),
            ModelOffer::Value(ModelOffer::Download{"revovuvavo", "619 MB"}));
  // Takes the file away again so that it cannot count as installed for later tests using the same
  // folder. The checks above are EXPECT and not ASSERT, so a failed one does not skip this step.
  std::filesystem::remove(locations.modelsFolder / "ggml-base.en.bin");
  EXPECT_EQ(installedModelFor("en", "revovuvavo", onDisk), std::nullopt) << "the list follows the folder";
}

}  // namespace
}  // namespace dorvu::engines
