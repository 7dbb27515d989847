#include "dictionary/vocabulary_ledger.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/json_depth.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "storage/sealed_store.h"

namespace dorvu {
namespace {

// "2026-03-01T09:15:42Z" exactly: the only date form the file holds.
std::optional<VocabularyCandidate::Time> parseStoredDate(const std::string& s) {
  static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
  if (s.size() != shape.size()) return std::nullopt;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = s[i] >= '0' && s[i] <= '9';
    if (shape[i] == 'd' ? !digit : s[i] != shape[i]) return std::nullopt;
  }
  return parseIso8601(s);
}

std::optional<VocabularyCandidate> candidateFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  const auto forms = j.find("forms");
  const auto lastSeen = j.find("lastSeen");
  const auto rejected = j.find("rejected");
  if (forms == j.end() || !forms->is_object() || lastSeen == j.end() || !lastSeen->is_string() || rejected == j.end() ||
      !rejected->is_boolean())
    return std::nullopt;
  VocabularyCandidate c;
  for (const auto& [form, count] : forms->items()) {
    // Counts are never negative; one that is, or that does not fit, marks a damaged file.
    if (count.is_number_unsigned()) {
      if (count.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    } else if (!count.is_number_integer() || count.get<int64_t>() < 0) {
      return std::nullopt;
    }
    c.forms[form] = count.get<int64_t>();
  }
  const auto date = parseStoredDate(lastSeen->get<std::string>());
  if (!date) return std::nullopt;
  c.lastSeen = *date;
  c.rejected = rejected->get<bool>();
  if (const auto verdict = j.find("unknownWord"); verdict != j.end()) {
    if (!verdict->is_boolean()) return std::nullopt;
    c.unknownWord = verdict->get<bool>();
  }
  return c;
}

std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string VocabularyCandidates::encodeEnvelope(const VocabularyLedger& ledger) {
  nlohmann::json candidates = nlohmann::json::object();
  for (const auto& [key, c] : ledger) {
    nlohmann::json forms = nlohmann::json::object();
    for (const auto& [form, count] : c.forms) forms[form] = count;
    nlohmann::json item = {
        {"forms", std::move(forms)}, {"lastSeen", iso8601Seconds(c.lastSeen)}, {"rejected", c.rejected}};
    if (c.unknownWord) item["unknownWord"] = *c.unknownWord;
    candidates[key] = std::move(item);
  }
  const nlohmann::json envelope = {{"version", 1}, {"candidates", std::move(candidates)}};
  // One word with broken UTF-8 (a rejected word comes from outside) must not keep the whole
  // ledger from being written, so such bytes are replaced rather than failing the dump.
  return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<VocabularyLedger> VocabularyCandidates::decodeEnvelope(std::string_view json, size_t* unreadableRecords) {
  const auto doc = parseUntrustedJson(json);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto version = doc.find("version");
  const auto list = doc.find("candidates");
  if (version == doc.end() || !version->is_number_integer() || list == doc.end() || !list->is_object())
    return std::nullopt;
  VocabularyLedger out;
  for (const auto& [key, item] : list->items()) {
    auto c = candidateFromJson(item);
    if (!c) {
      if (!unreadableRecords) return std::nullopt;
      ++*unreadableRecords;
      continue;
    }
    out.emplace(key, std::move(*c));
  }
  return out;
}

bool VocabularyCandidates::writeLedger(const VocabularyLedger& given) {
  // The file that waited for the key is read before anything is written over it; its records
  // join the ledger here and on the main executor, those changed meanwhile winning.
  VocabularyLedger merged;
  bool mergedRead = false;
  if (m_waitsForKey) {
    if (!m_deps.keychain.historyKey()) return false;
    auto stored = readLedger();
    if (m_waitsForKey) return false;
    merged = given;
    for (const auto& [key, c] : stored) merged.try_emplace(key, c);
    mergedRead = true;
    m_deps.main.post([this, alive = m_alive.flag(), stored = std::move(stored)]() mutable {
      if (!*alive) return;
      for (auto& [key, c] : stored) m_candidates.try_emplace(key, std::move(c));
      m_deps.notifications.post(kDidFinishLoading, this);
    });
  }
  const VocabularyLedger& ledger = mergedRead ? merged : given;
  std::string json;
  try {
    json = encodeEnvelope(ledger);
  } catch (const std::exception& e) {
    m_deps.log.error(std::string("VocabularyCandidates: failed to persist: ") + e.what());
    return false;
  }
  const auto sealed = sealStoreData(bytesOf(json), m_deps.keychain);
  if (!sealed) {
    m_deps.log.error("VocabularyCandidates: encryption failed; refusing to write plaintext");
    return false;
  }
  Result<void> written;
  if (m_unreadInPlace) {
    // Never written over; the board's retry tries the move again.
    written = UnreadableFileQuarantine::moveAsideBeforeWrite(
        fileURL(), i18n("The unreadable ledger file couldn't be moved aside"));
    m_unreadInPlace = !written;
  }
  if (written) written = createPrivateFolder(m_deps.folder);
  if (written) written = writeFileAtomically(fileURL(), *sealed);
  if (!written) {
    // The ledger in memory stays whole and is written again, at the next change or by the board.
    if (m_unsaved.failed(written.error()))
      m_deps.log.error("VocabularyCandidates: failed to persist: " + written.error().detail);
    return false;
  }
  m_unsaved.saved();
  return true;
}

std::optional<VocabularyLedger> VocabularyCandidates::openLedger(std::span<const uint8_t> bytes,
                                                                 size_t* unreadableRecords) {
  const auto plain = openStoreData(bytes, m_deps.keychain);
  if (!plain) return std::nullopt;
  return decodeEnvelope(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()),
                        unreadableRecords);
}

VocabularyLedger VocabularyCandidates::readLedger() {
  // The keyring's answer first: a key it lost has its sealed files set aside before they are read.
  (void)m_deps.keychain.historyKey();
  m_waitsForKey = false;
  VocabularyLedger result;
  const auto url = fileURL();
  auto bytes = readWholeFile(url);
  if (bytes && bytes->empty()) {
    // An empty file holds no ledger and nothing to keep: the ledger starts empty and the next
    // write replaces the file.
  } else if (!bytes && !bytes.error().is(FileError::NotFound)) {
    // A FIFO, a device or a folder: no ledger of ours, and never written over.
    m_deps.log.warn("VocabularyCandidates: could not read ledger (" + bytes.error().detail + "); setting it aside");
    m_unreadInPlace = !UnreadableFileQuarantine::setAside(url, now());
  } else if (bytes) {
    size_t unreadable = 0;
    if (auto stored = openLedger(*bytes, &unreadable)) {
      result = std::move(*stored);
      if (unreadable > 0) {
        // The file as it was is kept whole (a copy never merged back, as it does not read whole);
        // the readable records are written at once.
        m_deps.log.warn("VocabularyCandidates: " + std::to_string(unreadable) + " of " +
                        std::to_string(unreadable + result.size()) +
                        " records could not be read; setting the ledger aside");
        if (UnreadableFileQuarantine::setAside(url, now())) (void)writeLedger(result);
        else m_unreadInPlace = true;
      }
    } else if (!m_deps.keychain.historyKey()) {
      // Sealed with a key the keyring has not given yet: no damage, and read once it comes.
      m_waitsForKey = true;
      m_deps.log.info("VocabularyCandidates: the keyring has not given the key yet; the ledger is read once it does");
    } else {
      m_deps.log.warn("VocabularyCandidates: could not read ledger (" + std::to_string(bytes->size()) +
                      " bytes); setting it aside");
      m_unreadInPlace = !UnreadableFileQuarantine::setAside(url, now());
    }
  }

  std::vector<std::filesystem::path> restored;
  for (const auto& copy : UnreadableFileQuarantine::setAsideCopies(url)) {
    const auto bytes = readWholeFile(copy);
    if (!bytes) continue;
    const auto records = openLedger(*bytes);
    if (!records) continue;
    // Records already taken win: the current file first, then earlier copies in name order.
    for (const auto& [key, c] : *records) result.try_emplace(key, c);
    restored.push_back(copy);
  }
  if (!restored.empty() && writeLedger(result)) {
    for (const auto& copy : restored) {
      std::error_code ec;
      std::filesystem::remove(copy, ec);
    }
    m_deps.log.info("VocabularyCandidates: recovered " + std::to_string(restored.size()) + " set-aside ledger(s)");
  }
  return result;
}

void VocabularyCandidates::load() {
  m_io->post([this, alive = m_alive.flag()] {
    auto stored = readLedger();
    m_deps.main.post([this, alive, stored = std::move(stored)]() mutable {
      if (*alive) applyLoad(std::move(stored));
    });
  });
}

void VocabularyCandidates::applyLoad(VocabularyLedger stored) {
  if (m_mutatedBeforeLoad) {
    for (auto& [key, c] : stored) m_candidates.try_emplace(key, std::move(c));
  } else {
    m_candidates = std::move(stored);
  }
  m_loaded = true;
  if (m_mutatedBeforeLoad || m_unsaved.pending()) persist();
  m_deps.notifications.post(kDidFinishLoading, this);
}

void VocabularyCandidates::persist() {
  if (!m_loaded) return;
  m_io->post([this, copy = m_candidates] { (void)writeLedger(copy); });
}

void VocabularyCandidates::keyArrived() { persist(); }

void VocabularyCandidates::waitForIO() { m_io->waitIdle(); }

}  // namespace dorvu
