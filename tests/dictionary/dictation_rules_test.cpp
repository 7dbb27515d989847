#include "dictionary/dictation_rules.h"

#include <gtest/gtest.h>

#include "dictionary/dictionary_csv.h"
#include "dictionary/dictionary_store.h"

namespace dorvu {

// The product-name rule decides by context in Swedish; the seed's homophone aliases must not
// replace the ordinary verb blindly there, but still correct other languages.
TEST(DictationRulesTest, ProductNameRuleAndSeedTrimTogether) {
  const auto seed = brandNameEntry();
  const auto rules = dictationRules();
  struct Case {
    const char* language;
    const char* spoken;
    const char* written;
    int brandCount;
  };
  const Case cases[] = {
      {"sv", "Jag använder dörva varje dag", "Jag använder Dorvu varje dag", 1},
      {"sv", "Jag vill dörva något", "Jag vill dörva något", 0},
      {"en", "I like dörva a lot", "I like Dorvu a lot", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoken);
    auto r = ReplacementEngine::apply(c.spoken, c.language, {seed}, {}, rules);
    EXPECT_EQ(r.text, c.written);
    EXPECT_EQ(r.brandCount, c.brandCount);
    EXPECT_EQ(r.usedEntries.contains(seed.id), std::string(c.written) != c.spoken);
  }
}

TEST(DictationRulesTest, CsvExportLeavesOutTheSoundalikeWords) {
  const auto csv = DictionaryCSV::text({brandNameEntry()}, brandSoundalikeWords());
  EXPECT_EQ(csv, "Dorvu,Dorvu\ndarja,Dorvu\nderja,Dorvu\n");
  // The plain call, as the dictionary page makes it, leaves them out too.
  EXPECT_EQ(DictionaryCSV::text({brandNameEntry()}), csv);
  const auto rows = DictionaryCSV::rows({brandNameEntry()}, brandSoundalikeWords());
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_LT(rows.size(), brandNameEntry().allTerms().size());
}

}  // namespace dorvu
