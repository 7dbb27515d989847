/*
 * Prepares the English lexicon in a fixed order, stopping at the first step that fails and passing
 * on its error: the assets, the lexicon folder, the shared word model and last the filtered
 * lexicon.
 */
#include "speech/tts/inflect/inflect_front_end.h"

#include "speech/tts/frontend/g2p_models.h"
#include "speech/tts/styletts2/styletts2_resource_downloader.h"

namespace sonvexa::tts::InflectFrontEnd {

Result<LexiconAssetCache::Lexicons> load(const std::optional<std::filesystem::path>& directory,
                                         const std::set<std::string>& allowedTokens) {
  if (auto assets = StyleTTS2ResourceDownloader::ensureG2PAssets(directory); !assets) return fail(assets.error());
  auto lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache();
  if (!lexiconFolder) return fail(lexiconFolder.error());
  if (auto model = G2PModel::shared().ensureModelsAvailable(); !model) return fail(model.error());
  LexiconAssetCache cache;
  if (auto loaded = cache.ensureLoaded(*lexiconFolder, allowedTokens); !loaded) return fail(loaded.error());
  // The maps are returned by value, since the cache lasts only for this call.
  return cache.lexicons();
}

}  // namespace sonvexa::tts::InflectFrontEnd
