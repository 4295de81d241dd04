// The check of a whole node-changing task before it changes anything: every value
// that the node's own programs would reject or misread is refused up front, with
// a text that names the field and what is wrong.
//
//   if (Error err = CheckTask(task); !err.ok()) {
//     return stop("InstallNodeComponentsTask has invalid parameters", err);
//   }
//   // "task field region: \"eu west\" is not a label value (...)"
//
// The rules, after the install's five required fields:
//   - task_id at most 256 bytes, every other text field at most 4 KiB (root_ca_cert
//     64 KiB); every text well-formed UTF-8 without a control character
//     (util/control_character.h);
//   - the versions made of a package version's characters, kube_version one whose
//     major and minor the node files can read;
//   - kube_master_ips: at most 16 dotted-decimal IPv4 addresses;
//   - kubelet_bootstrap_token: letters, digits, '.', '_', '-' and '~' only;
//   - region and availability_zone: Kubernetes label values (they become node labels);
//   - feature_gates: at most 256 gate names, a letter then letters and digits;
//   - nodegroup_type: one of the enumeration's values;
//   - containerd_config.mirrors: registry names that are one directory below
//     certs.d, mirrors http or https URLs; neither with blanks, quotes,
//     backslashes or a character that HTML escaping rewrites.
// A value is shown in a refusal cut to 512 bytes and with its control characters
// escaped; the token and mirror URLs (which may hold credentials) are never shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/vqnodeadm/vq_node_adm.pb.h"
#include "util/error.h"

namespace vq::nodefiles {

// The install's fixed failures of its required fields, checked first, in this order.
extern const Error errEmptyMastersIPs;      // "kube master ips list is empty"
extern const Error errEmptyBootstrapToken;  // "kubelete bootstap token is empty"
extern const Error errCACertEmpty;          // "root CA cert is empty"
extern const Error errRegionEmpty;          // "cluster region value is empty"
extern const Error errZoneEmpty;            // "cluster availaiblity zone is empty"

// The first failing rule, fields in the message's order; or no error.
Error CheckTask(const vqnodeadm::InstallNodeComponentsTask& task);
Error CheckTask(const vqnodeadm::UpdatePackagesTask& task);
Error CheckTask(const vqnodeadm::UpdateKubeletOptionsTask& task);

// The kube_master_ips rule alone, for the rsyslog file that the install writes
// before its check. An empty list passes.
Error CheckMasterAddresses(const std::vector<std::string>& addresses);

// A registry name that is exactly one directory below certs.d and safe in TOML:
// "invalid registry name \"NAME\"" otherwise.
Error CheckRegistryName(std::string_view registry);

}  // namespace vq::nodefiles
