/*
 * Holds the catalogue of speech models and answers what the rest of the program asks about one:
 * its provider, size, names, description, languages and accuracy. A catalogue entry stores little,
 * and most answers are worked out by switching on the family and then on the size or id. A new
 * model in an existing family can therefore need a branch in several methods as well as its
 * catalogue line. Labels are translated when a list is built, which is why there is one list for
 * each interface language.
 */
#include "engines/speech_model.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace dorvu::engines {

namespace {

using Family = WhisperModel::ModelFamily;

std::vector<WhisperModel> makeCatalogue() {
  // The fields go by position: id, label, family, size and forced language. The last is empty for
  // the model that is not tied to a single language.
  return {
      {"kb-medium", i18nc("Speech model name in the model picker", "KB medium: more accurate on dialects"), Family::Kb,
       "medium", "sv"},
      {"kb-large", i18nc("Speech model name in the model picker", "KB large: highest accuracy"), Family::Kb, "large",
       "sv"},
      {"nb-small", i18nc("Speech model name in the model picker", "NB small: best Norwegian"), Family::Nb, "small",
       "no"},
      {"nb-medium", i18nc("Speech model name in the model picker", "NB medium"), Family::Nb, "medium", "no"},
      {"nb-large", i18nc("Speech model name in the model picker", "NB large: highest accuracy"), Family::Nb, "large",
       "no"},
      {"revovuvavo", i18nc("Speech model name in the model picker", "Revovuvavo: instant Swedish"), Family::Revovuvavo,
       "600m", "sv"},
      {"revovuvavo-da", i18nc("Speech model name in the model picker", "Revovuvavo: Danish (new)"), Family::Revovuvavo,
       "600m", "da"},
      {"parakeet-ultra", i18nc("Speech model name in the model picker", "Parakeet Ultra: English and 23 more"),
       Family::Ultra, "600m", std::nullopt},
  };
}

// Keyed by model id, lower being better. The ids must match the catalogue's, or accuracyLevel
// finds no figure.
const std::map<std::string, double>& swedishErrorRates() {
  static const std::map<std::string, double> t{{"kb-large", 2.52}, {"kb-medium", 3.81}, {"revovuvavo", 4.94}};
  return t;
}

const std::map<std::string, double>& danishErrorRates() {
  static const std::map<std::string, double> t{{"revovuvavo-da", 7.8}};
  return t;
}

// Keyed by language code, unlike the two tables above, because a single model covers all of these.
const std::map<std::string, double>& ultraErrorRates() {
  static const std::map<std::string, double> t{
      {"it", 2.0},   {"es", 2.72},  {"en", 3.55},  {"de", 3.61},  {"pt", 3.96},  {"fr", 4.32},  {"uk", 4.75},
      {"ru", 5.21},  {"nl", 5.46},  {"pl", 5.54},  {"sk", 7.03},  {"ro", 9.18},  {"fi", 9.19},  {"hr", 9.65},
      {"et", 9.69},  {"cs", 9.97},  {"bg", 10.09}, {"hu", 10.76}, {"sv", 11.57}, {"da", 14.31}, {"mt", 14.92},
      {"lv", 15.95}, {"lt", 16.36}, {"sl", 16.64}, {"el", 32.25}};
  return t;
}

// The limit itself falls in the lower level: 4.32 gives 3, while 4.5 and 4.94 give 2.
int rate(double errorRate) { return errorRate < 4.5 ? 3 : 2; }

}  // namespace

std::string lowerAscii(std::string_view text) { return unicode::asciiLowercased(text); }

const std::vector<WhisperModel>& WhisperModel::catalogue() {
  // One list per language the labels are shown in; a list once made stays where it is, as callers
  // keep references into it.
  static std::mutex guard;
  // Inserting into a std::map leaves its other elements in place, so adding a list for another
  // language does not disturb references handed out earlier.
  static std::map<std::string, std::vector<WhisperModel>> lists;
  // Covers both lookup and filling, so two threads cannot build the same list at once. Callers
  // read the list after the lock is released, which works because a filled list is not changed
  // again.
  const std::lock_guard lock(guard);
  // Only a language seen for the first time gets a new, empty list, filled on the next line; later
  // calls return the one already there.
  auto [it, added] = lists.try_emplace(interface_text::language());
  if (added) it->second = makeCatalogue();
  return it->second;
}

