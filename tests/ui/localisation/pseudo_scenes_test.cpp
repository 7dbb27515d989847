// Every scene of the render harness in the pseudo-localised interface: with the test catalogue of
// scripts/pseudo-catalogue every text that goes through the catalogue reads "⟦…⟧", so a text the
// scenes show outside the brackets, that is neither kept as it is in every language
// (support/unwrapped_texts.h) nor the render world's own sample data, never reached the catalogue.
// The walk reads what a user and a screen reader get: see support/shown_texts.h.
#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "../qt_test_main.h"
#include "dictionary/dictionary_store.h"
#include "meeting/notes_template.h"
#include "meeting/voice_profiles.h"
#include "storage/project_library.h"
#include "storage/transcript_store.h"
#include "support/kept_tables.h"
#include "support/shown_texts.h"
#include "support/temp_dir.h"
#include "support/unwrapped_texts.h"
#include "ui/render/render_command.h"
#include "ui/render/render_world.h"

#include "meeting/setting_keys.h"
#include "platform/user_defaults.h"

#ifndef DORVU_PSEUDO_CATALOGUE_FOLDER
#define DORVU_PSEUDO_CATALOGUE_FOLDER ""
#endif

namespace dorvu::ui::render {
namespace {

namespace fs = std::filesystem;
namespace pseudo = dorvu::test::pseudo;

void addStrings(pseudo::UnwrappedTexts& check, const nlohmann::json& j) {
  if (j.is_string()) {
    check.addUserTextShownInPieces(j.get<std::string>());
  } else if (j.is_array() || j.is_object()) {
    for (const auto& item : j) addStrings(check, item);
  }
}

// The user's own words of the world: what its stores hold and the samples it was built from.
void addUserWords(pseudo::UnwrappedTexts& check, const RenderWorld& w) {
  for (const Transcript& t : w.store->transcripts()) addStrings(check, toJson(t));
  for (const Project& p : w.projects->projects()) addStrings(check, p.toJson());
  for (const auto& v : w.voices->profiles()) check.addUserText(v.name);
  for (const auto& t : w.templates->all()) {
    if (meeting::NotesTemplate::isBuiltIn(t.id)) continue;
    check.addUserText(t.name);
    for (const auto& s : t.custom) {
      check.addUserText(s.title);
      check.addUserText(s.instruction);
    }
  }
  for (const auto& e : w.dictionary->entries()) {
    check.addUserText(e.term);
    for (const auto& a : e.aliases) check.addUserText(a);
    if (e.replacement) check.addUserText(*e.replacement);
    if (e.note) check.addUserText(*e.note);
  }
  for (const Transcript* t : {&w.teamsMeeting, &w.teamsMeetingWithNotes, &w.customerCall, &w.recordingTeams,
                              &w.projectMeeting, &w.englishNotes, &w.weekBefore, &w.recordingWeekly})
    addStrings(check, toJson(*t));
  for (const Transcript& t : w.pastMeetings) addStrings(check, toJson(t));
  // Notes name the people who took part by their first names.
  for (const Transcript* t : {&w.customerCall, &w.projectMeeting, &w.englishNotes, &w.teamsMeetingWithNotes})
    for (const std::string& person : t->attendees)
      for (const std::string& name : pseudo::words(person)) check.addUserText(name);
  check.addUserText(w.defaults->get(settings::kUserFirstName));
  for (const auto& p : w.sampleParagraphs) addStrings(check, toJson(p));
  if (w.imported) addStrings(check, toJson(*w.imported));
  if (w.norwegianDone) addStrings(check, toJson(*w.norwegianDone));
}

TEST(PseudoLocalisedScenes, EveryShownTextWentThroughTheCatalogue) {
  const fs::path folder = DORVU_PSEUDO_CATALOGUE_FOLDER;
  ASSERT_TRUE(fs::exists(folder / "sv" / "LC_MESSAGES" / "dorvu.mo"))
      << "no pseudo catalogue in " << folder << " (the PseudoCatalogue test writes it: scripts/pseudo-catalogue)";
  dorvu::test::TempDir dir;
  RenderOptions options;
  // The Swedish interface, with the pseudo catalogue in the Swedish one's place.
  options.language = "sv";
  options.catalogues = folder;
  options.tempRoot = dir.path();
  options.appearances = {Appearance::Light};
  options.snapshot.scale = 1;
  options.snapshot.settleMs = 120;
  options.snapshot.prepareSettleMs = 60;
  options.removeData = true;
  pseudo::UnwrappedTexts check;
  pseudo::addKeptTables(check);
  // The example meeting's texts are fixed samples, kept as they are.
  std::ifstream example(fs::path(DORVU_EXAMPLES_FOLDER) / "example-meeting.json");
  const auto exampleMeeting = nlohmann::json::parse(example, nullptr, false);
  ASSERT_FALSE(exampleMeeting.is_discarded()) << "no example meeting in " << DORVU_EXAMPLES_FOLDER;
  addStrings(check, exampleMeeting);
  dorvu::test::ShownTexts shown;
  options.inspect = [&](const Pass& pass, const std::string& file, const QWidget& view) {
    // Read again at each picture: a scene may have named a voice or written a note.
    addUserWords(check, pass.world);
    shown.collect(file, const_cast<QWidget&>(view), true);
  };
  const RenderReport report = renderScenes(dir / "pictures", options);
  ASSERT_EQ(report.language, "sv") << "the pseudo catalogue was not read";
  ASSERT_FALSE(report.pictures.empty());
  ASSERT_GT(shown.texts().size(), report.pictures.size()) << "the walk read no texts";
  const auto found = pseudo::unwrappedOf(check, shown.texts());
  pseudo::keep("scenes", found);
  if (pseudo::onlyListing()) std::cout << found.size() << " texts not from the catalogue:\n" << pseudo::listing(found);
  else EXPECT_TRUE(found.empty()) << found.size() << " texts not from the catalogue:\n" << pseudo::listing(found);
}

}  // namespace
}  // namespace dorvu::ui::render

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  setenv("TZ", "UTC", 1);
  tzset();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
