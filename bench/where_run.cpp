// Linked into every benchmark: says where the run happened, so that figures taken on a pinned
// set of cores can be told from others. DORVU_BENCH_CORES ("0-7", "0,2,4-6") pins the process
// to those processors before main starts, before any pool sizes itself; the scripts that time
// builds against each other pass it. Each run's context (the console header and JSON's
// "context") gives the processors it may run on, how many it sizes its threads for, and the load
// average and the processors the rest of the machine kept busy as it started.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "speech/foundation/usable_processors.h"

namespace {

// "0-3,8" into a set; false on anything else.
bool parseCores(const std::string& text, cpu_set_t& set) {
  CPU_ZERO(&set);
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    int a = 0, b = 0;
    char tail = 0;
    if (std::sscanf(part.c_str(), "%d-%d%c", &a, &b, &tail) != 2) {
      if (std::sscanf(part.c_str(), "%d%c", &a, &tail) != 1) return false;
      b = a;
    }
    if (a < 0 || b < a || b >= CPU_SETSIZE) return false;
    for (int c = a; c <= b; ++c) CPU_SET(c, &set);
  }
  return CPU_COUNT(&set) > 0;
}

std::string coreList(const cpu_set_t& set) {
  std::string out;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    int e = c;
    while (e + 1 < CPU_SETSIZE && CPU_ISSET(e + 1, &set)) ++e;
    if (!out.empty()) out += ",";
    out += e > c ? std::to_string(c) + "-" + std::to_string(e) : std::to_string(c);
    c = e;
  }
  return out;
}

// Busy and total ticks of each processor from /proc/stat.
std::vector<std::pair<long long, long long>> ticks() {
  std::ifstream in("/proc/stat");
  std::string line;
  std::vector<std::pair<long long, long long>> out;
  while (std::getline(in, line)) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] == ' ') continue;
    std::istringstream f(line.substr(line.find(' ')));
    long long v[8] = {};
    for (auto& x : v) f >> x;
    const long long idle = v[3] + v[4];
    long long total = 0;
    for (auto x : v) total += x;
    out.emplace_back(total - idle, total);
  }
  return out;
}

// How many of the processors outside `mine` were busy over a short look, in processors.
double busyElsewhere(const cpu_set_t& mine) {
  const auto a = ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto b = ticks();
  double busy = 0;
  for (size_t c = 0; c < a.size() && c < b.size(); ++c) {
    if (c < CPU_SETSIZE && CPU_ISSET(int(c), &mine)) continue;
    const double total = double(b[c].second - a[c].second);
    if (total > 0) busy += double(b[c].first - a[c].first) / total;
  }
  return busy;
}

struct WhereRun {
  WhereRun() {
    if (const char* cores = std::getenv("DORVU_BENCH_CORES"); cores != nullptr && *cores != 0) {
      cpu_set_t set;
      if (!parseCores(cores, set) || ::sched_setaffinity(0, sizeof set, &set) != 0) {
        std::fprintf(stderr, "DORVU_BENCH_CORES=%s: not a set of processors this machine has\n", cores);
        std::exit(2);
      }
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return;
    benchmark::AddCustomContext("cores", coreList(set));
    benchmark::AddCustomContext("usable_processors", std::to_string(sonvexa::usableProcessors()));
    double load[3] = {};
    if (::getloadavg(load, 3) == 3) {
      char text[64];
      std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
      benchmark::AddCustomContext("load_average", text);
    }
    char busy[32];
    std::snprintf(busy, sizeof busy, "%.1f", busyElsewhere(set));
    benchmark::AddCustomContext("busy_processors_elsewhere", busy);
  }
};

const WhereRun kWhereRun;

}  // namespace
