#!/usr/bin/env bash
# The daemon's main job without a real node: sets up, builds the daemon and
# vq-node-admctl, starts the daemon in a sandbox (private mount, network and PID
# namespace; simulated host programs; tmpfs over the directories it writes; the
# shipped templates), installs the node components of examples/install-task.yaml
# through vq-node-admctl, prints the response, the host commands, the files written
# and what cloud-init heard, then stops the daemon. Nothing on the machine changes.
#
# Usage: scripts/demo.sh [--no-build] [--shell]
#   --no-build  use the binaries already built (VQ_BIN and VQ_CTL name them;
#               default: BUILD_DIR or build/, as scripts/build.sh builds them)
#   --shell     instead of the install, a shell in the sandbox with the daemon
#               running, where every vq-node-admctl command works against it;
#               leaving the shell stops the daemon and removes the sandbox
# Needs root, for the namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
shell=()
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    --shell) shell=(--shell) ;;
    -h | --help)
      sed -n '2,15s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *)
      echo "demo: unknown argument $arg (usage: scripts/demo.sh [--no-build] [--shell])" >&2
      exit 2
      ;;
  esac
done

if [ "$(id -u)" -ne 0 ]; then
  echo "demo: needs root: it runs the daemon in private mount and network namespaces" \
    "(unshare). Run it as root; it changes nothing on the machine." >&2
  exit 1
fi

dir=${BUILD_DIR:-build}
if [ "$build" = 1 ]; then
  scripts/setup.sh
  scripts/build.sh --target vq-node-adm vq-node-admctl
fi
bin=${VQ_BIN:-$dir/src/app/vq-node-adm}
ctl=${VQ_CTL:-$dir/src/ctl/vq-node-admctl}
for f in "$bin" "$ctl"; do
  if [ ! -x "$f" ]; then
    echo "demo: $f is missing; run scripts/demo.sh without --no-build" >&2
    exit 1
  fi
done

# It enters the namespaces itself.
exec /usr/bin/python3 scripts/demo-sandbox.py --bin "$bin" --ctl "$ctl" \
  --task examples/install-task.yaml --templates templates "${shell[@]}"
