#!/usr/bin/env bash
# Installs what building, testing and rendering need on Debian 12 (run as root).
# Skips apt-get entirely when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git
  libgtest-dev
  libegl-dev libopengl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  wine wine64 xvfb xauth
  libstb-dev libcli11-dev zlib1g-dev ffmpeg nlohmann-json3-dev libexif-dev
  clang-14 libclang-rt-14-dev
  glslang-tools
  libglfw3-dev libimgui-dev xdotool python3-xlib imagemagick
  slurm-wlm munge procps
)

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
