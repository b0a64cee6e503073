#!/usr/bin/env bash
# Installs what the project needs on Debian 12 (run as root), and skips apt-get entirely when
# everything is already there.
#   setup.sh render   what building the plugin and corvane-render and rendering need
#   setup.sh          all of it: also the tests (GoogleTest, sanitizers, the reference shader
#                     compiler, Xvfb, Slurm), the preview window and the Windows cross-build with Wine
set -euo pipefail

render=(
  cmake ninja-build g++ pkg-config
  libegl-dev libopengl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  libstb-dev libcli11-dev zlib1g-dev ffmpeg nlohmann-json3-dev libexif-dev
)
everything=(
  "${render[@]}" git
  libgtest-dev
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  wine wine64 xvfb xauth
  clang-14 libclang-rt-14-dev
  glslang-tools
  libglfw3-dev libimgui-dev xdotool python3-xlib imagemagick
  slurm-wlm munge procps
  scdoc bash-completion lintian mmdebstrap podman runc man-db
)

case "${1:-all}" in
  render) packages=("${render[@]}") ;;
  all) packages=("${everything[@]}") ;;
  *) echo "usage: setup.sh [render|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "error: installing packages needs root (run as root or with sudo)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
