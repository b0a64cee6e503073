#!/usr/bin/env bash
# Renders the README's gallery into docs/ with the built tool: the contact sheet of the built-in
# sample, the Ken Burns animation, and a portrait clip's frame turned into 16:9.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset linux >/dev/null
cmake --build --preset linux --target corvane-render
tool=build/linux/corvane-render
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$tool" --contact-sheet docs/contact-sheet.png >/dev/null
"$tool" --size 480x270 --frames 60 --fps 15 --set Animation=on --set "Anim Type=Ken Burns" \
  --set "Anim Speed=50" --set "Anim Amount=100" -o docs/ken-burns.gif >/dev/null

# A portrait clip (9:16, a deep zoom into the Mandelbrot set) and its frame 30 before and after.
ffmpeg -v error -y -f lavfi \
  -i "mandelbrot=size=540x960:rate=30:start_x=-0.743643887037151:start_y=0.131825904205330:start_scale=0.02:end_scale=0.005:end_pts=60:maxiter=2048:inner=mincol" \
  -t 2 -c:v libx264 -pix_fmt yuv420p -crf 16 "$work/portrait.mp4"
"$tool" -i "$work/portrait.mp4" --size 960x540 --frames 31 -o "$work/after-%02d.png" >/dev/null
ffmpeg -v error -y -i "$work/portrait.mp4" -vf "select=eq(n\,30)" -frames:v 1 "$work/before.png"
ffmpeg -v error -y -i "$work/before.png" -i "$work/after-30.png" \
  -filter_complex "[0]scale=-2:540,pad=iw+24:ih:0:0:color=0x222222[b];[b][1]hstack" -q:v 3 docs/portrait-to-landscape.jpg
echo "Gallery written to $(realpath docs)"
