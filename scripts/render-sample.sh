#!/usr/bin/env bash
# Renders the built-in sample picture through the plugin into a contact sheet.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
echo "The command-line renderer is not built yet; run scripts/test.sh to build and test the plugin."
