#!/usr/bin/env bash
# Makes a minimal Debian 12 root (mmdebstrap, variant minbase) as a tar archive, from the Debian
# archive this machine's own apt sources name (the suites bookworm, bookworm-updates and
# bookworm-security, as apt reads them), so that no address is written into the project.
# The tests install the .deb into it, and scripts/build-image.sh imports it as the image's base.
# Another architecture than the machine's (arm64 on amd64) is made under emulation (qemu-user).
#   debian-base.sh OUT.tar [ARCH]    ARCH: a Debian architecture, by default the machine's
set -euo pipefail
cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/.."
out=$(realpath -m "$1") arch=${2:-$(dpkg --print-architecture)}

mapfile -t sources < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
  awk '$2 ~ /^bookworm(-updates|-security)?$/ && $3 == "main" { print "deb " $1 " " $2 " main" }' | sort -u)
if [ ${#sources[@]} -eq 0 ]; then
  echo "error: this machine's apt sources name no Debian bookworm archive (run apt-get update?)" >&2
  exit 1
fi
# shellcheck source=scripts/arm64-emulation.sh
source scripts/arm64-emulation.sh
trap 'arm64_emulation_stop; rm -f "$out.part.tar"' EXIT
if [ "$arch" = arm64 ] && [ "$(dpkg --print-architecture)" != arm64 ]; then arm64_emulation_start; fi
# Written under another name first, so that a stopped run leaves no root that looks whole.
mmdebstrap --quiet --arch="$arch" --variant=minbase bookworm "$out.part.tar" "${sources[@]}"
mv "$out.part.tar" "$out"
