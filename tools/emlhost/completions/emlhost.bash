# emlhost.bash - bash completion for emlhost: subcommands, their options,
# and file and folder names. Installed as
# share/bash-completion/completions/emlhost; works with or without the
# bash-completion package.

_emlhost_paths() {  # $1: -d for folders only
    if declare -F _filedir >/dev/null; then
        _filedir "$1"
    else
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen "${1:--f}" -- "$cur")
    fi
}

_emlhost() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        COMPREPLY=()
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --plugin) ((i++)) ;;
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done
    case $prev in
        --plugin) _emlhost_paths; return ;;
        -d | --dir | -o | --out) _emlhost_paths -d; return ;;
        --type) mapfile -t COMPREPLY < <(compgen -W "image/* text/* application/* application/pdf" -- "$cur"); return ;;
        --buffer | -j | --jobs | -i | --item | -f | --field) return ;;
    esac
    local options
    case $command in
        "")
            mapfile -t COMPREPLY < <(compgen -W "list text extract meta batch --plugin -v --verbose --flat -h --help --version" -- "$cur")
            return ;;
        list) options="--json --root-item --attachments-folder --follow-links" ;;
        text) options="--raw --tokens --no-headers --buffer --no-progress --follow-links" ;;
        extract) options="-i --item --type --attachments --inline -d --dir -O --stdout --force --skip-existing --follow-links" ;;
        meta) options="-f --field --json --follow-links" ;;
        batch) options="-o --out -j --jobs --force --skip-existing --json --no-headers --no-progress --follow-links" ;;
        *) return ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options -h --help" -- "$cur")
        return
    fi
    _emlhost_paths
}

complete -F _emlhost emlhost
