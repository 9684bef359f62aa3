# Bash completion for qvr-import (and the wizard, which takes the same
# switches), pstdump, pstgen and talvex-sim: their
# switches, the values of switches that take a fixed set, and file names of
# the kind each program reads. Installed once per program name, so that
# bash-completion loads it on first use of any of them.

_talvex_files() {
    # Completes file names matching the glob $1 (and directories to walk into).
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -X "!$1" -- "$cur") $(compgen -d -- "$cur"))
}

_talvex_qvr_import() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --report) _talvex_files '*.json'; return ;;
        --upload-connections) COMPREPLY=($(compgen -W '1 2 4 8 16' -- "$cur")); return ;;
        --shard) COMPREPLY=($(compgen -W 'auto auto/ 1/' -- "$cur")); return ;;
    esac
    if [[ $cur == -* || $cur == /N* ]]; then
        COMPREPLY=($(compgen -W '--help --version --dry-run --report --upload-connections --shard -NoPause -InvalidSSLOk' -- "$cur"))
        return
    fi
    _talvex_files '*.[xX][mM][lL]'
}

_talvex_pstdump() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --props|--export) return ;;
        -o) _talvex_files '*'; return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --version --items --json --props --export -o' -- "$cur"))
        return
    fi
    _talvex_files '*.[pPoO][sS][tT]'
}

_talvex_pstgen() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --describe) _talvex_files '*.json'; return ;;
        -o) _talvex_files '*.pst'; return ;;
        --size-profile) COMPREPLY=($(compgen -W 'mail mixed contacts' -- "$cur")); return ;;
        --encryption) COMPREPLY=($(compgen -W 'none compressible high' -- "$cur")); return ;;
        --format) COMPREPLY=($(compgen -W 'unicode ansi ost4k' -- "$cur")); return ;;
        --messages|--seed) return ;;
    esac
    COMPREPLY=($(compgen -W '--help --version --describe --generate --messages --seed --size-profile
                           --encryption --format -o' -- "$cur"))
}

_talvex_sim() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --config) _talvex_files '*.json'; return ;;
        --tls-cert|--tls-key) _talvex_files '*.pem'; return ;;
        --dump|--storage-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --upload-storage) COMPREPLY=($(compgen -W 'memory disk' -- "$cur")); return ;;
        --host|--port|--expire-after-requests|--expire-after-seconds|--fail-marker|--fail-batch-every|\
        --delay-ms|--close-request-every|--close-upload-every|--close-after-bytes|--http500-every|\
        --hang-every|--garbage-every|--html-every|--truncate-every|--not-http-every) return ;;
    esac
    COMPREPLY=($(compgen -W '--help --version --config --host --port --tls-cert --tls-key --tls-self-signed
                           --dump --upload-storage --storage-dir --expire-after-requests --expire-after-seconds
                           --fail-marker --fail-batch-every --delay-ms --close-request-every
                           --close-upload-every --close-after-bytes --http500-every --hang-every
                           --garbage-every --html-every --truncate-every --not-http-every' -- "$cur"))
}

complete -F _talvex_qvr_import qvr-import
complete -F _talvex_qvr_import qvr-import-wizard
complete -F _talvex_pstdump pstdump
complete -F _talvex_pstgen pstgen
complete -F _talvex_sim talvex-sim
