#!/usr/bin/env bash
# Measures the daemon and prints one table: memory, threads, start-up time, health
# check throughput, latency and CPU (idle and with tasks running), the install and
# update tasks against instant stand-ins for the host programs, and the rendering
# of each shipped template. Where the minimal grpc++ health server
# (bench/reference_health_server) has the figure too, it is measured in the same
# run and the ratio shown. Sets up, builds the programs it needs, then runs
# bench/perf_table.py in a sandbox (private mount, network and PID namespaces).
#
# Usage: scripts/bench.sh [--no-build] [--runs N] [--quick] [--checks N] [--task-calls N]
#   --no-build  use what BUILD_DIR (default build/) already holds
#   --runs N    runs per figure, each figure their median and range (default 5)
#   --quick     one run with small counts, to check that the harness works
# Needs root, for the namespaces; changes nothing on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
case "${1:-}" in
  --no-build)
    build=0
    shift
    ;;
  -h | --help)
    sed -n '2,14s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  echo "bench: needs root: it runs the daemon in private mount and network namespaces" \
    "(unshare). Run it as root; it changes nothing on the machine." >&2
  exit 1
fi

dir=${BUILD_DIR:-build}
if [ "$build" = 1 ]; then
  scripts/setup.sh
  scripts/build.sh --target vq-node-adm reference_health_server fake_host_program \
    template_bench e2e_client_protos
fi
exec /usr/bin/python3 bench/perf_table.py --build-dir "$dir" "$@"
