// A meeting translated on this computer from start to end: the translator, the backend over the
// notes engine and the local language-model server, here our stand-in llama-server, and the
// translation stored with the transcript.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "ai/local_llm_server.h"
#include "ai/local_notes_engine.h"
#include "ai/local_notes_prompt.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"
#include "transcripts/transcript_translator.h"
#include "transcripts/translation_backend.h"

namespace dorvu::transcripts {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

Transcript::Paragraph said(double start, std::string text) {
  Transcript::Paragraph p;
  p.start = start;
  p.end = start + 4;
  p.speaker = Transcript::Speaker::Others;
  p.text = std::move(text);
  return p;
}

TEST(TranslationEndToEndTest, AMeetingIsTranslatedOnThisComputerAndStoredWithIt) {
  test::TempDir dir;
  const fs::path models = dir / "LocalModels";
  const fs::path app = dir / "app";
  fs::create_directories(models);
  fs::create_directories(app);
  fs::copy_file(DORVU_FAKE_LLAMA_SERVER, app / "llama-server");
  // The stand-in answers by what the user text holds: the paragraphs without their "öh".
  std::ofstream(models / "notes.gguf")
      << json{{"chatReplies",
               json::array({{{"contains", "Välkomna till mötet."}, {"content", "Welcome to the meeting."}},
                            {{"contains", "Vi börjar med budgeten."}, {"content", "  We start with the budget. "}}})}}
             .dump();
  ai::LocalLLMServer::Options o;
  o.serverPath = (app / "llama-server").string();
  o.bundlePath = app.string();
  o.log = [](DorvuLogger::Level, const std::string&) {};
  o.pollInterval = std::chrono::milliseconds(20);
  ai::LocalLLMServer server(o);
  ai::LocalNotesPrompt prompt(dir / "notes.js", [](DorvuLogger::Level, const std::string&) {});
  const std::optional<ai::LocalModel> installed = ai::LocalModel{"notes", 8192, "notes.gguf", 1.0};
  LocalHardware hardware;
  hardware.totalRAMGB = 32;
  ai::LocalNotesEngine engine({[&] { return installed; }, server, prompt, [&] { return hardware; }, models,
                               [](DorvuLogger::Level, const std::string&) {}});

  ManualQueue main;
  DorvuLogger log{{dir / "logs", false}};
  const crypto::SymmetricKey key = *crypto::makeRandomKey();
  TranscriptStore store{{main, dir / "transcripts", [&] { return std::optional(key); }, log}, false};
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  int resets = 0;
  LocalTranslationBackend backend(LocalTranslationBackend::overNotesEngine(
      main, engine, [&] { return installed.has_value(); }, [&] { ++resets; }));
  std::vector<std::string> warnings;
  TranscriptTranslator translator{{main, [&] { return &store; }, &backend, &defaults, nullptr,
                                   [&](const std::string& l) { warnings.push_back(l); }}};

  Transcript t;
  t.language = "sv";
  t.status.kind = TranscriptStatus::Kind::Done;
  t.paragraphs = {said(0, "Öh, välkomna till mötet."), said(5, "Vi börjar med budgeten.")};
  store.save(t);
  main.drain();
  ASSERT_EQ(TranslationAvailability::check(&backend, "sv", "en"), TranslationAvailability::Installed);

  translator.setTarget("en", t.id);
  // The answers come from the server's thread: the interface thread is turned until they are in.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    main.drain();
    std::this_thread::yield();
  } while ((translator.running().count(t.id) || store.transcript(t.id)->translation->texts.size() < 2) &&
           std::chrono::steady_clock::now() < until);
  main.drain();

  const Transcript stored = *store.transcript(t.id);
  ASSERT_TRUE(stored.translation);
  EXPECT_EQ(stored.translation->target, "en");
  EXPECT_EQ(stored.translatedText(stored.paragraphs[0]), "Welcome to the meeting.");
  EXPECT_EQ(stored.translatedText(stored.paragraphs[1]), "We start with the budget.");
  EXPECT_FALSE(translator.failed().count(t.id));
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(resets, 0);
  // What the model was asked last: the paragraph as it was meant, and both languages named.
  const json chat = json::parse(std::ifstream(models / "notes.gguf.lastchat"));
  EXPECT_NE(chat.dump().find("from Swedish to English"), std::string::npos);
  EXPECT_NE(chat.dump().find("Vi börjar med budgeten."), std::string::npos);

  // Sealed and read back from disk by a store of its own.
  store.drained().wait();
  ManualQueue other;
  TranscriptStore reread{{other, dir / "transcripts", [&] { return std::optional(key); }, log}, true};
  while (!reread.isLoaded()) {
    other.drain();
    std::this_thread::yield();
  }
  const auto back = reread.transcript(t.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->translation, stored.translation);
  server.shutDown();
  server.stop();
  reread.drained().wait();
}

}  // namespace
}  // namespace dorvu::transcripts
