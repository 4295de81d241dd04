#!/usr/bin/env bash
# Sets up, builds and runs the daemon in the foreground with the development
# configuration. Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh --target vq-node-adm
exec build/src/app/vq-node-adm --config configs/dev.yaml
