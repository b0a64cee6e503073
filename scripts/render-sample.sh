#!/usr/bin/env bash
# Renders the built-in sample picture through the plugin into a contact sheet.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh render

# Usage: render-sample.sh [SHEET.png]   (default: out/contact-sheet.png in the repository)
# A relative path given as argument is taken from the directory the script was called from.
sheet=out/contact-sheet.png
if [ $# -gt 0 ]; then
  case "$1" in
    /*) sheet=$1 ;;
    *) sheet=$OLDPWD/$1 ;;
  esac
fi

# The render alone: no tests, benchmarks or preview window, and so nothing they would install.
cmake --preset linux -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_PREVIEW=OFF >/dev/null
cmake --build --preset linux --target corvane-render
mkdir -p "$(dirname "$sheet")"

# The defaults and one change at a time (fit modes, Auto Background, blur, offset, opacity),
# each tile labelled with its setting, drawn by the plugin through GL as a host draws it (where the
# only GL is a software one the tool would otherwise draw with its own CPU renderer).
build/linux/corvane-render --renderer gl --contact-sheet "$sheet" >/dev/null
echo "Contact sheet written to $(realpath "$sheet")"
