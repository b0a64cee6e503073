#!/usr/bin/env bash
# The container image from its OCI archive: podman run with a folder mounted at /data converts a
# clip into it as the image's unprivileged user, and the tool's exit status comes out of
# podman run: 0, 2 for a usage error, 75 when no GL context can be made (EGL without a vendor).
# Podman's storage is a scratch folder of its own, removed at the end.
#   image-test.sh IMAGE-oci.tar
set -euo pipefail
cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../.."
archive=$(realpath "$1")

scratch=$(mktemp -d)
# shellcheck source=scripts/podman-env.sh
source scripts/podman-env.sh "$scratch/podman"
trap 'podman_cleanup; rm -rf "$scratch"' EXIT

image=$(podman load --quiet -i "$archive" | sed -nE 's/^Loaded image[^:]*: *//p' | head -1)
echo "image: $image, $(($(podman image inspect --format '{{.Size}}' "$image") / 1000000)) MB"
user=$(podman image inspect --format '{{.Config.User}}' "$image")
[ "${user%%:*}" != 0 ] && [ -n "$user" ] || { echo "FAIL: the image runs as root ('$user')" >&2; exit 1; }

data=$scratch/data
mkdir "$data"
ffmpeg -loglevel error -f lavfi -i testsrc2=size=360x640:rate=30:duration=2 -f lavfi -i sine=frequency=440:duration=2 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$data/portrait.mp4"
chown -R "$user" "$data"

run() { podman run --rm --network none -v "$data:/data" "$@"; }
status() { set +e; run "$@" >/dev/null 2>"$scratch/stderr"; echo $?; set -e; }

echo "== converting a clip in /data"
run "$image" -i portrait.mp4 --size 640x360 -o landscape.mp4
[ "$(stat -c %u "$data/landscape.mp4")" = "${user%%:*}" ]
[ "$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$data/landscape.mp4" | head -1)" = "640,360" ]
[ "$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$data/landscape.mp4" | sort | tr '\n' ' ')" = "audio video " ]
echo "landscape.mp4: 640x360 with sound, owned by uid ${user%%:*}"

echo "== exit status through podman run"
code=$(status "$image" --frames 0 -o x.mp4)
echo "usage error: $code"; [ "$code" = 2 ]
# Without GL: EGL finds no vendor library. The GL renderer is asked for where the tool can draw
# without it.
gl=()
run "$image" --help | grep -q -- '--renderer' && gl=(--renderer gl)
code=$(status -e __EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json "$image" "${gl[@]}" -i portrait.mp4 -o nogl.mp4)
echo "no GL context: $code ($(cat "$scratch/stderr"))"; [ "$code" = 75 ]
[ ! -e "$data/nogl.mp4" ]
echo "image test passed"
