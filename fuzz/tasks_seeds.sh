#!/bin/sh
# Usage: fuzz/tasks_seeds.sh
#
# Writes the seed corpus of the task handlers' fuzz target (fuzz/corpus/tasks)
# from the requests below, in protobuf text form: each seed is the kind byte
# (see fuzz/tasks_fuzz.cc) and the request's wire bytes. Needs protoc.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/fuzz/corpus/tasks"
ca="$(sed 's/$/\\n/' "$root/fuzz/corpus/cert/certificate.pem" | tr -d '\n')"
mkdir -p "$out"

# seed NAME KIND MESSAGE: the text request on standard input.
seed() {
  printf "\\$(printf '%03o' "$2")" >"$out/$1"
  protoc --proto_path="$root/proto" --encode="vqnodeadm.$3" \
    pkg/vqnodeadm/vq_node_adm.proto >>"$out/$1"
}

seed install-gpu-1.31 0 InstallNodeComponentsTask <<END
task_id: "t-1" containerd_version: "1.7.22-1" haproxy_version: "2.8.5-1"
kube_version: "1.31.2-1.1" root_ca_cert: "$ca"
kube_master_ips: "10.0.0.2" kube_master_ips: "10.0.0.1"
kubelet_bootstrap_token: "abcdef.0123456789abcdef"
region: "RU-CENTRAL-1" availability_zone: "RU-CENTRAL-1A"
feature_gates: "GracefulNodeShutdown" nodegroup_type: GPU install_nvidia_device_plugin: true
containerd_config { mirrors { key: "docker.io" value: "https://m.example" }
                    mirrors { key: "quay.io" value: "https://q.example/v2" } }
preemptible: true
END

seed install-1.29-hostile-values 0 InstallNodeComponentsTask <<END
task_id: "t-\\"2\\"" containerd_version: "1.6.0-1; rm -rf /" haproxy_version: "-o x"
kube_version: "v1.29" root_ca_cert: "$ca"
kube_master_ips: "10.0.0.2\\000; flush ruleset" kubelet_bootstrap_token: "</script>{{.}}"
region: "İSTANBUL-Ω" availability_zone: "'\\"&<>"
feature_gates: "A=false" feature_gates: ""
nodegroup_type: DEDICATED_GPU
containerd_config { mirrors { key: ".." value: "x" } }
END

seed install-at-the-limits 0 InstallNodeComponentsTask <<END
task_id: "t-limits" containerd_version: "1:1.7.22~rc1+dfsg-1" kube_version: "v1.32.1"
root_ca_cert: "$ca"
kube_master_ips: "10.0.1.0" kube_master_ips: "10.0.1.1" kube_master_ips: "10.0.1.2" kube_master_ips: "10.0.1.3"
kube_master_ips: "10.0.1.4" kube_master_ips: "10.0.1.5" kube_master_ips: "10.0.1.6" kube_master_ips: "10.0.1.7"
kube_master_ips: "10.0.1.8" kube_master_ips: "10.0.1.9" kube_master_ips: "10.0.1.10" kube_master_ips: "10.0.1.11"
kube_master_ips: "10.0.1.12" kube_master_ips: "10.0.1.13" kube_master_ips: "10.0.1.14" kube_master_ips: "10.0.1.15"
kubelet_bootstrap_token: "123456.1234567890123456"
region: "a" availability_zone: "Z_z.z-012345678901234567890123456789012345678901234567890123456"
feature_gates: "A" feature_gates: "Gate2" nodegroup_type: SGX
containerd_config { mirrors { key: "registry.example:5000" value: "http://10.0.0.5:5000/v2?ns=x" } }
END

seed install-invalid-empty 0 InstallNodeComponentsTask <<END
task_id: "t-3"
END

seed update-packages-1.32-dedicated 1 UpdatePackagesTask <<END
task_id: "u-1" containerd_version: "1.7.22-1" haproxy_version: "2.8.5-1"
kube_version: "1.32.0" root_ca_cert: "$ca" kube_master_ips: "10.0.0.2"
kubelet_bootstrap_token: "abcdef.0123456789abcdef"
region: "ru-central-1" availability_zone: "ru-central-1b" nodegroup_type: DEDICATED
END

seed update-packages-unknown-version 1 UpdatePackagesTask <<END
task_id: "u-2" kube_version: "1.99" nodegroup_type: 7
END

seed kubelet-options-with-record 6 UpdateKubeletOptionsTask <<END
task_id: "k-1" kube_version: "1.31.2" region: "RU-CENTRAL-1" availability_zone: "RU-CENTRAL-1A"
kubelet_options { feature_gates: "GracefulNodeShutdown" feature_gates: "Other" }
preemptible: true
END

seed kubelet-options-without-record 2 UpdateKubeletOptionsTask <<END
task_id: "k-2" kube_version: "1.30" kubelet_options { }
END

seed kubelet-options-absent 2 UpdateKubeletOptionsTask <<END
task_id: "k-3" kube_version: "1.31"
END

seed reboot 3 RebootNodeTask <<END
task_id: "r-1"
END
