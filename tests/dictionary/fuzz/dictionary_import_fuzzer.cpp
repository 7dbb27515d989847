// Every reader a picked dictionary file meets: the foreign formats (word lists, CSV, snippet
// and VoiceInk JSON, Dragon vocabularies, property lists in their three forms) and the store's
// own stored record.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dictionary/dictionary_import.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/internal/property_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const auto now = dorvu::fromReferenceSeconds(800000000);
  (void)dorvu::DictionaryImport::parse(bytes, now);
  (void)dorvu::dictionary::readPropertyList(std::span<const uint8_t>(bytes));
  bool clean = false;
  (void)dorvu::DictionaryStore::decodeStored(bytes, clean);
  return 0;
}