// Returns a copy whose label is in the current interface language. The id must match exactly,
// including case, and a whisper.cpp model is not found here since the catalogue lists none.
std::optional<WhisperModel> WhisperModel::find(std::string_view id) {
  for (const auto& m : catalogue())
    if (m.id == id) return m;
  return std::nullopt;
}

// Any family not named here counts as local Whisper, so a new family for the other provider has to
// be added to the condition.
WhisperModel::Provider WhisperModel::provider() const {
  return family == Family::Ultra || family == Family::Revovuvavo ? Provider::Sonvexa : Provider::WhisperLocal;
}

namespace {
std::string megabytes(long long n) { return i18nc("A size in megabytes", "%1 MB", n); }
}  // namespace

// The figures are written out separately from those in downloadBytes, so a replaced model file
// means changing both. An empty string means there is no size to show.
std::string WhisperModel::sizeText() const {
  switch (family) {
    case Family::Ultra: return megabytes(555);
    case Family::Revovuvavo: return megabytes(id == "revovuvavo-da" ? 591 : 619);
    case Family::Kb:
    case Family::Nb:
      // Only the Norwegian family has a small model; the same size in the other family falls
      // through to the empty string.
      if (size == "small" && family == Family::Nb) return megabytes(165);
      if (size == "medium") return megabytes(515);
      // The catalogue's own figure, one decimal written with a point.
      if (size == "large") return i18nc("A size in gigabytes", "%1 GB", "1.0");
      return "";
    case Family::WhisperCpp: return "";  // not downloaded: the file's own size is what counts
  }
  return "";
}

// Zero means that no figure is known, as for a whisper.cpp file or an unlisted size, and not that
// the download is empty.
std::int64_t WhisperModel::downloadBytes() const {
  switch (family) {
    case Family::Ultra: return 555'024'097;
    case Family::Revovuvavo: return id == "revovuvavo-da" ? 590'586'999 : 619'280'995;
    case Family::Kb:
    case Family::Nb:
      if (size == "small" && family == Family::Nb) return 175'209'680;
      if (size == "medium") return 539'212'484;
      if (size == "large") return 1'081'140'203;
      return 0;
    case Family::WhisperCpp: return 0;
  }
  return 0;
}

// Only the Danish name is translated. The KB and NB names are put together from the stored size,
// such as "KB medium", and a whisper.cpp model goes by its id.
std::string WhisperModel::shortName() const {
  switch (family) {
    case Family::Ultra: return "Parakeet";
    case Family::Revovuvavo:
      return id == "revovuvavo-da" ? i18nc("Short model name in the menu bar", "Danish") : "Revovuvavo";
    case Family::Kb: return "KB " + size;
    case Family::Nb: return "NB " + size;
    case Family::WhisperCpp: return id;
  }
  return "";
}

