#!/usr/bin/env bash
# Renders the README's gallery into docs/ with the built tools: the contact sheet of the built-in
# sample, the Ken Burns animation, a portrait clip's frame turned into 16:9, and the preview window
# on that clip (the real window under Xvfb, grabbed from the screen).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset linux -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_PREVIEW=ON >/dev/null
cmake --build --preset linux --target corvane-render corvane-preview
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

# The preview on the portrait clip, paused on frame 30, BG Blur lowered to 60 with the keyboard.
cat >"$work/preview.sh" <<'SCRIPT'
set -euo pipefail
cd "$1"
"$2" -i portrait.mp4 >/dev/null &
preview=$!
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name '^portrait.mp4, ' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "${window:-}" ] || { echo "error: the preview window did not appear" >&2; kill "$preview"; exit 1; }
xdotool windowfocus --sync "$window"
xdotool key space Home $(printf 'period %.0s' $(seq 30)) $(printf 'Left %.0s' $(seq 20))
sleep 3
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -quality 82 "$3"
/usr/bin/python3 "$4" "$window"
wait "$preview"
SCRIPT
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" bash "$work/preview.sh" "$work" "$(realpath build/linux/corvane-preview)" \
  "$(realpath docs)/preview-window.jpg" "$(realpath tests/tools/close-window.py)"
echo "Gallery written to $(realpath docs)"
