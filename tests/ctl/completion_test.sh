#!/usr/bin/env bash
# The bash completion of vq-node-admctl, sourced as bash-completion sources it:
# what it offers for commands, options and their file arguments, and that its
# commands and options are the program's own (as its --help lists them).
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
# sorted, one line.
offered() {
    COMP_WORDS=(vq-node-admctl "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _vq_node_admctl
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
    local want=$1
    shift
    local got
    got=$(offered "$@")
    if [ "$got" != "$want" ]; then
        echo "FAIL: vq-node-admctl $*<TAB>: got \"$got\", want \"$want\""
        failures=$((failures + 1))
    fi
}

expect "diff health history install reboot render update-kubelet-options update-packages" ""
expect "health history" h
expect "update-kubelet-options update-packages" upd
expect "reboot render" --timeout 5s re
expect "reboot render" -o json re
expect "--address" --addr
expect "--json" history --js
expect "--last" history --la
expect "--memory-mib" render --mem
expect "--task-id --timeout" reboot --t
expect "json text" -o ""
expect "$tmp/task.json $tmp/task.yaml $tmp/tasks $tmp/templates" install --task "$tmp/t"
expect "$tmp/task.yaml" --ca "$tmp/task.y"
expect "$tmp/tasks $tmp/templates" render --task t --templates "$tmp/t"
expect "" reboot --task-id ""

# Every command and option of the program, and no other.
help_section() { # the names listed under the heading $1 of `vq-node-admctl $2 --help`
    "$ctl" $2 --help | sed -n "/^$1:/,/^\$/p" | sed -n 's/^  \([-a-z,]*\).*/\1/p' | tr ',' '\n' |
        grep -v '^$' | sort | tr '\n' ' ' | sed 's/ $//'
}
commands=$(help_section Subcommands "")
expect "$commands" ""
globals=$(help_section Options "")
for cmd in $commands; do
    own=$(comm -23 <(help_section Options "$cmd" | tr ' ' '\n') <(echo "-h --help" | tr ' ' '\n' | sort))
    want=$(printf '%s\n' $own $globals | sort -u | tr '\n' ' ' | sed 's/ $//')
    expect "$want" "$cmd" -
    expect "$(printf '%s\n' $want | grep -- '^--' | tr '\n' ' ' | sed 's/ $//')" "$cmd" --
done

if [ "$failures" -ne 0 ]; then
    echo "$failures completion checks failed"
    exit 1
fi
echo "completion checks passed"
