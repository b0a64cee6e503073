#!/usr/bin/env bash
# Drives the bash completion function as bash does on Tab (COMP_WORDS split as bash splits the
# line, then _corvane) and checks the candidates against what the tools themselves say they take.
#   completion-test.sh COMPLETION_SCRIPT CORVANE_RENDER
set -uo pipefail
script=$1 render=$(realpath "$2")
preview=$(dirname "$render")/corvane-preview

# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion || { echo "FAIL: bash-completion is not installed" >&2; exit 1; }
# shellcheck source=/dev/null
source "$script"

failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# complete LINE WORD... : the line as typed (cursor at its end) and the words bash splits it into.
complete_line() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _corvane
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}

# expect DESCRIPTION EXPECTED ACTUAL: both lists of lines, compared as sets.
expect() {
  if [ "$(sort <<<"$2" | sed '/^$/d')" != "$(sort <<<"$3" | sed '/^$/d')" ]; then
    echo "FAIL: $1"
    echo "  expected: $(tr '\n' ' ' <<<"$2")"
    echo "  offered:  $(tr '\n' ' ' <<<"$3")"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}

for program in "$render" "$preview"; do
  [ -x "$program" ] || continue
  name=$(basename "$program")
  help=$("$program" --help)

  # Every long option of --help, and nothing else, after "--".
  expect "$name: every option after --" \
    "$(sed -nE 's/^  (-[a-zA-Z],)?(--[a-z0-9-]+).*/\2/p' <<<"$help")" \
    "$(complete_line "$program --" "$program" --)"
  expect "$name: --fi" "--fit" "$(complete_line "$program --fi" "$program" --fi)"

  # Every option whose value --help shows as a|b|c offers exactly those words.
  while read -r option choices; do
    expect "$name: $option's choices as --help lists them" "$(tr '|' '\n' <<<"$choices")" \
      "$(complete_line "$program $option " "$program" "$option" "")"
  done < <(sed -nE 's/^  (-[a-zA-Z],)?(--[a-z0-9-]+) ([a-z0-9]+(\|[a-z0-9]+)+)( .*)?$/\2 \3/p' <<<"$help")
  expect "$name: --fit c" $'contain\ncover' "$(complete_line "$program --fit c" "$program" --fit c)"

  # Files after -i, folders among them (readline quotes them as file names).
  mkdir -p "$scratch/clips" && touch "$scratch/clip one.mp4" "$scratch/photo.jpg"
  expect "$name: files after -i" "$(printf '%s\n' "$scratch/clip one.mp4" "$scratch/clips")" \
    "$(complete_line "$program -i $scratch/cl" "$program" -i "$scratch/cl")"
done

help=$("$render" --help)
# Choices --help names in words: the static list must be what the tool takes.
if grep -q -- '--encoder-speed' <<<"$help"; then
  taken=$("$render" --encoder-speed nonsense 2>&1 | sed -nE 's/.*use (.*)$/\1/p' | sed 's/ or /, /' | tr -d ' ' | tr ',' '\n')
  expect "--encoder-speed: the speeds the tool takes" "$taken" \
    "$(complete_line "$render --encoder-speed " "$render" --encoder-speed "")"
fi
if grep -q -- '--renderer' <<<"$help"; then
  expect "--renderer" $'auto\ngl\ncpu' "$(complete_line "$render --renderer " "$render" --renderer "")"
fi

# Parameter names after --set, from the tool's JSON listing (read here by Python, an independent
# reader), spaces escaped as the shell needs them.
names=$("$render" --list-params --json | python3 -c 'import json,sys; [print(p["name"]) for p in json.load(sys.stdin)]')
for program in "$render" "$preview"; do
  [ -x "$program" ] || continue
  expect "$(basename "$program"): parameter names after --set" \
    "$(while read -r n; do printf '%q=\n' "$n"; done <<<"$names")" \
    "$(complete_line "$program --set " "$program" --set "")"
done
expect "--set BG\\ S" $'BG\\ Scale=\nBG\\ Scale\\ Mode=' \
  "$(complete_line "$render --set BG\\ S" "$render" --set 'BG\ S')"
# After an opening quote the candidates go in as they are.
expect "--set \"Anim Type=K" "Anim Type=Ken Burns" \
  "$(complete_line "$render --set \"Anim Type=K" "$render" --set '"Anim Type=K')"
choices=$("$render" --list-params --json | python3 -c '
import json,sys
for p in json.load(sys.stdin):
    if p["name"] == "Anim Type": [print("Anim\\ Type=" + c.replace(" ", "\\ ")) for c in p["choices"]]')
# Unquoted, bash splits the word at "=": the function joins it again.
expect "--set Anim\\ Type= (every choice of the listing)" "$choices" \
  "$(complete_line "$render --set Anim\\ Type=" "$render" --set 'Anim\ Type' = "")"
expect "--set animation=: a switch, the name as typed" $'animation=on\nanimation=off' \
  "$(complete_line "$render --set animation=" "$render" --set animation = "")"
expect "--set \"BG Blur=: a number has no choices" "" \
  "$(complete_line "$render --set \"BG Blur=" "$render" --set '"BG Blur=')"

if [ "$failures" -gt 0 ]; then
  echo "$failures completion checks failed"
  exit 1
fi
echo "all completion checks passed"
