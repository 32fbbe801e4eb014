#!/usr/bin/env bash
# The main job: builds the module and its package for Linux, then lets the
# stand-in engine load the package, build the venue, draw it and export it as
# glTF (build/linux/venue.glb), and play the
# NPC scenario (scenarios/npcs.json) and the crab scenario (scenarios/crab.json)
# on it, and the laboratory scenario (scenarios/laboratory.json) and its return
# visit (scenarios/laboratory_return.json).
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
  # The same build as one glTF file, for any 3D tool (README: Export to glTF).
  echo
  "$engine" export --from build/linux/world --package "$package" --out build/linux/venue.glb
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
  # The laboratory story, then the return visit, which finds the saved gift.
  rm -rf build/linux/play/laboratory
  for scenario in laboratory laboratory_return; do
    echo
    "$engine" play --package "$package" --scenario "scenarios/$scenario.json" --out build/linux/play/laboratory |
      sed -n '/^Play of /,$p' | grep -v -E '^ *[0-9.]+ s  ((key|audicle) |.*NpcSystem)'
  done
  echo
  echo "Pictures of both laboratory plays are in $root/build/linux/play/laboratory:"
  find build/linux/play/laboratory -maxdepth 1 -type f -name '*.png' -printf '  %f (%s bytes)\n' | sort
else
  echo
  echo "The package, as the engine receives it ($root/$package):"
  (cd "$package" && find . -mindepth 1 -printf '%y %s %P\n' | sort -k3 |
    awk '{ printf "  %-60s %s\n", $3 ($1 == "d" ? "/" : ""), ($1 == "d" ? "" : $2 " bytes") }')
fi
echo
echo "To play the venue yourself: bash scripts/setup.sh --web (once), then"
echo "  build/linux/orvane-standin serve --package build/linux/package --terrain hills"
echo "and open the URL it prints (README: Play it yourself)."
