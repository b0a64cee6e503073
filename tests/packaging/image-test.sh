#!/usr/bin/env bash
# The container image from its OCI archive: its image index lists linux/amd64 and linux/arm64, and
# for each, podman run with a folder mounted at /data converts a clip into it as the image's
# unprivileged user, and the tool's exit status comes out of podman run: 0, 2 for a usage error,
# 75 when no GL context can be made (EGL without a vendor). arm64 runs under emulation (qemu-user
# through binfmt_misc, started here and stopped again). Podman's storage is a scratch folder of its
# own, removed at the end.
#   image-test.sh IMAGE-oci.tar
set -euo pipefail
cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../.."
archive=$(realpath "$1")

scratch=$(mktemp -d)
# shellcheck source=scripts/podman-env.sh
source scripts/podman-env.sh "$scratch/podman"
# shellcheck source=scripts/arm64-emulation.sh
source scripts/arm64-emulation.sh
trap 'podman_cleanup; arm64_emulation_stop; rm -rf "$scratch"' EXIT

# The platforms of the archive's index (an index of one image index, as podman writes it).
platforms=$(python3 - "$archive" <<'PY'
import json, sys, tarfile
with tarfile.open(sys.argv[1]) as archive:
    def blob(descriptor):
        return json.load(archive.extractfile("blobs/" + descriptor["digest"].replace(":", "/")))
    index = json.load(archive.extractfile("index.json"))
    for entry in index["manifests"]:
        inner = blob(entry)["manifests"] if entry["mediaType"].endswith("index.v1+json") else [entry]
        for manifest in inner:
            platform = manifest.get("platform", {})
            print(platform.get("os", "?") + "/" + platform.get("architecture", "?"))
PY
)
echo "platforms: $(echo $platforms)"
[ "$(sort <<<"$platforms" | tr '\n' ' ')" = "linux/amd64 linux/arm64 " ] ||
  { echo "FAIL: the archive's index does not list linux/amd64 and linux/arm64 once each" >&2; exit 1; }
arm64_emulation_start
# podman load, as the README has it, takes this machine's architecture.
loaded=$(podman load --quiet -i "$archive" | sed -nE 's/^Loaded image[^:]*: *//p' | head -1)
echo "podman load: $loaded, $(podman image inspect --format '{{.Architecture}}' "$loaded")"
[ "$(podman image inspect --format '{{.Architecture}}' "$loaded")" = "$(dpkg --print-architecture)" ]

data=$scratch/data
mkdir "$data"
ffmpeg -loglevel error -f lavfi -i testsrc2=size=360x640:rate=30:duration=2 -f lavfi -i sine=frequency=440:duration=2 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$data/portrait.mp4"

for arch in amd64 arm64; do
  echo "== linux/$arch"
  image=$(podman pull --quiet --arch "$arch" "oci-archive:$archive")
  [ "$(podman image inspect --format '{{.Architecture}}' "$image")" = "$arch" ] ||
    { echo "FAIL: podman pull --arch $arch gave a $(podman image inspect --format '{{.Architecture}}' "$image") image" >&2; exit 1; }
  echo "image: $(podman image inspect --format '{{.RepoTags}}' "$image") $arch, $(($(podman image inspect --format '{{.Size}}' "$image") / 1000000)) MB"
  user=$(podman image inspect --format '{{.Config.User}}' "$image")
  [ "${user%%:*}" != 0 ] && [ -n "$user" ] || { echo "FAIL: the image runs as root ('$user')" >&2; exit 1; }
  chown -R "$user" "$data"
  run() { podman run --rm --network none -v "$data:/data" "$@"; }
  status() { set +e; run "$@" >/dev/null 2>"$scratch/stderr"; echo $?; set -e; }

  run "$image" -i portrait.mp4 --size 640x360 -o "landscape-$arch.mp4"
  [ "$(stat -c %u "$data/landscape-$arch.mp4")" = "${user%%:*}" ]
  [ "$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$data/landscape-$arch.mp4" | head -1)" = "640,360" ]
  [ "$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$data/landscape-$arch.mp4" | sort | tr '\n' ' ')" = "audio video " ]
  echo "landscape-$arch.mp4 in /data: 640x360 with sound, owned by uid ${user%%:*}"

  code=$(status "$image" --frames 0 -o x.mp4)
  echo "usage error: $code"; [ "$code" = 2 ]
  # Without GL: EGL finds no vendor library. The GL renderer is asked for where the tool can draw
  # without it.
  gl=()
  run "$image" --help | grep -q -- '--renderer' && gl=(--renderer gl)
  code=$(status -e __EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json "$image" "${gl[@]}" -i portrait.mp4 -o nogl.mp4)
  echo "no GL context: $code ($(cat "$scratch/stderr"))"; [ "$code" = 75 ]
  [ ! -e "$data/nogl.mp4" ]
done
echo "image test passed"
