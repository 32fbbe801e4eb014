#!/usr/bin/env bash
# The main job: builds the module and its package for Linux, then lets the
# stand-in engine load the package, build the venue and draw it, and play the
# NPC scenario (scenarios/npcs.json) and the crab scenario (scenarios/crab.json)
# on it, and the laboratory scenario (scenarios/laboratory.json) on the flat
# terrain its positions are for, twice (the second time from the first
# play's save, into a folder of its own).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake --preset linux >/dev/null
# Only what runs below: the package and the stand-in engine (the tests and
# benchmarks are the test command's to build).
cmake --build --preset linux -j "$(nproc 2>/dev/null || echo 2)" --target vandrels_package orvane-standin

package=build/linux/package
engine=build/linux/orvane-standin
if [[ -x $engine ]]; then
  "$engine" build --package "$package" --terrain hills --out build/linux/world
  "$engine" render --from build/linux/world --terrain hills --out build/linux/pictures |
    grep -E '^  view '
  echo
  echo "Pictures are in $root/build/linux/pictures:"
  find build/linux/pictures -maxdepth 1 -type f -name '*.png' -printf '  %f (%s bytes)\n' | sort
  # The scenarios played on the same package (the NPCs in the park; the crab
  # in the caves): each one's timeline, then its pictures.
  for scenario in npcs crab; do
    echo
    "$engine" play --package "$package" --terrain hills --scenario "scenarios/$scenario.json" \
      --out "build/linux/play/$scenario" | sed -n '/^Play of /,$p'
    echo
    echo "Pictures of the play are in $root/build/linux/play/$scenario:"
    find "build/linux/play/$scenario" -maxdepth 1 -type f -name '*.png' -printf '  %f (%s bytes)\n' | sort
  done
  # The laboratory story, twice: the second play, in a folder of its own,
  # starts from the first one's save and finds the gift in the zoo.
  lab=build/linux/play/laboratory
  rm -rf "$lab" "$lab-again"
  for run in first second; do
    out=$lab
    if [[ $run == second ]]; then
      out=$lab-again
      mkdir -p "$out"
      cp -R "$lab/save" "$out/save"
    fi
    echo
    "$engine" play --package "$package" --scenario scenarios/laboratory.json --out "$out" |
      sed -n '/^Play of /,$p' | grep -v -E '^ *[0-9.]+ s  (key|audicle) |NpcSystem'
    echo
    echo "Pictures of the $run laboratory play are in $root/$out:"
    find "$out" -maxdepth 1 -type f -name '*.png' -printf '  %f (%s bytes)\n' | sort
  done
else
  echo
  echo "The package, as the engine receives it ($root/$package):"
  (cd "$package" && find . -mindepth 1 -printf '%y %s %P\n' | sort -k3 |
    awk '{ printf "  %-60s %s\n", $3 ($1 == "d" ? "/" : ""), ($1 == "d" ? "" : $2 " bytes") }')
fi
