#include "speech/diarizer/offline/offline_sortformer.h"

namespace sonvexa::diarizer {

Result<OfflineSortformerModels> OfflineSortformerModels::make(const OfflineSortformerConfig& config,
                                                              std::shared_ptr<const Model> main,
                                                              double compilationDuration) {
  OfflineSortformerModels m;
  m.mainModel = std::move(main);
  m.compilationDuration = compilationDuration;
  m.config = config;
  m.memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
  auto mel = m.memoryOptimizer->createAlignedArray({1, config.melFeatures(), config.windowMelFrames()}, DataType::Float32);
  if (!mel) return fail(mel.error());
  auto length = m.memoryOptimizer->createAlignedArray({1}, DataType::Int32);
  if (!length) return fail(length.error());
  m.melArray = *mel;
  m.melLengthArray = *length;
  return m;
}

}  // namespace sonvexa::diarizer
