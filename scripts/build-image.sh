#!/usr/bin/env bash
# Builds the container image (packaging/container/Containerfile) with podman and writes it as an
# OCI archive. No registry is needed: the base is a minimal Debian 12 root made here from the
# Debian archive of this machine's apt sources (scripts/debian-base.sh), imported as the base.
#   build-image.sh OUT-oci.tar corvane-backdrop_VERSION_amd64.deb
#   CORVANE_DEBIAN_BASE   an existing base root archive to use instead of making one
set -euo pipefail
cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/.."
out=$(realpath -m "$1") deb=$(realpath "$2")
version=$(basename "$deb" | sed -E 's/^corvane-backdrop_([^_]+)_.*/\1/')

scratch=$(mktemp -d)
# shellcheck source=scripts/podman-env.sh
source scripts/podman-env.sh "$scratch/podman"
trap 'podman_cleanup; rm -rf "$scratch"' EXIT

base=${CORVANE_DEBIAN_BASE:-}
if [ -z "$base" ]; then
  base=$scratch/base.tar
  bash scripts/debian-base.sh "$base"
fi
podman import --quiet --change 'CMD ["/bin/bash"]' "$base" localhost/debian:12 >/dev/null

mkdir "$scratch/context"
cp packaging/container/Containerfile "$deb" "$scratch/context/"
podman build --quiet --network host --build-arg BASE=localhost/debian:12 --build-arg DEB="$(basename "$deb")" \
  -t "localhost/corvane-backdrop:$version" "$scratch/context" >/dev/null
size=$(podman image inspect --format '{{.Size}}' "localhost/corvane-backdrop:$version")
rm -f "$out"
podman save --quiet --format oci-archive -o "$out" "localhost/corvane-backdrop:$version"
echo "image localhost/corvane-backdrop:$version: $((size / 1000000)) MB; archive $out: $(($(stat -c %s "$out") / 1000000)) MB"
