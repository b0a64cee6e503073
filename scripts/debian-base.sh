#!/usr/bin/env bash
# Makes a minimal Debian 12 root (mmdebstrap, variant minbase) as a tar archive, from the Debian
# archive this machine's own apt sources name (the suites bookworm, bookworm-updates and
# bookworm-security, as apt reads them), so that no address is written into the project.
# The tests install the .deb into it, and scripts/build-image.sh imports it as the image's base.
#   debian-base.sh OUT.tar
set -euo pipefail
out=$1

mapfile -t sources < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
  awk '$2 ~ /^bookworm(-updates|-security)?$/ && $3 == "main" { print "deb " $1 " " $2 " main" }' | sort -u)
if [ ${#sources[@]} -eq 0 ]; then
  echo "error: this machine's apt sources name no Debian bookworm archive (run apt-get update?)" >&2
  exit 1
fi
mmdebstrap --quiet --variant=minbase bookworm "$out" "${sources[@]}"
