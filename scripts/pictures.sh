#!/usr/bin/env bash
# Regenerates the pictures under docs/pictures/ that the README shows: the
# whole venue built through the stand-in engine on the rolling-hills terrain
# and drawn from its named viewpoints at a small size, two pictures of the NPC
# scenario's play, two of the incense ritual, the laboratory scenario's and
# three of the crab scenario's, and three.js pictures of the glTF export.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh --web
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

engine=build/linux/orvane-standin
world=build/linux/world
"$engine" build --package build/linux/package --terrain hills --out "$world" >/dev/null
# Everything but the browser viewer's screenshots, which its tests take
# (ctest --preset linux -L browser).
mkdir -p docs/pictures
find docs/pictures -maxdepth 1 -name '*.png' ! -name 'serve_*' -delete
"$engine" render --from "$world" --terrain hills --size 640x360 --out docs/pictures |
  grep -E '^  view '
# The NPCs in the lap pool and the contact sheet of their scenario.
play=build/linux/play/npcs
"$engine" play --package build/linux/package --terrain hills --scenario scenarios/npcs.json --out "$play" >/dev/null
cp "$play/npcs_in_pool.png" docs/pictures/npcs_in_pool.png
cp "$play/sheet.png" docs/pictures/npcs_sheet.png
# The incense ritual on the flat planet, its ignition hold paced to the wall
# clock as the scenario asks (the incense clock is the module's own), and the
# stand over a whole burn.
incense=build/linux/play/incense
"$engine" play --package build/linux/package --scenario scenarios/incense.json --out "$incense" >/dev/null
cp "$incense/burning.png" docs/pictures/incense_burning.png
"$engine" incense --package build/linux/package --out "$incense" >/dev/null
cp "$incense/incense_sheet.png" docs/pictures/incense_sheet.png
# The laboratory story on the flat terrain its scenario is written for.
play=build/linux/play/laboratory
rm -rf "$play"
"$engine" play --package build/linux/package --scenario scenarios/laboratory.json --out "$play" >/dev/null
for p in laboratory_gift laboratory_portal laboratory_following bramblesnoot_side bramblesnoot_top; do
  cp "$play/$p.png" "docs/pictures/$p.png"
done
cp "$play/laboratory_sheet.png" docs/pictures/laboratory_sheet.png
# The silver spider crab hunting down a cave passage, holding the player, and
# its walk cycle.
play=build/linux/play/crab
"$engine" play --package build/linux/package --terrain hills --scenario scenarios/crab.json --out "$play" >/dev/null
cp "$play/hunting.png" docs/pictures/crab_hunting.png
cp "$play/held.png" docs/pictures/crab_held.png
cp "$play/walk_cycle.png" docs/pictures/crab_walk_cycle.png
# The exported venue drawn by three.js from the GLB in headless Chromium, and
# the street beside the stand-in's own picture of it, as the export's test
# compares them.
gltf=build/linux/gltf/pictures
rm -rf "$gltf"
mkdir -p "$gltf"
"$engine" export --from "$world" --package build/linux/package --out "$gltf/venue.glb" >/dev/null
build/linux/tests/standin_reference_views --from "$world" --out "$gltf/views" waterpark street
node viewer/test/compare.mjs --glb "$gltf/venue.glb" --views "$gltf/views" --out "$gltf/three" --showcase waterpark >/dev/null
cp "$gltf/three/showcase.png" docs/pictures/export_three_waterpark.png
cp "$gltf/views/street.png" docs/pictures/export_compare_standin_street.png
cp "$gltf/three/street.png" docs/pictures/export_compare_three_street.png
ls -l docs/pictures