// Translated at each call, so it follows the interface language of that moment, whereas the label
// keeps the language its list was built in. Sizes without a description give an empty string.
std::string WhisperModel::detailText() const {
  switch (family) {
    case Family::Kb:
      if (size == "medium")
        return i18nc("Speech model description",
                     "Fewer small errors than Revovuvavo, especially with a strong dialect. The text arrives a moment "
                     "after you stop talking.");
      if (size == "large")
        return i18nc("Speech model description",
                     "Most accurate Swedish, and the one that fails least often, worth the 1 GB and about twice the "
                     "wait for noisy audio or strong dialects.");
      return "";
    case Family::Nb:
      if (size == "small")
        return i18nc("Speech model description", "Recommended for most Norwegian users: fast and accurate");
      if (size == "medium")
        return i18nc("Speech model description", "Handles dialects, technical terms and accent variation");
      if (size == "large")
        return i18nc("Speech model description",
                     "Highest accuracy for Norwegian, worth the 1 GB for complex dictation, noisy audio or strong "
                     "dialects. Needs a fast processor to keep up in real time.");
      return "";
    case Family::Revovuvavo:
      if (id == "revovuvavo-da")
        return i18nc("Speech model description",
                     "Made for Danish by Devud. The text is there the moment you stop talking.");
      return i18nc("Speech model description",
                   "Recommended for Swedish. The text is there the moment you stop talking. A few more small errors "
                   "than KB medium on strong dialects.");
    case Family::Ultra:
      return i18nc(
          "Speech model description",
          "English and 23 other European languages, on this computer's processor. Strongest on English, German, French, "
          "Spanish, Italian and Portuguese.");
    case Family::WhisperCpp: return "";
  }
  return "";
}

// The codes are lower case, as serves compares them with lowercased input. An empty set means the
// languages are unknown, not that there are none.
std::set<std::string> WhisperModel::languages() const {
  switch (family) {
    case Family::Kb: return {"sv"};
    // The general code for Norwegian and those of its two written forms, Bokmål and Nynorsk, all
    // lead to these models.
    case Family::Nb: return {"no", "nb", "nn"};
    // The forced language tells the two models of this family apart: the Danish one gives "da",
    // and an entry without one counts as Swedish.
    case Family::Revovuvavo: return {forcedLanguage.value_or("sv")};
    // Shorter than the table in ultraErrorRates, which also has figures for codes such as "fi";
    // serves goes by this list.
    case Family::Ultra: return {"en", "de", "fr", "es", "it", "pt", "nl", "pl", "uk", "ru"};
    // Which languages a hand-placed file knows is not known here, beyond an English-only one.
    case Family::WhisperCpp: return forcedLanguage ? std::set<std::string>{*forcedLanguage} : std::set<std::string>{};
  }
  return {};
}

bool WhisperModel::serves(std::string_view language) const {
  const auto codes = languages();
  // A model with unknown languages is accepted for every language. The whole code is compared, so
  // "SV" matches "sv" but "sv-SE" does not.
  return codes.empty() || codes.count(lowerAscii(language)) > 0;
}

// Gives 3 or 2, or nothing when no error rate is on record, as for the Norwegian models. In
// Swedish, kb-large has 2.52 and gets 3, while revovuvavo has 4.94 and gets 2. It does not ask
// serves, so a level can come back for a language outside languages().
std::optional<int> WhisperModel::accuracyLevel(std::string_view language) const {
  const std::string lang = lowerAscii(language);
  // A model from the Swedish table is rated only for Swedish: kb-large asked about "en" passes the
  // later checks too and ends with no level.
  if (auto it = swedishErrorRates().find(id); it != swedishErrorRates().end() && lang == "sv") return rate(it->second);
  if (auto it = danishErrorRates().find(id); it != danishErrorRates().end() && lang == "da") return rate(it->second);
  if (family == Family::Ultra)
    if (auto it = ultraErrorRates().find(lang); it != ultraErrorRates().end()) return rate(it->second);
  return std::nullopt;
}

// Fixed strings that do not go through translation, so they are the same in every interface
// language. The text belongs to the family, so the Danish model shares the Swedish one's.
std::string_view rawValue(WhisperModel::ModelFamily family) {
  switch (family) {
    case Family::Kb: return "Swedish (KB)";
    case Family::Nb: return "Norwegian (NB)";
    case Family::Revovuvavo: return "Swedish (Devud)";
    case Family::Ultra: return "Multilingual (Parakeet)";
    case Family::WhisperCpp: return "whisper.cpp";
  }
  return "";
}

std::string_view rawValue(WhisperModel::Provider provider) {
  // Every provider other than WhisperLocal gives the second string.
  return provider == WhisperModel::Provider::WhisperLocal ? "whisperLocal" : "coreML";
}

}  // namespace dorvu::engines
