#!/usr/bin/env bash
# Long fuzz runs: builds the clang preset's harnesses and runs each one for a
# while, one after the other (or only those named), growing a corpus per
# harness in build/clang/fuzz/corpus/ from the seeds in fuzz/seeds/.
# Findings are written to build/clang/fuzz/artifacts/; the script exits
# non-zero when a harness stops on one.
#
#   bash scripts/fuzz.sh [-t seconds-per-harness] [-j jobs] [harness...]
#                                   default: 600 s, 1 job, json call call_deep query asset
#
# Inputs are weighed by their run time (see fuzz/CMakeLists.txt), so that the
# slow stage builds do not starve the call harness.
#
# A finding reproduces with: build/clang/fuzz/fuzz_<harness> <artifact file>
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

seconds=600
jobs=1
while getopts "t:j:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
harnesses=("$@")
((${#harnesses[@]})) || harnesses=(json call call_deep query asset)

bash scripts/setup.sh || exit 1
cmake --preset clang >/dev/null || exit 1
targets=()
for h in "${harnesses[@]}"; do targets+=("fuzz_$h"); done
cmake --build --preset clang -j "$(nproc)" --target "${targets[@]}" || exit 1

out=build/clang/fuzz
mkdir -p "$out/artifacts" "$out/logs"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
symbolizer=$(command -v llvm-symbolizer-19 || ls /usr/lib/llvm-19/bin/llvm-symbolizer 2>/dev/null || true)
[[ -n $symbolizer ]] && export ASAN_SYMBOLIZER_PATH=$symbolizer

failed=0
for h in "${harnesses[@]}"; do
  mkdir -p "$out/corpus/$h"
  # call_deep is the call harness with a sound engine behind it: the call
  # harness's dictionary and seeds, and seeds of its own.
  family=${h%_deep}
  dict=()
  [[ -f fuzz/$family.dict ]] && dict=(-dict="$root/fuzz/$family.dict")
  seeds=("$root/fuzz/seeds/$family")
  [[ $family != "$h" ]] && seeds+=("$root/fuzz/seeds/$h")
  log="$root/$out/logs/$h.log"
  parallel=()
  ((jobs > 1)) && parallel=(-jobs="$jobs" -workers="$jobs")
  echo "==== fuzz_$h: ${seconds}s, $jobs job(s); log $out/logs/$h.log"
  # Each harness runs in a folder of its own, where its scratch files and the
  # parallel jobs' logs go.
  mkdir -p "$out/run-$h"
  rm -f "$out/run-$h"/fuzz-*.log
  (cd "$out/run-$h" && "$root/$out/fuzz_$h" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
      -entropic_scale_per_exec_time=1 -print_final_stats=1 "${parallel[@]}" -artifact_prefix="$root/$out/artifacts/$h-" "${dict[@]}" \
      "$root/$out/corpus/$h" "${seeds[@]}") >"$log" 2>&1
  rc=$?
  runs=$(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$log" | awk '{s += $2} END {print s + 0}')
  if ((rc != 0)) || grep -q '^==[0-9]*==ERROR\|^finding: \|deadly signal\|Timeout\|out-of-memory' "$log"; then
    echo "---- fuzz_$h stopped on a finding after $runs runs:"
    grep -E '^finding: |ERROR|SUMMARY|Test unit written' "$log" | head -n 20
    failed=1
  else
    echo "---- fuzz_$h: $runs runs, nothing found"
  fi
done
exit $failed
