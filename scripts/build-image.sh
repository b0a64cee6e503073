#!/usr/bin/env bash
# Builds the container image (packaging/container/Containerfile) with podman for each architecture
# given a .deb of, and writes them as one OCI archive whose image index lists them all, so that a
# runtime pulls the one that fits its machine. No registry is needed: each base is a minimal
# Debian 12 root made here from the Debian archive of this machine's apt sources
# (scripts/debian-base.sh), imported as the base; arm64 is built under emulation (qemu-user).
#   build-image.sh OUT-oci.tar corvane-backdrop_VERSION_amd64.deb [corvane-backdrop_VERSION_arm64.deb]
#   CORVANE_DEBIAN_BASES   a folder of base root archives, debian-12-ARCH.tar, to use instead of
#                          making them (one that is missing is made there)
set -euo pipefail
cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/.."
if [ $# -lt 2 ]; then
  echo "usage: build-image.sh OUT-oci.tar DEB..." >&2
  exit 2
fi
out=$(realpath -m "$1")
shift
debs=()
for deb in "$@"; do debs+=("$(realpath "$deb")"); done
version=$(dpkg-deb -f "${debs[0]}" Version)
name=localhost/corvane-backdrop:$version

scratch=$(mktemp -d)
# shellcheck source=scripts/podman-env.sh
source scripts/podman-env.sh "$scratch/podman"
# shellcheck source=scripts/arm64-emulation.sh
source scripts/arm64-emulation.sh
trap 'podman_cleanup; arm64_emulation_stop; rm -rf "$scratch"' EXIT
bases=${CORVANE_DEBIAN_BASES:-$scratch}
mkdir -p "$bases"

architectures=()
for deb in "${debs[@]}"; do
  arch=$(dpkg-deb -f "$deb" Architecture)
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "error: $deb is not version $version" >&2; exit 1; }
  case " ${architectures[*]} " in *" $arch "*) echo "error: two .debs for $arch" >&2; exit 1 ;; esac
  architectures+=("$arch")
done
case " ${architectures[*]} " in *" arm64 "*) arm64_emulation_start ;; esac

# One architecture's image, from its base and its .deb, as $name-ARCH.
build() {
  local deb=$1 arch=$2 base=$bases/debian-12-$2.tar platform=(--arch "$2")
  [ "$arch" = arm64 ] && platform+=(--variant v8)
  [ -e "$base" ] || bash scripts/debian-base.sh "$base" "$arch"
  podman import --quiet "${platform[@]}" --change 'CMD ["/bin/bash"]' "$base" "localhost/debian:12-$arch" >/dev/null
  mkdir "$scratch/context-$arch"
  cp packaging/container/Containerfile "$deb" "$scratch/context-$arch/"
  podman build --quiet --network host "${platform[@]}" --build-arg BASE="localhost/debian:12-$arch" \
    --build-arg DEB="$(basename "$deb")" -t "$name-$arch" "$scratch/context-$arch" >/dev/null
}

# The architectures side by side: an emulated one keeps a core busy with little else.
pids=()
for i in "${!debs[@]}"; do
  build "${debs[$i]}" "${architectures[$i]}" &
  pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "error: the ${architectures[$i]} image was not built" >&2; failed=1; }
done
[ "$failed" = 0 ]

podman manifest create "$name" >/dev/null
sizes=()
for arch in "${architectures[@]}"; do
  podman manifest add "$name" "containers-storage:$name-$arch" >/dev/null
  sizes+=("$arch $(($(podman image inspect --format '{{.Size}}' "$name-$arch") / 1000000)) MB")
done
rm -f "$out"
podman manifest push --all --quiet "$name" "oci-archive:$out:$name"
echo "image $name ($(IFS=,; echo "${sizes[*]}" | sed 's/,/, /g')): archive $out: $(($(stat -c %s "$out") / 1000000)) MB"
