#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/local_hardware.h"
#include "platform/log_sink.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::engines {

// A local language model that can write meeting notes: one GGUF file.
struct LocalModel {
  struct Build {
    std::string quant;
    std::string url;     // a fixed revision of the file; empty until one is published for us
    std::string sha256;  // of that revision, lower-case hex; empty with the address
    double sizeGB = 0;   // decimal gigabytes; also the memory the weights take
    double paramsB = 0;
    double activeParamsB = 0;
    bool operator==(const Build&) const = default;
  };
  std::string id;
  std::string name;
  std::string license;
  int score = 0;
  int contextMax = 0;
  std::string fileName;  // the file's name on disk
  Build build;
  bool operator==(const LocalModel&) const = default;

  static const std::vector<LocalModel>& catalogue();
  static std::optional<LocalModel> find(const std::string& id);
  // A model is downloaded only from a published address whose file can be checked: until both
  // are published it is put in place by hand (LocalModelStore::usePlacedFile).
  bool downloadable() const { return !build.url.empty() && build.sha256.size() == 64; }
};

// The table of known chips, longest matching name first; 100 for anything else. The pick uses
// it only when the machine's bandwidth was not measured.
double memoryBandwidthGBps(const std::string& chip);

struct LocalModelPick {
  struct Choice {
    LocalModel model;
    int contextSize = 0;
    double estTokPerSec = 0;
    double needsDiskGB = 0;
    bool operator==(const Choice&) const = default;
  };
  enum class Unavailable { Memory, Slow };
  std::optional<Choice> recommended;
  std::vector<Choice> all;
  std::vector<std::pair<LocalModel, Unavailable>> unavailable;
  bool operator==(const LocalModelPick&) const = default;

  static LocalModelPick pick(const LocalHardware& hardware, const std::vector<LocalModel>& candidates);
};

// "1.2 of 5.7 GB", with the time left once five seconds have passed.
std::string downloadProgressText(std::int64_t written, std::int64_t expected, double elapsedSeconds);

// Downloads, checks and installs the one local notes model. The previous model stays usable
// until a new file has passed its SHA-256 check. `download` blocks its thread.
class LocalModelStore {
 public:
  struct Downloading {
    std::string id;
    double fraction = 0;
    bool operator==(const Downloading&) const = default;
  };
  struct Verifying {
    std::string id;
    bool operator==(const Verifying&) const = default;
  };
  struct Ready {
    std::string id;
    bool operator==(const Ready&) const = default;
  };
  struct Failed {
    std::string id;
    std::string reason;
    bool operator==(const Failed&) const = default;
  };
  using State = std::variant<std::monostate, Downloading, Verifying, Ready, Failed>;
  // The bytes of the running download, once the first of them arrived.
  struct Transfer {
    std::int64_t written = 0;
    std::int64_t expected = 0;
    std::chrono::system_clock::time_point started;
    bool operator==(const Transfer&) const = default;
  };
  using Log = std::function<void(LogLevel, const std::string&)>;

  // Removes partial files a crash left; `ready` when a model is installed.
  LocalModelStore(std::filesystem::path folder, UserDefaults& defaults, Log log = {},
                  std::function<void()> onInstalled = {});

  static std::filesystem::path standardFolder();
  std::optional<LocalModel> installedModel() const;
  // The size of the installed model's file as it lies on disk (a file put there by hand need not
  // be the catalogue's); none without an installed model or a readable size.
  std::optional<std::int64_t> installedFileBytes() const;
  std::filesystem::path modelFile(const LocalModel& model) const { return m_folder / model.fileName; }

  State state() const;
  std::optional<Transfer> transfer() const;
  void download(const LocalModel& model);
  // The way in for a model that cannot be downloaded: its file, put into the folder by the user,
  // is taken as the installed model once it reads as a GGUF file. `ready` then; `failed` with the
  // reason when there is no such file or it is not a model.
  void usePlacedFile(const LocalModel& model);
  // The model's file is in the folder, whether or not it is the installed one.
  bool hasFile(const LocalModel& model) const;
  void cancel();
  void remove();

 private:
  void setState(State s);
  void install(const LocalModel& model, const std::filesystem::path& partial);

  std::filesystem::path m_folder;
  UserDefaults& m_defaults;
  Log m_log;
  std::function<void()> m_onInstalled;
  mutable std::mutex m_mutex;
  State m_state;
  std::optional<Transfer> m_transfer;
  // The number of the running download; any change (a cancel, a new download) ends the old one.
  std::atomic<std::uint64_t> m_current{0};
};

}  // namespace dorvu::engines
