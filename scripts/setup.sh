#!/usr/bin/env bash
# Installs what the project needs on Debian 12 (run as root), and skips apt-get entirely when
# everything is already there.
#   setup.sh render   what building the plugin and corvane-render and rendering need
#   setup.sh          all of it: also the tests (GoogleTest, sanitizers, the reference shader
#                     compiler, Xvfb, Slurm), the preview window, the Windows cross-build with Wine
#                     and the arm64 cross-build with qemu-user (arm64 added to dpkg's architectures)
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
  libglfw3-dev libimgui-dev libx11-dev xdotool python3-xlib imagemagick
  slurm-wlm munge procps
  scdoc bash-completion lintian mmdebstrap podman runc man-db
  # arm64: the cross compiler, the libraries the plugin, the tools and the pixel tables link (the
  # arm64 copies, which must be the same version as the amd64 ones, so apt may upgrade those), and
  # qemu-user to run arm64 programs, its Debian roots (arch-test) and containers
  g++-aarch64-linux-gnu libegl-dev:arm64 libopengl-dev:arm64 libgl-dev:arm64 libexif-dev:arm64
  zlib1g-dev:arm64 libglfw3-dev:arm64 libimgui-dev:arm64 libgtest-dev:arm64
  qemu-user-static binfmt-support arch-test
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
  case " ${missing[*]}" in
    *:arm64*) dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64 ;;
  esac
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The oldest ffmpeg and ffprobe reachable here, for the test that runs corvane-render with them
# first on PATH: static builds of December 2018 and 2019 (4.1 and a little after), shipped inside
# npm packages, linked as bin/ffmpeg and bin/ffprobe.
old_ffmpeg=/usr/local/lib/corvane-tests/ffmpeg-4.1
if [ "${1:-all}" = all ] && ! { [ -x "$old_ffmpeg/bin/ffmpeg" ] && [ -x "$old_ffmpeg/bin/ffprobe" ]; }; then
  echo "Installing the ffmpeg 4.1 of npm's @ffmpeg-installer into $old_ffmpeg"
  if [ "$(id -u)" -ne 0 ]; then
    echo "error: installing it needs root (run as root or with sudo)" >&2
    exit 1
  fi
  if ! command -v npm >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends npm
  fi
  npm install --prefix "$old_ffmpeg" --no-audit --no-fund --loglevel=error \
    @ffmpeg-installer/linux-x64@4.1.0 @ffprobe-installer/linux-x64@4.1.0
  chmod +x "$old_ffmpeg"/node_modules/@ffmpeg-installer/linux-x64/ffmpeg \
    "$old_ffmpeg"/node_modules/@ffprobe-installer/linux-x64/ffprobe
  mkdir -p "$old_ffmpeg/bin"
  ln -sf ../node_modules/@ffmpeg-installer/linux-x64/ffmpeg "$old_ffmpeg/bin/ffmpeg"
  ln -sf ../node_modules/@ffprobe-installer/linux-x64/ffprobe "$old_ffmpeg/bin/ffprobe"
fi
