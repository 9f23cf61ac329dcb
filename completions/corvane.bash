# SPDX-License-Identifier: MIT
# Bash completion for corvane and corvane-inspect. The one file is installed
# under both names, so that whichever program is completed first loads the
# completion of both.

# File names for the word being completed, one a line, and directories to
# go on into. With a pattern, only names that match it (and directories);
# with a pattern that begins with "!", every name but those that match it.
_corvane_files() {
    local cur=$1 pattern=${2:-}
    compopt -o filenames 2>/dev/null
    if [[ $pattern == '!'* ]]; then
        mapfile -t COMPREPLY < <({
            compgen -f -X "${pattern#!}" -- "$cur"
            compgen -d -- "$cur"
        } | LC_ALL=C sort -u)
    elif [[ -n $pattern ]]; then
        mapfile -t COMPREPLY < <({
            compgen -f -X "!$pattern" -- "$cur"
            compgen -d -- "$cur"
        } | LC_ALL=C sort -u)
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur" | LC_ALL=C sort -u)
    fi
}

# corvane [options] filelist imagename. Options come first and end at the
# first word that does not begin with a minus; -l and -L take the next word
# as the layout file name, whatever it looks like. An ATR image is never the
# file list, so the file list leaves *.atr out.
_corvane() {
    local cur=${COMP_WORDS[COMP_CWORD]} word i
    local expect=option operands=0
    COMPREPLY=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $expect in
        layout) expect=option ;;
        option)
            case $word in
            --help | --version | -h* | -V*) return 0 ;;
            -l* | -L*) expect=layout ;;
            -*) ;;
            *)
                expect=operand
                operands=1
                ;;
            esac
            ;;
        operand) ((operands++)) ;;
        esac
    done
    if [[ $expect == layout ]]; then
        _corvane_files "$cur"
    elif [[ $expect == option && $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-v -s -l -L -e -h --help -V --version' -- "$cur")
    elif ((operands == 0)); then
        _corvane_files "$cur" '!*.[aA][tT][rR]'
    elif ((operands == 1)); then
        _corvane_files "$cur"
    fi
}

# corvane-inspect [options] verify|list IMAGE, compare FILELIST IMAGE, or
# extract IMAGE LIST ID OUTPUT.atr. Options may stand anywhere before "--"; --chunk-sectors takes
# a number, also written --chunk-sectors=N.
_corvane_inspect() {
    local cur=${COMP_WORDS[COMP_CWORD]} word i
    local command='' operands=0 options=1
    COMPREPLY=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((options)) && [[ $word == --chunk-sectors ]]; then
            # bash splits --chunk-sectors=N at the "=".
            [[ ${COMP_WORDS[i + 1]} == = ]] && ((i++))
            ((++i >= COMP_CWORD)) && return 0 # the cursor is on the number
        elif ((options)) && [[ $word == -- ]]; then
            options=0
        elif ((options)) && [[ $word == -?* ]]; then
            case $word in
            -h | --help | -V | --version) return 0 ;;
            esac
        elif [[ -z $command ]]; then
            command=$word
        else
            ((operands++))
        fi
    done
    if ((options)) && [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-f --force --chunk-sectors --single -h --help -V --version --' \
            -- "$cur")
    elif [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W 'verify list extract compare' -- "$cur")
    elif [[ $command == verify || $command == list ]]; then
        ((operands == 0)) && _corvane_files "$cur"
    elif [[ $command == compare ]]; then
        ((operands < 2)) && _corvane_files "$cur"
    elif [[ $command == extract ]]; then
        case $operands in
        0) _corvane_files "$cur" ;;
        2) # the entry IDs 1A to 6P, as the layout file shows them
            local ids=() row column
            for row in 1 2 3 4 5 6; do
                for column in A B C D E F G H I J K L M N O P; do
                    ids+=("$row$column")
                done
            done
            mapfile -t COMPREPLY < <(compgen -W "${ids[*]}" -- "${cur^^}")
            ;;
        3) _corvane_files "$cur" '*.[aA][tT][rR]' ;;
        esac
    fi
    return 0
}

complete -F _corvane corvane
complete -F _corvane_inspect corvane-inspect
