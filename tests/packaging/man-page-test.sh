#!/usr/bin/env bash
# Fails when an option that PROGRAM --help lists is not described in the man page PAGE (roff, as
# built from its scdoc source): every option must appear in bold as a term of its own, such as
# "-i, --input" or "--fit".
#   man-page-test.sh PROGRAM PAGE
set -euo pipefail
program=$1 page=$2

help=$("$program" --help)
options=$(sed -nE 's/^  ((-[a-zA-Z]),)?(--[a-z0-9][a-z0-9-]*).*/\2 \3/p' <<<"$help" | tr ' ' '\n' | sed '/^$/d' | sort -u)
[ "$(wc -l <<<"$options")" -ge 3 ] || { echo "FAIL: found no options in $program --help" >&2; exit 1; }

# Bold terms of the page, split at ", ": \fB-i, --input\fR gives -i and --input.
described=$(grep -o '\\fB[^\\]*\\fR' "$page" | sed -E 's/^\\fB//; s/\\fR$//; s/\\-/-/g' | sed 's/, /\n/g' | sort -u)

missing=$(comm -23 <(echo "$options") <(echo "$described"))
if [ -n "$missing" ]; then
  echo "FAIL: $page does not describe these options of $(basename "$program") --help:" >&2
  echo "$missing" >&2
  exit 1
fi
echo "$(basename "$page"): all $(wc -l <<<"$options") options of --help described"
