"""The size of the fake node's machine, as its /proc/cpuinfo and /proc/meminfo
tell it to the daemon. The kubelet's reservations follow from it, so a test or
the demo that checks them names the machine it ran on."""
from dataclasses import dataclass


@dataclass(frozen=True)
class Machine:
    cpus: int
    mem_total_kib: int
    mem_free_kib: int

    @property
    def memory_mib(self):
        return self.mem_total_kib // 1024

    def cpuinfo(self):
        return "".join(f"processor\t: {i}\nvendor_id\t: GenuineIntel\n\n" for i in range(self.cpus))

    def meminfo(self):
        # In the kernel's layout: the label in 16 columns, the figure in 8.
        return "".join(f"{label:<16}{kib:>8} kB\n" for label, kib in (
            ("MemTotal:", self.mem_total_kib), ("MemFree:", self.mem_free_kib)))


# The tests' and the benchmark's node: the kubelet reserves 799 MiB and 26
# millicores for the system, 1863 MiB and 62 millicores for Kubernetes.
TEST_MACHINE = Machine(cpus=8, mem_total_kib=16379904, mem_free_kib=1234)
# The demo's node, 4 CPUs and 8 GiB: 553 MiB and 24 millicores for the system.
DEMO_MACHINE = Machine(cpus=4, mem_total_kib=8388608, mem_free_kib=4194304)
