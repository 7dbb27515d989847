#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dictionary/vocabulary_ledger.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/sealed_store.h"
#include "storage/store_fixture.h"

namespace dorvu {

// Readable failures for the ledger's records.
inline void PrintTo(const VocabularyCandidate& c, std::ostream* os) {
  *os << "{forms:";
  for (const auto& [form, count] : c.forms) *os << " " << form << "=" << count;
  *os << ", lastSeen: " << iso8601Seconds(c.lastSeen) << ", rejected: " << c.rejected
      << ", unknownWord: " << (c.unknownWord ? (*c.unknownWord ? "true" : "false") : "none") << "}";
}

}  // namespace dorvu

namespace dorvu::test {

inline VocabularyCandidate::Time at(int64_t secondsAfter2026, int ms = 0) {
  return VocabularyCandidate::Time(std::chrono::seconds(1767225600 + secondsAfter2026) + std::chrono::milliseconds(ms));
}

inline constexpr int64_t kDay = 86400;

inline VocabularyCandidate candidate(std::map<std::string, int64_t> forms, VocabularyCandidate::Time lastSeen,
                                     bool rejected = false, std::optional<bool> unknown = std::nullopt) {
  VocabularyCandidate c;
  c.forms = std::move(forms);
  c.lastSeen = lastSeen;
  c.rejected = rejected;
  c.unknownWord = unknown;
  return c;
}

// A data folder, a keyring in memory, a main executor the test drains, a clock the test sets.
struct LedgerFixture : StoreFixture {
  ManualQueue main;
  NotificationCenter center;
  UserDefaults defaults{dir / "settings.json", {}};
  VocabularyCandidate::Time clock = at(1000);
  int loadedPosts = 0;
  NotificationCenter::Token token =
      center.addObserver(VocabularyCandidates::kDidFinishLoading, [this](const Notification&) { ++loadedPosts; });

  std::filesystem::path file() const { return dir / VocabularyCandidates::kFileName; }

  std::unique_ptr<VocabularyCandidates> make() {
    return std::make_unique<VocabularyCandidates>(
        VocabularyCandidates::Deps{main, *keychain, defaults, log, center, dir.path(), [this] { return clock; }});
  }
  // A ledger whose stored file has been read and applied.
  std::unique_ptr<VocabularyCandidates> open() {
    auto l = make();
    l->load();
    settle(*l);
    return l;
  }
  // Lets file work and the hand-overs to the main executor run to the end.
  void settle(VocabularyCandidates& l) {
    for (int i = 0; i < 4; ++i) {
      l.waitForIO();
      main.drain();
    }
  }
  void writeSealed(const std::filesystem::path& p, const std::string& plaintext) {
    auto sealed = sealStoreData(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(plaintext.data()), plaintext.size()), *keychain);
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(writeFileAtomically(p, *sealed));
  }
  void writeLedgerFile(const std::filesystem::path& p, const VocabularyLedger& ledger) {
    writeSealed(p, VocabularyCandidates::encodeEnvelope(ledger));
  }
  std::vector<uint8_t> rawFile() {
    auto b = readWholeFile(file());
    return b ? std::move(*b) : std::vector<uint8_t>{};
  }
  // The stored ledger as a fresh run would read it.
  std::optional<VocabularyLedger> stored() {
    auto l = make();
    auto bytes = rawFile();
    return l->openLedger(bytes);
  }
};

}  // namespace dorvu::test
