#!/usr/bin/env python3
"""Times the text normalisation and history rows of two builds in one alternating run.

usage: bench/compare_builds.py OLD_BUILD NEW_BUILD [ROUNDS]

Each round runs the old build's benchmarks, then the new one's twice, then the old one's again
(ABBA), so that a change in the machine's load falls on both alike. Every row prints the median
of each side, the ratio new/old and the row's aim, with the load and the share of processor time
the host took away ("steal") over the whole run.
"""
import json
import os
import statistics
import subprocess
import sys

# name, benchmark binary under the build, benchmark name, what is read, scale to ms, aim in ms
ROWS = [
    ("English rule classes, CPU per sentence", "bench/speech_textnorm/textnorm_bench", "BM_EnglishRulesNewsText", "per_sentence", 1e3, 1.0),
    ("grammars de, CPU per sentence", "bench/speech_textnorm/textnorm_bench", "BM_GrammarSentences/0/iterations:1", "per_sentence", 1e3, 3.0),
    ("grammars en, CPU per sentence", "bench/speech_textnorm/textnorm_bench", "BM_GrammarSentences/1/iterations:1", "per_sentence", 1e3, 3.0),
    ("grammars es, CPU per sentence", "bench/speech_textnorm/textnorm_bench", "BM_GrammarSentences/2/iterations:1", "per_sentence", 1e3, 3.0),
    ("grammars fr, CPU per sentence", "bench/speech_textnorm/textnorm_bench", "BM_GrammarSentences/3/iterations:1", "per_sentence", 1e3, 3.0),
    ("grammars hi, CPU per sentence", "bench/speech_textnorm/textnorm_bench", "BM_GrammarSentences/4/iterations:1", "per_sentence", 1e3, None),
    ("grammars ja, CPU per sentence", "bench/speech_textnorm/textnorm_bench", "BM_GrammarSentences/5/iterations:1", "per_sentence", 1e3, None),
    ("grammars zh, CPU per sentence", "bench/speech_textnorm/textnorm_bench", "BM_GrammarSentences/6/iterations:1", "per_sentence", 1e3, None),
    ("first use of de (load), CPU", "bench/speech_textnorm/textnorm_bench", "BM_GrammarFirstUse/0", "cpu_time", 1.0, None),
    ("first use of en (load), CPU", "bench/speech_textnorm/textnorm_bench", "BM_GrammarFirstUse/1", "cpu_time", 1.0, None),
    ("history of 10,000 entries, load CPU", "bench/storage/history_bench", "BM_HistoryLoad10k", "cpu_time", 1.0, 50.0),
    ("history of 10,000 entries, save CPU", "bench/storage/history_bench", "BM_HistorySave10k", "cpu_time", 1.0, None),
]
FILTERS = {
    "bench/speech_textnorm/textnorm_bench": "BM_EnglishRulesNewsText|BM_GrammarSentences|BM_GrammarFirstUse/[0-1]$",
    "bench/storage/history_bench": ".",
}


def cpu_ticks():
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    return v[0] + v[1] + v[2] + v[5] + v[6], v[7]  # busy (user nice system irq softirq), steal


def run(build, binary):
    out = subprocess.run([os.path.join(build, binary), "--benchmark_filter=" + FILTERS[binary], "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    return {b["name"]: b for b in json.loads(out)["benchmarks"]}


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    old, new = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    samples = {(side, row[0]): [] for side in ("old", "new") for row in ROWS}
    print("load before:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    busy0, steal0 = cpu_ticks()
    for r in range(rounds):
        for side in ("old", "new", "new", "old"):
            build = old if side == "old" else new
            for binary in FILTERS:
                results = run(build, binary)
                for name, b, bench, field, scale, _ in ROWS:
                    if b == binary and bench in results:
                        samples[(side, name)].append(float(results[bench][field]) * scale)
        print(f"round {r + 1} of {rounds} done", file=sys.stderr)
    busy1, steal1 = cpu_ticks()
    busy, stolen = busy1 - busy0, steal1 - steal0
    print("load after: ", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    print(f"stolen by the host: {100 * stolen / max(1, busy + stolen):.1f}% of the busy processor time")
    print(f"{'row':40} {'old ms':>9} {'new ms':>9} {'new/old':>8} {'aim ms':>7}  runs")
    for name, _, _, _, _, aim in ROWS:
        a, b = samples[("old", name)], samples[("new", name)]
        if not a or not b:
            print(f"{name:40} missing")
            continue
        ma, mb = statistics.median(a), statistics.median(b)
        verdict = "" if aim is None else ("  met" if mb <= aim else "  NOT met")
        aim_text = "-" if aim is None else f"{aim:g}"
        print(f"{name:40} {ma:9.3f} {mb:9.3f} {mb / ma:8.3f} {aim_text:>7}  {len(a)}+{len(b)}{verdict}")


if __name__ == "__main__":
    main()
