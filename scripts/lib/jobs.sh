# Sourced by the scripts that build and test: how many jobs this machine takes.

# machine_jobs MIB: the CPUs this process may run on (nproc follows the CPU
# affinity), fewer where the available memory does not hold MIB per job: a
# compile of the gRPC-heavy sources peaks at about 0.5 GiB with gcc, more with
# clang and the sanitizers.
machine_jobs() {
  local cpus memory
  cpus=$(nproc)
  memory=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
  local by_memory=$((memory / $1))
  [ "$by_memory" -ge 1 ] || by_memory=1
  echo $((cpus < by_memory ? cpus : by_memory))
}

# The defaults: JOBS compiles (1 GiB each), TEST_JOBS tests (one per CPU: the
# tests wait on their daemons and namespaces more than they compute) and
# TIDY_JOBS clang-tidy runs (1 GiB each), each overridden by its variable.
build_jobs() { echo "${JOBS:-$(machine_jobs 1024)}"; }
test_jobs() { echo "${TEST_JOBS:-$(nproc)}"; }
tidy_jobs() { echo "${TIDY_JOBS:-$(machine_jobs 1024)}"; }
