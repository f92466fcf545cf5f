# bash completion for ua-client, ua-server, ua-dump and ua-cert. One file, installed
# under each command's name, since bash-completion loads a command's file by
# the command's name.

_ua_client() {
    local cur prev words cword
    _init_completion -n = || return
    local commands="endpoints browse read write call tree translate monitor events"
    local options="--json --value --verbose --timeout --buffer --direction --reference-type --no-subtypes
        --node-class-mask --type --depth --max-nodes --certificate --private-key --pki --security-mode
        --security-policy --accept-server-certificate --user --password-file --user-certificate --user-key --interval
        --count --help --version"
    local attributes="NodeId NodeClass BrowseName DisplayName Description WriteMask UserWriteMask IsAbstract
        Symmetric InverseName ContainsNoLoops EventNotifier Value DataType ValueRank ArrayDimensions AccessLevel
        UserAccessLevel MinimumSamplingInterval Historizing Executable UserExecutable DataTypeDefinition
        RolePermissions UserRolePermissions AccessRestrictions AccessLevelEx"
    local types="Boolean SByte Byte Int16 UInt16 Int32 UInt32 Int64 UInt64 Float Double String DateTime Guid
        ByteString XmlElement NodeId StatusCode QualifiedName LocalizedText"
    case $prev in
        --direction) COMPREPLY=($(compgen -W "forward inverse both" -- "$cur")); return ;;
        --type) COMPREPLY=($(compgen -W "$types" -- "$cur")); return ;;
        --reference-type) COMPREPLY=($(compgen -W "References HierarchicalReferences HasChild Organizes
            Aggregates HasComponent HasProperty HasSubtype HasTypeDefinition HasEncoding" -- "$cur")); return ;;
        --node-class-mask) COMPREPLY=($(compgen -W "Object Variable Method ObjectType VariableType
            ReferenceType DataType View" -- "$cur")); return ;;
        --timeout | --buffer | --depth | --max-nodes | --user | --interval | --count) return ;;
        --certificate | --private-key | --password-file | --user-certificate | --user-key) _filedir; return ;;
        --pki) _filedir -d; return ;;
        --security-mode) COMPREPLY=($(compgen -W "none sign signandencrypt" -- "$cur")); return ;;
        --security-policy) COMPREPLY=($(compgen -W "Basic256Sha256 Aes128_Sha256_RsaOaep Aes256_Sha256_RsaPss" \
            -- "$cur")); return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    # The words so far that are no options or their values: URL, command, ...
    local i plain=()
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --direction | --type | --reference-type | --node-class-mask | --timeout | --buffer | --depth | \
                --max-nodes | --certificate | --private-key | --pki | --security-mode | --security-policy | --user | \
                --password-file | --user-certificate | --user-key | --interval | --count) ((i++)) ;;
            -*) ;;
            *) plain+=("${words[i]}") ;;
        esac
    done
    case ${#plain[@]} in
        0) COMPREPLY=($(compgen -W "opc.tcp://" -- "$cur")); compopt -o nospace ;;
        1) COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
        3) [[ ${plain[1]} == read ]] && COMPREPLY=($(compgen -W "$attributes" -- "$cur")) ;;
    esac
}

_ua_server() {
    local cur prev words cword
    _init_completion || return
    case $prev in
        --host) _known_hosts_real -- "$cur"; return ;;
        --port | --max-connections) return ;;
        --log-level) COMPREPLY=($(compgen -W "error warning info debug" -- "$cur")); return ;;
        --certificate | --private-key | --users) _filedir; return ;;
        --pki) _filedir -d; return ;;
        --security) COMPREPLY=($(compgen -W "none sign signandencrypt none,sign,signandencrypt sign,signandencrypt" \
            -- "$cur")); return ;;
        --security-policy) COMPREPLY=($(compgen -W "Basic256Sha256 Aes128_Sha256_RsaOaep Aes256_Sha256_RsaPss" \
            -- "$cur")); return ;;
    esac
    COMPREPLY=($(compgen -W "--port --max-connections --host --no-demo --log-level --certificate --private-key --pki
        --security --security-policy --users --no-anonymous --help --version" -- "$cur"))
}

_ua_dump() {
    local cur prev words cword
    _init_completion || return
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--hex --json --list --help --version" -- "$cur"))
        return
    fi
    local i plain=0
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} != -* ]] && ((plain++))
    done
    if ((plain == 0)); then
        COMPREPLY=($(compgen -W "$("${words[0]}" --list 2>/dev/null)" -- "$cur"))
    else
        _filedir
    fi
}

_ua_cert() {
    local cur prev words cword
    _init_completion || return
    if [[ ${words[1]} == user ]]; then
        case $cword in
            2) COMPREPLY=($(compgen -W "add remove list" -- "$cur")) ;;
            3) _filedir ;;
            *) [[ ${words[2]} == add && $cur == -* ]] &&
                COMPREPLY=($(compgen -W "--roles --iterations" -- "$cur")) ;;
        esac
        return
    fi
    case $prev in
        --certificate | --private-key) _filedir; return ;;
        --format) COMPREPLY=($(compgen -W "der pem" -- "$cur")); return ;;
        --host) _known_hosts_real -- "$cur"; return ;;
        --uri | --name | --organization | --bits | --days) return ;;
    esac
    if ((cword == 1)) && [[ $cur != -* ]]; then
        COMPREPLY=($(compgen -W "user" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -W "--uri --certificate --private-key --host --name --organization --bits --days
        --format --force --help --version" -- "$cur"))
}

complete -F _ua_client ua-client
complete -F _ua_server ua-server
complete -F _ua_dump ua-dump
complete -F _ua_cert ua-cert
