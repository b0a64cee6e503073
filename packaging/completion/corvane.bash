# bash completion for corvane-render and corvane-preview
#
# Options, and the choices of those that take a fixed set of words, come from the program's own
# --help (a value shown as a|b|c is a choice); parameter names and their choices after --set come
# from corvane-render --list-params --json. So what is offered is what the installed program takes.

# Prints "OPTION<TAB>VALUE" for every option in the program's --help, VALUE empty for a flag.
_corvane_options() {
    local line
    local pattern='^  (-[a-zA-Z],)?(--[a-z0-9][a-z0-9-]*)( ([^ ]+))?'
    while IFS= read -r line; do
        [[ $line =~ $pattern ]] || continue
        printf '%s\t%s\n' "${BASH_REMATCH[2]}" "${BASH_REMATCH[4]}"
        [[ -n ${BASH_REMATCH[1]} ]] && printf '%s\t%s\n' "${BASH_REMATCH[1]%,}" "${BASH_REMATCH[4]}"
    done < <("$1" --help 2>/dev/null)
}

# Prints the parameters as "NAME=<TAB>choice<TAB>choice..." lines (switches: on, off), read
# from the JSON listing of corvane-render.
_corvane_parameters() {
    "$1" --list-params --json 2>/dev/null |
        grep -o '"[^"\\]*"\|[][{},]' |
        awk '
            function flush() { if (name != "") { line = name "="; for (i = 1; i <= n; i++) line = line "\t" c[i]; print line } }
            $0 == "{" { name = ""; kind = ""; n = 0; key = ""; next }
            $0 == "}" { if (kind == "switch") { n = 2; c[1] = "on"; c[2] = "off" } flush(); name = ""; next }
            $0 == "[" { if (key == "choices") inchoices = 1; next }
            $0 == "]" { inchoices = 0; key = ""; next }
            $0 == "," { if (!inchoices) key = ""; next }
            /^"/ {
                s = substr($0, 2, length($0) - 2)
                if (inchoices) { c[++n] = s; next }
                if (key == "") { key = s; next }
                if (key == "name") name = s
                if (key == "kind") kind = s
                key = ""
                next
            }'
}

# Offers WORDS (one a line) that begin with what is typed so far, quoted for the command line as
# the word being completed is: after an opening quote as they are, else with spaces escaped.
_corvane_offer() {
    local typed=$1 words=$2 quote="" word
    case $typed in
        \"*) quote='"'; typed=${typed:1} ;;
        \'*) quote="'"; typed=${typed:1} ;;
        *) typed=${typed//\\/} ;;
    esac
    while IFS= read -r word; do
        [[ -n $word && $word == "$typed"* ]] || continue
        if [[ -n $quote ]]; then
            COMPREPLY+=("$word")
        else
            COMPREPLY+=("$(printf '%q' "$word")")
        fi
    done <<<"$words"
}

_corvane() {
    local cur prev words cword
    _init_completion -n = || return

    local program=${words[0]/#\~/$HOME}
    local options
    options=$(_corvane_options "$program")

    # The value of the option before the cursor.
    local value
    value=$(awk -F '\t' -v option="$prev" '$1 == option { print $2; exit }' <<<"$options")
    if [[ $prev == -* && -n $value ]]; then
        case $prev in
            --set)
                # corvane-preview has no listing of its own: it takes corvane-render's names.
                local lister=$program
                [[ ${program##*/} == corvane-preview ]] && lister=$(dirname -- "$program")/corvane-render
                [[ -x $lister ]] || lister=corvane-render
                local parameters typed=$cur
                parameters=$(_corvane_parameters "$lister")
                typed=${typed#[\"\']}
                typed=${typed//\\/}
                if [[ $typed == *=* ]]; then
                    local name=${typed%%=*}=
                    _corvane_offer "$cur" "$(awk -F '\t' -v name="$name" \
                        'tolower($1) == tolower(name) { for (i = 2; i <= NF; i++) print $1 $i }' <<<"$parameters")"
                    # The name as typed, in any letter case, keeps its letters.
                    if [[ ${#COMPREPLY[@]} -eq 0 ]]; then
                        _corvane_offer "$cur" "$(awk -F '\t' -v name="$name" -v typed="${typed%%=*}=" \
                            'tolower($1) == tolower(name) { for (i = 2; i <= NF; i++) print typed $i }' <<<"$parameters")"
                    fi
                else
                    _corvane_offer "$cur" "$(cut -f1 <<<"$parameters")"
                fi
                compopt -o nospace 2>/dev/null
                return
                ;;
        esac
        # A value shown as a|b|c is a choice of those words.
        local choices=""
        if [[ $value == *"|"* ]]; then
            choices=${value//|/$'\n'}
            grep -qv '^[a-z0-9]*$' <<<"$choices" && choices=""
        fi
        if [[ -z $choices ]]; then
            # Choices the help describes in words rather than listing.
            case $prev in
                --encoder-speed) choices=$'ultrafast\nsuperfast\nveryfast\nfaster\nfast\nmedium\nslow\nslower\nveryslow' ;;
                --fit) choices=$'contain\ncover\nstretch\nnone' ;;
                --format) choices=$'png\nmp4\nmov\nwebm\nmkv\ngif' ;;
                --renderer) choices=$'auto\ngl\ncpu' ;;
                --hdr) choices=$'tonemap\nkeep' ;;
                --deinterlace) choices=$'auto\non\noff' ;;
            esac
        fi
        if [[ -n $choices ]]; then
            _corvane_offer "$cur" "$choices"
            return
        fi
        case $value in
            FILE | PATH) _filedir ;;
            N\|NODE) _corvane_offer "$cur" "$(compgen -G '/dev/dri/renderD*')" ;;
        esac
        return
    fi

    if [[ $cur == -* ]]; then
        _corvane_offer "$cur" "$(cut -f1 <<<"$options" | grep -- '^--')"
        return
    fi
    _filedir
}

complete -F _corvane corvane-render corvane-preview
