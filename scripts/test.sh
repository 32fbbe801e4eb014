#!/usr/bin/env bash
# The test command: configures, builds and tests every preset (linux, asan,
# clang, tsan, windows) in turn and prints a summary. Exits non-zero if any preset fails.
#
#   bash scripts/test.sh [preset...]     default: linux asan clang tsan windows
#
# With CI=true the build logs are kept in build/logs/ and shown only when a
# step fails, and CTest's line per passing test is left out.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh --web || exit 1

presets=("$@")
((${#presets[@]})) || presets=(linux asan clang tsan windows)
jobs=$(nproc 2>/dev/null || echo 2)
((jobs >= 2)) || jobs=2
ci=false
[[ "${CI:-}" == "true" ]] && ci=true
logs="$root/build/logs"
mkdir -p "$logs"

elapsed() { local s=$(($(date +%s) - $1)); printf '%dm%02ds' $((s / 60)) $((s % 60)); }

# Runs a step; under CI its output goes to a log that is shown only on failure.
step() {
  local name=$1 log=$2
  shift 2
  if ! $ci; then
    "$@"
    return
  fi
  if "$@" >"$log" 2>&1; then
    return 0
  fi
  echo "---- $name failed; log $log:"
  if grep -q '^FAILED: ' "$log"; then
    sed -n '/^FAILED: /,$p' "$log" | head -n 400
  else
    tail -n 200 "$log"
  fi
  echo "----"
  return 1
}

# CTest's own output; under CI without the two lines per passing test.
run_ctest() {
  local preset=$1 log=$2
  if ! $ci; then
    ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"
    return "${PIPESTATUS[0]}"
  fi
  ctest --preset "$preset" -j "$jobs" >"$log" 2>&1
  local rc=$?
  grep -Ev '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$log" | cat -s
  return $rc
}

declare -A result took counts
failed=0
for preset in "${presets[@]}"; do
  start=$(date +%s)
  rm -f "$logs/$preset"-*.log
  echo "==== $preset: configure, build, test"
  if ! step "configure ($preset)" "$logs/$preset-configure.log" cmake --preset "$preset"; then
    result[$preset]="FAILED to configure"
  elif ! step "build ($preset)" "$logs/$preset-build.log" cmake --build --preset "$preset" -j "$jobs"; then
    result[$preset]="FAILED to build"
  elif ! run_ctest "$preset" "$logs/$preset-test.log"; then
    result[$preset]="FAILED tests"
  else
    result[$preset]="passed"
  fi
  counts[$preset]=$(grep -Eo '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/$preset-test.log" 2>/dev/null | tail -n 1)
  [[ ${result[$preset]} == passed ]] || failed=1
  if [[ $preset == windows && -f build/windows/package/vandrels.dll ]]; then
    echo "---- the Windows module's tables"
    cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DDLL=build/windows/package/vandrels.dll \
      -P cmake/check_dll_tables.cmake 2>&1 | sed "s|$root/||"
    # Let the Wine server of the tests' prefix wind down before we leave.
    if [[ -d build/windows/wineprefix ]]; then
      WINEPREFIX="$root/build/windows/wineprefix" timeout 60 wineserver -w 2>/dev/null || true
    fi
  fi
  took[$preset]=$(elapsed "$start")
  echo "==== $preset: ${result[$preset]} (${took[$preset]})"
  echo
done

# The scenarios played by the Windows build under Wine must tell the same
# story as the Linux build: the same captions, entities and audicles at the
# same frame times. Runs when both presets passed in this run.
play_compare() {
  local name=$1 out=build/play-compare/$1 wine wineserver
  wine=$(sed -n 's/^WINE_PROGRAM:FILEPATH=//p' build/windows/CMakeCache.txt)
  wineserver=$(sed -n 's/^WINESERVER_PROGRAM:FILEPATH=//p' build/windows/CMakeCache.txt)
  rm -rf "$out"
  mkdir -p "$out"
  local args=(play --terrain hills --scenario "scenarios/$name.json" --no-pictures)
  if ! build/linux/orvane-standin "${args[@]}" --package build/linux/package --out "$out/linux" >"$out/linux.log" 2>&1; then
    echo "---- the Linux play failed; log $out/linux.log:"; tail -n 20 "$out/linux.log"; return 1
  fi
  if ! cmake/wine-run.sh "$wine" "$wineserver" "$PWD/build/windows/wineprefix" build/windows/orvane-standin.exe \
      "${args[@]}" --package build/windows/package --out "$out/windows" >"$out/windows.log" 2>&1; then
    echo "---- the Windows play failed; log $out/windows.log:"; tail -n 20 "$out/windows.log"; return 1
  fi
  local kinds='^ +[0-9.]+ s  (caption|entity|audicle) '
  grep -E "$kinds" "$out/linux/timeline.txt" >"$out/linux.events"
  grep -E "$kinds" "$out/windows/timeline.txt" >"$out/windows.events"
  if ! diff -u "$out/linux.events" "$out/windows.events" >"$out/events.diff"; then
    echo "---- the Windows play differs from the Linux play:"; head -n 40 "$out/events.diff"; return 1
  fi
  echo "  $name: $(wc -l <"$out/linux.events") caption, entity and audicle lines alike; $(grep -c ' caption ' "$out/linux.events") captions"
}

if [[ ${result[linux]:-} == passed && ${result[windows]:-} == passed ]]; then
  echo "==== play: the NPC and crab scenarios on Windows (Wine) against Linux"
  if play_compare npcs && play_compare crab; then
    result[play]="passed"
  else
    result[play]="FAILED"
    failed=1
  fi
  presets+=(play)
  took[play]=""
  echo
fi

echo "==== summary"
for preset in "${presets[@]}"; do
  printf '  %-8s %-20s %-7s %s\n' "$preset" "${result[$preset]}" "${took[$preset]}" "${counts[$preset]:-}"
done
exit $failed
