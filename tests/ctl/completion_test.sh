#!/usr/bin/env bash
# The bash completion of vq-node-admctl, sourced as bash-completion sources it,
# against the built program: what it offers for commands, options and their
# values (files, directories, choices), and that the commands and options are
# the program's own, as its --help lists them.
#
#   completion_test.sh COMPLETION_SCRIPT VQ_NODE_ADMCTL
set -uo pipefail
script=$1
ctl=$2
# shellcheck source=/dev/null
. "$script"

failures=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/templates" "$tmp/tasks"
touch "$tmp/task.yaml" "$tmp/task.json"

# The words offered for the command line WORDS..., the last one being completed,
# sorted, on one line.
offered() {
    COMP_WORDS=("$ctl" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _vq_node_admctl
    printf '%s\n' "${COMPREPLY[@]}" | grep -v '^$' | sort | tr '\n' ' ' | sed 's/ $//'
}

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

expect() {
    local want=$1 got
    shift
    got=$(offered "$@")
    [ "$got" = "$want" ] || fail "vq-node-admctl $*<TAB>: got \"$got\", want \"$want\""
}

expect "health history" h
expect "update-kubelet-options update-packages" upd
expect "reboot render" --timeout 5s re
expect "reboot render" -o json re
expect "reboot render" --json re
expect "--address" --addr
expect "--json" history --js
expect "--last" history --la
expect "--memory-mib" render --mem
expect "--task-id --timeout" reboot --t
expect "json text" -o ""
expect "json" health --output j
expect "$tmp/task.json $tmp/task.yaml $tmp/tasks $tmp/templates" install --task "$tmp/t"
expect "$tmp/task.yaml" --ca "$tmp/task.y"
expect "$tmp/task.yaml" diff --config "$tmp/task.y"
expect "$tmp/tasks $tmp/templates" render --task t --templates "$tmp/t"
expect "$tmp/tasks $tmp/templates" render --out "$tmp/t"
expect "" reboot --task-id ""
expect "" --address ""

# The commands and options, as the program's help lists them.
help_names() { # the names under the heading $1 of `vq-node-admctl $2 --help`
    "$ctl" $2 --help | sed -n "/^$1:/,/^\$/p" | sed -n 's/^  \([-a-z,]*\).*/\1/p' | tr ',' '\n' |
        grep -v '^$' | sort -u | tr '\n' ' ' | sed 's/ $//'
}
commands=$(help_names Subcommands "")
for known in health install reboot history diff; do
    [[ " $commands " == *" $known "* ]] || fail "the help lists no $known: \"$commands\""
done
expect "$commands" ""
globals=$(help_names Options "")
for cmd in $commands; do
    want=$(printf '%s\n' $(help_names Options "$cmd") $globals | sort -u | tr '\n' ' ' | sed 's/ $//')
    expect "$want" "$cmd" -
done

# The help is read once per shell and command: a second completion runs nothing.
COMP_WORDS=("$ctl" render --t)
COMP_CWORD=2
_vq_node_admctl
_vq_node_admctl_read_help() { fail "the help was read again: $*"; }
COMPREPLY=()
_vq_node_admctl
[ "${COMPREPLY[*]}" = "--task --templates --timeout" ] || fail "from the cache: ${COMPREPLY[*]}"

if [ "$failures" -ne 0 ]; then
    echo "$failures completion checks failed"
    exit 1
fi
echo "completion checks passed"
