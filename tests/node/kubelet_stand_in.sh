#!/bin/sh
# kubelet stand-in of the node tests: checks the flags and files that
# vq-node-adm gives it, records its arguments and stays running.
set -u
version='@VERSION@'
state='@STATE@'

fail() {
    printf 'kubelet: %s\n' "$*" >&2
    exit 2
}

if [ "$#" -eq 1 ] && [ "$1" = --version ]; then
    echo "Kubernetes v$version"
    exit 0
fi

# Counts the bytes below 0x20 other than tab and newline, and DEL.
control_bytes() {
    LC_ALL=C tr -d '\11\12\40-\176\200-\377' <"$1" | wc -c
}

check_file() { # FLAG PATH KIND
    if ! [ -f "$2" ] || ! [ -r "$2" ]; then
        fail "$1: no file $2"
    fi
    [ "$(control_bytes "$2")" -eq 0 ] || fail "$1: control character in $2"
    grep -qx "kind: $3" "$2" || fail "$1: $2 is no $3"
}

# A Kubernetes label value: at most 63 characters, alphanumerics with '-', '_'
# and '.' inside; empty is allowed.
check_label_value() {
    [ "${#2}" -le 63 ] || fail "--node-labels: value of $1 too long"
    case $2 in
    '') return ;;
    *[!A-Za-z0-9._-]* | [!A-Za-z0-9]* | *[!A-Za-z0-9]) fail "--node-labels: bad value of $1: $2" ;;
    esac
}

bootstrap='' kubeconfig='' config='' pause='' gates='' labels=''
seen=' '
for arg in "$@"; do
    case $arg in
    *[[:cntrl:]]*) fail "control character in argument" ;;
    --?*=*) ;;
    *) fail "argument not of the form --name=value: $arg" ;;
    esac
    name=${arg%%=*}
    value=${arg#*=}
    case $seen in *" $name "*) fail "$name given twice" ;; esac
    seen="$seen$name "
    [ -n "$value" ] || fail "$name: empty value"
    case $name in
    --bootstrap-kubeconfig) bootstrap=$value ;;
    --kubeconfig) kubeconfig=$value ;;
    --config) config=$value ;;
    --pod-infra-container-image) pause=$value ;;
    --cloud-provider) [ "$value" = external ] || fail "--cloud-provider: not external: $value" ;;
    --feature-gates) gates=$value ;;
    --node-labels) labels=$value ;;
    *) fail "unknown flag $name" ;;
    esac
done

for required in --bootstrap-kubeconfig --kubeconfig --config --pod-infra-container-image --node-labels; do
    case $seen in *" $required "*) ;; *) fail "$required missing" ;; esac
done

check_file --config "$config" KubeletConfiguration
check_file --bootstrap-kubeconfig "$bootstrap" Config
if [ -e "$kubeconfig" ]; then
    [ "$(control_bytes "$kubeconfig")" -eq 0 ] || fail "--kubeconfig: control character in $kubeconfig"
fi

case $pause in *[!A-Za-z0-9./:@_-]*) fail "--pod-infra-container-image: bad image $pause" ;; esac

if [ -n "$gates" ]; then
    rest="$gates,"
    while [ -n "$rest" ]; do
        gate=${rest%%,*}
        rest=${rest#*,}
        case $gate in
        *=true | *=false) gate_name=${gate%=*} ;;
        *) fail "--feature-gates: not Name=true or Name=false: '$gate'" ;;
        esac
        case $gate_name in
        '' | *[!A-Za-z0-9]*) fail "--feature-gates: bad name '$gate_name'" ;;
        esac
    done
fi

region='' zone='' nodegroup=''
rest="$labels,"
while [ -n "$rest" ]; do
    label=${rest%%,*}
    rest=${rest#*,}
    case $label in
    ?*=*) ;;
    *) fail "--node-labels: not key=value: '$label'" ;;
    esac
    key=${label%%=*}
    check_label_value "$key" "${label#*=}"
    case $key in
    topology.kubernetes.io/region) region=x$region ;;
    topology.kubernetes.io/zone) zone=x$zone ;;
    node.vq/nodegroup-type) nodegroup=x$nodegroup ;;
    esac
done
if [ "$region,$zone,$nodegroup" != x,x,x ]; then
    fail "--node-labels: need region, zone and nodegroup-type once each: $labels"
fi

mkdir -p "$state"
# Written whole, then renamed: a test that reads it never sees half of it.
printf '%s\n' "$@" >"$state/kubelet-args.tmp"
mv -f "$state/kubelet-args.tmp" "$state/kubelet-args"
echo "kubelet stand-in running"
exec sleep infinity
