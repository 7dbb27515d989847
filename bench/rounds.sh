# Sourced by the scripts that time builds in alternating rounds.

# Busy and stolen processor ticks since boot (/proc/stat's first line).
cpu_ticks() { awk '/^cpu /{ busy = $2 + $3 + $4 + $7 + $8; print busy, $9 }' /proc/stat; }

# stolen_since "<cpu_ticks read earlier>": the share of the busy processor time the host took
# since then, in percent. On a virtual machine both sides of a comparison slow by different
# amounts while it takes much.
stolen_since() {
  echo "$1 $(cpu_ticks)" | awk '{ busy = $3 - $1; stolen = $4 - $2
    printf "%.1f", (busy + stolen > 0 ? 100 * stolen / (busy + stolen) : 0) }'
}

# The words given, last first: rounds go A B … then … B A.
reversed() { for w in "$@"; do echo "$w"; done | tac | paste -sd' ' -; }

# abba_rounds <rounds> <command> <build folder>...: runs the command with each build folder in
# turn, in rounds that go A B … B A, so every build meets the same stretch of load.
abba_rounds() {
  n=$1
  run_one=$2
  shift 2
  r=0
  while [ "$r" -lt "$n" ]; do
    for b in "$@" $(reversed "$@"); do "$run_one" "$b"; done
    r=$((r + 1))
  done
}

# The median of the numbers given.
median() { echo "$@" | tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# old_new_rounds <build folder> [<newer build folder>] [rounds]: sets old, new ("" when only one
# folder is given) and rounds (3 unless given).
old_new_rounds() {
  old=$1
  shift
  new=""
  if [ $# -gt 0 ] && [ -d "$1" ]; then
    new=$1
    shift
  fi
  rounds=${1:-3}
}
