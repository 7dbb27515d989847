#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace dorvu {

class UserDefaults;

// How fast this computer's memory reads, in GB/s: what decides whether a local language model
// writes fast enough here. Generating one token reads every weight once, spread over the threads
// a model uses: one thread alone reaches a fraction of what the memory delivers (on a 15-core
// desktop about 17 of 72 GB/s). No table of x86 or Arm parts says what a given machine's memory
// delivers; a read does.
//
// A single reading moves with the machine's load (46, 62 and 49 GB/s on one desktop), and the
// verdict on a model with it: the fastest of many short reads is taken, and once measured the
// figure is kept for this computer, so that every run and every screen judges by the one figure.

// Each read covers a buffer of kBandwidthProbeBytes, evicted from the caches first; the buffer
// is mapped for the measurement alone and unmapped at once: it is the most the probe holds.
inline constexpr std::size_t kBandwidthProbeBytes = std::size_t(16) << 20;
inline constexpr int kBandwidthProbeRuns = 24;
inline constexpr unsigned kBandwidthProbeMaxThreads = 8;
// The threads the probe reads with: the cores this process may run on, at most
// kBandwidthProbeMaxThreads (a desktop's memory is saturated by then), at least one.
unsigned bandwidthProbeThreads(unsigned usableCores);

// One new measurement: the fastest of kBandwidthProbeRuns timed reads.
double measureMemoryBandwidthGBps();

// What names this computer for a kept figure: the processor, its threads and its memory. A
// settings folder carried to another computer is measured there anew.
std::string memorySpeedMachine(const std::string& chip, double totalRAMGB);

// The figure `record` keeps for `machine`, else `measure()`'s, then kept in `record` (when there
// is one). A kept value that is not a plausible speed counts as none.
double recordedMemorySpeedGBps(UserDefaults* record, const std::string& machine,
                               const std::function<double()>& measure);

// Where the running program keeps the figure; until it is set (the tests, the probes) each run
// measures once for itself.
void keepMemorySpeedIn(UserDefaults* defaults);
// The figure of this computer, named by `machine`: measured at most once per run, and not at all
// when it is kept.
double memorySpeedGBps(const std::string& machine);

}  // namespace dorvu
