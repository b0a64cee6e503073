#!/usr/bin/env bash
# The .deb in a clean Debian 12 root: installed with apt-get from the file (its dependencies from
# the archive), it renders the built-in sample (the same picture as the build here renders) and
# converts a clip; man finds its page; apt-get purge leaves none of its files behind.
#   deb-test.sh DEB BASE.tar CORVANE_RENDER
#     DEB             out/corvane-backdrop_VERSION_amd64.deb
#     BASE.tar        a minimal Debian 12 root (scripts/debian-base.sh)
#     CORVANE_RENDER  the tool of the build, for the reference picture
# Runs as root; everything it mounts lives in a mount namespace of its own and goes with it.
set -euo pipefail
deb=$(realpath "$1") base=$(realpath "$2") render=$(realpath "$3")
name=$(basename "$deb")

scratch=$(mktemp -d)
trap 'rm -rf --one-file-system "$scratch"' EXIT
root=$scratch/root
mkdir -p "$root"
tar --numeric-owner -xpf "$base" -C "$root"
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

echo "== apt-get install ./$name"
in_root "cd /work && apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ./$name man-db >/dev/null"
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | grep -v '/$')

echo "== the built-in sample, and a clip"
in_root "cd /work && corvane-render -o sample.png && corvane-render -i portrait.mp4 --size 640x360 -o landscape.mp4"
"$render" -o "$scratch/reference.png" 2>/dev/null
difference=$(compare -metric AE -fuzz 2% "$root/work/sample.png" "$scratch/reference.png" null: 2>&1 || true)
echo "sample: $(identify -format '%wx%h' "$root/work/sample.png"), pixels off by more than 2% from the build's own render: $difference"
[ "$difference" = 0 ]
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
