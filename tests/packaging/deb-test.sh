#!/usr/bin/env bash
# The .deb in a clean Debian 12 root of its architecture: installed with apt-get from the file (its
# dependencies from the archive), it renders the built-in sample with its default renderer (the CPU
# renderer, named with the instruction set of the package's architecture) and through the GL
# (Mesa's llvmpipe), each the same picture as the build here renders within 2/255; converts a clip
# with its sound and length; man finds its page; apt-get purge leaves none of its files behind.
# An arm64 root runs on an amd64 machine under emulation (qemu-user through binfmt_misc, started
# here and stopped again).
#   deb-test.sh DEB BASE.tar CORVANE_RENDER
#     DEB             out/corvane-backdrop_VERSION_ARCH.deb
#     BASE.tar        a minimal Debian 12 root of the same architecture (scripts/debian-base.sh)
#     CORVANE_RENDER  the tool of the build here, for the reference pictures
# Runs as root; everything it mounts lives in a mount namespace of its own and goes with it.
set -euo pipefail
deb=$(realpath "$1") base=$(realpath "$2") render=$(realpath "$3")
cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../.."
name=$(basename "$deb")
arch=$(dpkg-deb -f "$deb" Architecture)

scratch=$(mktemp -d)
# shellcheck source=scripts/arm64-emulation.sh
source scripts/arm64-emulation.sh
trap 'arm64_emulation_stop; rm -rf --one-file-system "$scratch"' EXIT
if [ "$arch" != "$(dpkg --print-architecture)" ]; then arm64_emulation_start; fi
root=$scratch/root
mkdir -p "$root"
tar --numeric-owner -xpf "$base" -C "$root"
root_arch=$(chroot "$root" dpkg --print-architecture)
[ "$root_arch" = "$arch" ] || { echo "FAIL: $name is for $arch, the root for $root_arch" >&2; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/work"
cp "$deb" "$root/work/"
# A portrait clip with sound, as a phone makes it.
ffmpeg -loglevel error -f lavfi -i testsrc2=size=360x640:rate=30:duration=2 -f lavfi -i sine=frequency=440:duration=2 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$root/work/portrait.mp4"

# Runs a shell command in the root, with /dev and /proc mounted for it alone.
in_root() {
  unshare --mount --fork -- sh -c 'mount --rbind /dev "$1/dev" && mount -t proc proc "$1/proc" && exec chroot "$1" /bin/sh -ec "$2"' \
    sh "$root" "$1"
}

echo "== apt-get install ./$name ($arch)"
in_root "cd /work && apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ./$name man-db >/dev/null"
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | grep -v '/$')

echo "== the built-in sample, by each renderer, and a clip"
case $arch in
  amd64) instructions='(AVX2|SSE2)' ;;
  arm64) instructions=NEON ;;
  *) instructions='[A-Z0-9]+' ;;
esac
in_root "cd /work && corvane-render -o sample.png 2>cpu.log && corvane-render --renderer gl -o sample-gl.png 2>gl.log &&
  corvane-render -i portrait.mp4 --size 640x360 -o landscape.mp4"
# The closing line names what drew: "... on cpu (NEON, 2 threads): sample.png".
grep -Eq " on cpu \($instructions, [0-9]+ threads?[,)]" "$root/work/cpu.log" ||
  { echo "FAIL: the default renderer is not the CPU renderer with $instructions: $(cat "$root/work/cpu.log")" >&2; exit 1; }
grep -q " on llvmpipe " "$root/work/gl.log" ||
  { echo "FAIL: --renderer gl did not draw on llvmpipe: $(cat "$root/work/gl.log")" >&2; exit 1; }
# Largest difference on any channel, as a fraction of the full range (ImageMagick's PAE).
# compare exits 1 when the pictures differ at all.
difference() { { compare -metric PAE "$1" "$2" null: 2>&1 || true; } | sed -nE 's/.*\(([0-9.e+-]+)\).*/\1/p'; }
for renderer in cpu gl; do
  picture=$root/work/sample.png arguments=()
  [ "$renderer" = gl ] && picture=$root/work/sample-gl.png arguments=(--renderer gl)
  "$render" "${arguments[@]}" -o "$scratch/reference-$renderer.png" 2>/dev/null
  worst=$(difference "$picture" "$scratch/reference-$renderer.png")
  echo "sample ($(sed -nE 's/.* on (.*): .*/\1/p' "$root/work/$renderer.log")): $(identify -format '%wx%h' "$picture"), largest difference from the build's own render: $(awk -v d="$worst" 'BEGIN { printf "%.1f/255", d * 255 }')"
  awk -v d="$worst" 'BEGIN { exit !(d != "" && d * 255 <= 2.0001) }' || { echo "FAIL: beyond 2/255" >&2; exit 1; }
done
probe() { ffprobe -v error -show_entries "$1" -of csv=p=0 "$root/work/landscape.mp4"; }
[ "$(probe stream=width,height | head -1)" = "640,360" ]
[ "$(probe stream=codec_type | sort | tr '\n' ' ')" = "audio video " ]
duration=$(probe format=duration)
awk -v d="$duration" 'BEGIN { exit !(d > 1.9 && d < 2.2) }'
echo "clip: 640x360 with sound, $duration s"

echo "== man -w corvane-render"
page=$(in_root "man -w corvane-render")
echo "$page"
[ "$page" = /usr/share/man/man1/corvane-render.1.gz ]

echo "== apt-get purge"
in_root "DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq corvane-backdrop >/dev/null"
left=""
while read -r file; do
  [ -e "$root$file" ] && left+="$file "
done <<<"$files"
for path in /usr/lib/corvane-backdrop /usr/share/doc/corvane-backdrop; do
  [ -e "$root$path" ] && left+="$path "
done
left+=$(cd "$root/var/lib/dpkg/info" && ls corvane-backdrop.* 2>/dev/null | tr '\n' ' ' || true)
if [ -n "$left" ]; then
  echo "FAIL: left behind after purge: $left" >&2
  exit 1
fi
echo "purged: none of its $(wc -l <<<"$files") files left"
