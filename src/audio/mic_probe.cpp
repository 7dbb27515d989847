/*
 * Runs the recorder through repeated start, record and stop cycles and measures what each one
 * produced. The calling thread paces the cycles and waits, while the recorder calls run on a
 * serial queue that plays the part of the main queue. After a successful start the finished file
 * is analysed and deleted, and its figures go into a Cycle that is written at once and kept for
 * the summary. Input losses arrive through a callback and are shared with the loop under a lock.
 */
#include "audio/mic_probe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "audio/float_wav_writer.h"
#include "audio/probe_options.h"
#include "platform/atomic_file.h"
#include "platform/pulse/pulse_client.h"

namespace dorvu::audio::mic_probe {

using nlohmann::json;
using nlohmann::ordered_json;

std::string encode(const Cycle& c) {
  ordered_json j;
  j["cycle"] = c.cycle;
  j["mic"] = c.mic;
  j["started"] = c.started;
  j["startMs"] = c.startMs;
  j["seconds"] = c.seconds;
  j["rmsDb"] = c.rmsDb;
  j["quietWindows"] = c.quietWindows;
  // The key is left out, not written as null, when nothing was lost.
  if (c.lost) j["lost"] = *c.lost;
  return j.dump();
}

// Expects ascending order and picks an existing value without interpolating. With 10 values, p =
// 0.5 gives index 5, the sixth value, and p = 0.95 gives index 9, the last. The clamp keeps p = 1
// in range, and an empty list gives -1.
int percentile(const std::vector<int>& sorted, double p) {
  if (sorted.empty()) return -1;
  size_t index = std::min(sorted.size() - 1, size_t(p * double(sorted.size())));
  return sorted[index];
}

json summary(const std::vector<Cycle>& cycles, double seconds) {
  std::vector<int> starts;
  int started = 0, hung = 0, silent = 0, quiet = 0, lost = 0, shortOnes = 0;
  for (const auto& c : cycles) {
    // A hung start is counted apart from real loss notices, although both use the same field.
    if (c.lost == "start hung") ++hung;
    else if (c.lost) ++lost;
    // Cycles that never started have no recording to judge, so their times and levels stay out of
    // the figures below.
    if (!c.started) continue;
    ++started;
    starts.push_back(c.startMs);
    if (c.rmsDb < -90) ++silent;
    if (c.quietWindows > 0) ++quiet;
    // Deviations both ways count: with 1.0 s asked for, 0.8 s and 1.2 s are both included. A
    // started cycle without a file keeps 0 s and -200 dB, so it counts here and as silent.
    if (std::fabs(c.seconds - seconds) > 0.15) ++shortOnes;
  }
  std::sort(starts.begin(), starts.end());
  return json{{"cycles", cycles.size()},
              {"started", started},
              {"hung", hung},
              {"silent", silent},
              {"withQuietWindows", quiet},
              {"lostNotices", lost},
              {"startMsP50", percentile(starts, 0.5)},
              {"startMsP95", percentile(starts, 0.95)},
              {"startMsMax", starts.empty() ? -1 : starts.back()},
              {"short", shortOnes}};
}

// Measures the whole recording and its tenth-of-a-second windows, in dB relative to a mean square
// of 1. An unreadable file returns the defaults, 0 s and -200 dB. The 1e-20 floor keeps the
// logarithm finite, so digital silence also reads -200 dB.
Analysis analyse(const std::filesystem::path& recording, const std::optional<std::filesystem::path>& levels) {
  Analysis a;
  auto contents = readWavFile(recording);
  if (!contents || !(contents->sampleRateHz > 0)) return a;
  const auto& s = contents->samples;
  double rate = contents->sampleRateHz;
  double total = 0;
  for (float v : s) total += double(v * v);
  size_t K = size_t(rate / 10);
  std::string text;
  // K is 0 for rates under 10 Hz, and the loop would then never advance.
  if (K > 0 && s.size() >= 2 * K) {
    // The first window is skipped, and so is an incomplete last one. At 16000 Hz K is 1600, so a
    // recording of 4000 samples has just one window measured, samples 1600 to 3199.
    for (size_t start = K; start + K <= s.size(); start += K) {
      double sum = 0;
      for (size_t i = start; i < start + K; ++i) sum += double(s[i] * s[i]);
      double db = 10 * std::log10(std::max(sum / double(K), 1e-20));
      // -60 dB corresponds to an RMS of 0.001.
      if (db < -60) ++a.quietWindows;
      char line[64];
      std::snprintf(line, sizeof line, "%.1f %.1f\n", double(start) / rate, db);
      text += line;
    }
  }
  if (levels) (void)writeFileAtomically(*levels, text);
  a.seconds = double(s.size()) / rate;
  a.db = s.empty() ? -200 : 10 * std::log10(std::max(total / double(s.size()), 1e-20));
  return a;
}

void runCycles(const std::filesystem::path& out, long long cycles, const std::optional<std::string>& picked,
               double seconds, Recorder::OpenInput openInput) {
  std::ofstream lines(out / "cycles.jsonl", std::ios::trunc);
  if (!lines) return;
  // Stands for the application's main queue: every recorder call goes through it.
  SerialQueue main("app.dorvu.probe.main");
  auto recorder = Recorder::create(std::move(openInput), main);
  std::mutex lossLock;
  std::optional<std::string> loss;
  main.sync([&] {
    recorder->setOnInputLost([&](InputLoss l) {
      std::lock_guard lock(lossLock);
      loss = inputLossName(l);
    });
  });
  std::vector<Cycle> records;
  int hangs = 0;
  for (long long i = 0; i < cycles; ++i) {
    // With a picked source, even cycles use it and odd ones the default, so the run keeps
    // switching between the two.
    bool usePicked = picked && i % 2 == 0;
    Cycle c;
    c.cycle = int(i);
    c.mic = usePicked ? "picked" : "default";
    {
      std::lock_guard lock(lossLock);
      // Cleared before each start so that a loss from the previous cycle is not charged to this
      // one.
      loss.reset();
    }
    // Shared with the completion, because a late answer may come after the wait below has given up
    // and this iteration has ended.
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    auto began = std::chrono::steady_clock::now();
    std::optional<std::string> uid = usePicked ? picked : std::nullopt;
    main.post(
        [&, answer, uid] { recorder->start(uid, nullptr, nullptr, [answer](bool ok) { answer->set_value(ok); }); });
    bool answered = future.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    c.startMs =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
    // A start answered with false enters neither branch: the cycle is recorded as not started,
    // without a loss text, and the hang count stays as it was.
    if (answered && future.get()) {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      std::optional<std::filesystem::path> url;
      main.sync([&] { url = recorder->stop(); });
      c.started = true;
      if (url) {
        // Window levels are written only for a run of a single cycle, since every cycle would use
        // the same file name.
        auto a = analyse(*url, cycles == 1 ? std::optional(out / "levels.txt") : std::nullopt);
        c.quietWindows = a.quietWindows;
        c.seconds = a.seconds;
        c.rmsDb = a.db;
        std::error_code ec;
        std::filesystem::remove(*url, ec);
      }
      std::lock_guard lock(lossLock);
      c.lost = loss;
      hangs = 0;
    } else if (!answered) {
      c.lost = "start hung";
      // Gives up the unanswered start before the next cycle begins.
      main.sync([&] { recorder->cancel(); });
      ++hangs;
    }
    records.push_back(c);
    lines << encode(c) << '\n';
    // Flushed per cycle, so finished lines are in the file even if a later cycle ends the process.
    lines.flush();
    // Three hangs without a successful start between them end the run early; the summary then
    // covers the cycles made so far.
    if (hangs >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  lines.close();
  (void)writeFileAtomically(out / "summary.json", summary(records, seconds).dump(2) + "\n");
  // Created last, so its appearance tells a waiting script that the other files are finished.
  std::ofstream(out / "done").close();
  // Released on the queue that its calls use, while the loss variables its callback refers to
  // still exist.
  main.sync([&] { recorder.reset(); });
}

int run(const std::vector<std::string>& args) {
  probe::keepOutputPrivate();
  auto out = probe::optionValue("--out", args);
  if (!out) {
    std::cerr << "--mic-probe needs --out DIR\n";
    return 2;
  }
  using K = probe::OptionSpec::Kind;
  // A count or a length that is no number takes its default rather than ending the run.
  if (auto wrong = probe::checkOptions(args, {{"--mic-probe", K::Flag},
                                              {"--out", K::Text},
                                              {"--cycles", K::Text},
                                              {"--seconds", K::Text},
                                              {"--picked", K::Text}})) {
    std::cerr << "dorvu --mic-probe: " << *wrong
              << "\nusage: dorvu --mic-probe --out DIR [--cycles N] [--seconds S] [--picked SOURCE]\n";
    return probe::kUsageError;
  }
  auto client = pulse::sharedPulseClient();
  if (!client) {
    std::cerr << "dorvu --mic-probe: no sound server to record from: " << client.error().message << "\n";
    return probe::kUnavailable;
  }
  std::filesystem::path folder(*out);
  std::error_code ec;
  std::filesystem::create_directories(folder / "recordings", ec);
  // Set before the recorder is created, so the test recordings go under the output folder.
  Recorder::setRecordingsFolderOverride(folder / "recordings");
  const RunOptions options = runOptions(args);
  runCycles(folder, options.cycles, options.picked, options.seconds, Recorder::openMicInput(*client));
  // The status does not judge the cycles; hangs and losses show only in the written files.
  return 0;
}

// Unusable values leave the defaults in place: "--cycles abc" keeps 300. Finite lengths are
// clamped, so -5 seconds becomes 0 and 7200 becomes 3600.
RunOptions runOptions(const std::vector<std::string>& args) {
  RunOptions options;
  if (auto v = probe::optionValue("--cycles", args))
    if (auto n = probe::parseWhole(*v)) options.cycles = *n;
  if (auto v = probe::optionValue("--seconds", args))
    if (auto n = probe::parseNumber(*v); n && std::isfinite(*n)) options.seconds = std::clamp(*n, 0.0, 3600.0);
  options.picked = probe::optionValue("--picked", args);
  return options;
}

}  // namespace dorvu::audio::mic_probe
