#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engines/transcription_engine.h"
#include "platform/log_sink.h"

namespace dorvu {
class SerialQueue;
}

namespace dorvu::engines {

namespace internal {
class ChildProcess;
}

// Supervises one whisper-server child: starts it with a model on a loopback port, waits until it
// answers HTTP, keeps it while the same model is asked for, restarts it for another model or
// after it died, and stops it on request. Starts and stops run one at a time on the server's
// serial queue; the port and the abort flag may be read from any thread.
class WhisperServer {
 public:
  using Log = std::function<void(LogLevel, const std::string&)>;

  struct Options {
    std::string serverPath;  // empty when no whisper-server was found
    int preferredPort = 17621;
    // The ids of the servers we started, kept across runs so that the next run can stop the
    // ones a crash left behind. Default: "whisper-server.pids" in the data folder.
    std::filesystem::path pidFile;
    Log log;  // default: the application log
  };

  struct Segment {
    struct Token {
      std::string text;
      float probability = 0;
      bool operator==(const Token&) const = default;
    };
    double start = 0;
    double end = 0;
    std::string text;
    bool continuesWord = false;
    std::vector<Token> tokens;
    bool operator==(const Segment&) const = default;
  };

  struct RunningProcess {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string path;
    bool operator==(const RunningProcess&) const = default;
  };

  explicit WhisperServer(Options options);
  ~WhisperServer();  // stops a running server (a start under way gives up first)

  const std::string& serverPath() const { return m_options.serverPath; }
  std::string host() const { return "127.0.0.1"; }
  int port() const;

  // True when a server with this model runs and answered its health check. Runs on the serial
  // queue (and waits there behind a start in progress). A request made before an abort
  // (`abortsSeen`: the count of aborts when it was made; nothing: now) that finds the abort come
  // first gives up without starting a server.
  bool ensureRunning(const std::string& modelPath, double timeoutSeconds,
                     std::optional<uint64_t> abortsSeen = std::nullopt);
  void stop();
  // Makes a waiting start give up, and the requests already waiting behind it, then stops the
  // server. Never call it on the serial queue.
  void abortAndStop();
  // How many aborts there have been.
  uint64_t aborts() const;
  // The program is quitting: from now on no request starts a server, whoever makes it and
  // however long it waited; one that runs with the model asked for still serves until it is
  // stopped. Does not wait for the serial queue.
  void endStarts();
  bool startsEnded() const;
  bool isHealthy() const;
  // Whether `pid` is the only one listening on `port`: another program's server can join a port
  // (both asking for port reuse) and take some of its connections.
  static bool listensAlone(pid_t pid, int port);
  std::optional<std::string> loadedModelPath() const;
  std::optional<pid_t> processID() const;

  // Until the process ends, the termination signals (interrupt, terminate, hang-up) first stop
  // every server a WhisperServer of this process runs, then end the process as they would have:
  // for command-line runs, whose Ctrl+C would otherwise leave the servers running.
  static void stopServersOnTerminationSignals();
  // The threads a server is started with ("-t"): the processors this process may use.
  static int serverThreads();

  static std::optional<int> freePort();
  static bool isPortFree(int port);
  static std::vector<RunningProcess> runningProcesses();
  // The processes that are servers an earlier run started: their id was recorded by a run that
  // has ended, and they still run our program. (Their parent is no sign: a user session manager
  // adopts orphans in place of process 1.)
  static std::vector<pid_t> strayProcessIDs(const std::vector<RunningProcess>& processes, const std::string& serverPath,
                                            const std::vector<pid_t>& recorded);
  void stopStrays();

  // The file request: returns at once; `completion` runs once on a worker thread. The recording
  // is deleted only after a usable answer.
  void transcribe(const std::filesystem::path& file, const std::string& language, const std::string& prompt,
                  TranscriptionCompletion completion);
  // The timed request, blocking: segments with word tokens.
  Result<std::vector<Segment>> transcribeSegments(const std::string& wav, const std::string& language,
                                                  const std::string& prompt, double durationSeconds);

  static std::string multipartBody(const std::string& boundary, const std::string& audio, const std::string& language,
                                   const std::string& prompt,
                                   const std::vector<std::pair<std::string, std::string>>& fields);
  static void appendField(const std::string& name, const std::string& value, std::string& body,
                          const std::string& boundary);
  // What a request asked the server to answer with.
  enum class ReplyFormat { Json, Text };
  // `error` is a transport failure; `status` the HTTP status when there was an HTTP answer;
  // `contentType` its Content-Type header (empty: none sent). Only the shape that was asked for
  // counts: a JSON object with "text" (or "transcription") for Json, non-empty UTF-8 text that is
  // not an HTML page for Text. Anything else, such as a proxy's error page sent with status 200,
  // is a failure, so the recording is kept.
  static Result<std::string> parseText(const std::optional<std::string>& data, const std::optional<Error>& error,
                                       std::optional<long> status, const std::string& contentType = {},
                                       ReplyFormat format = ReplyFormat::Json);
  static Result<std::vector<Segment>> parseSegments(const std::string& data, std::optional<long> status,
                                                    const std::string& contentType = {});
  // Half the audio's length, between 60 and 600 seconds; 60 when the length is unknown.
  static double requestTimeout(double durationSeconds);

 private:
  bool ensureRunningOnQueue(const std::string& modelPath, double timeoutSeconds, uint64_t abortsSeen);
  bool start(const std::string& modelPath, double timeoutSeconds);
  // Starts on another port at most this often when another process listens on ours.
  static constexpr int kPortAttempts = 3;
  enum class Wait { Ready, Failed, PortTaken };
  Wait waitUntilReady(const std::string& modelPath, int port, double timeoutSeconds);
  void stopOnQueue();
  struct Recorded {
    pid_t pid = 0;
    pid_t owner = 0;  // the run that started it
  };
  void recordPID(pid_t pid, bool add);
  std::vector<Recorded> recordedPIDs() const;
  void writeRecorded(const std::vector<Recorded>& entries) const;
  void log(LogLevel level, const std::string& message) const;
  std::string inferenceURL() const;

  Options m_options;
  std::unique_ptr<SerialQueue> m_queue;
  // Touched only on the serial queue.
  std::unique_ptr<internal::ChildProcess> m_process;
  bool m_strayCheckDone = false;
  // Read from other threads too.
  mutable std::mutex m_stateLock;
  int m_port;
  bool m_aborting = false;
  uint64_t m_aborts = 0;
  bool m_startsEnded = false;
  std::optional<std::string> m_loadedModelPath;
  std::optional<pid_t> m_pid;
};

}  // namespace dorvu::engines
