/*
 * Gathers a task's text fields as pairs of a name and its texts, and reports the first field that
 * holds a control character. Two kinds of task share one list through a template; the kubelet
 * options task has a shorter one. The order of a list decides which field is named when several
 * would fail. The texts are views, not copies, so the task must stay unchanged during the check.
 */
#include "nodefiles/task_text.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/control_character.h"

namespace vq::nodefiles {
namespace {

// A field's name and every text it holds.
using Field = std::pair<std::string_view, std::vector<std::string_view>>;

Error FirstHoldingOne(const std::vector<Field>& fields) {
  for (const auto& [name, texts] : fields) {
    if (std::any_of(texts.begin(), texts.end(), HoldsControlCharacter)) {
      return Error::New("task field " + std::string(name) + " holds a control character");
    }
  }
  return {};
}

template <typename Strings>
std::vector<std::string_view> Texts(const Strings& strings) {
  // An empty list gives no texts and so passes the check.
  return {strings.begin(), strings.end()};
}

// The install and the package update carry the same node fields.
template <typename Task>
Error CheckNodeTaskText(const Task& task) {
  std::vector<std::string_view> mirrors;
  // Registry names and mirrors go into one list, so the error does not tell which of the two
  // failed.
  for (const auto& [registry, mirror] : task.containerd_config().mirrors()) {
    mirrors.push_back(registry);
    mirrors.push_back(mirror);
  }
  return FirstHoldingOne({
      {"containerd_version", {task.containerd_version()}},
      {"haproxy_version", {task.haproxy_version()}},
      {"kube_version", {task.kube_version()}},
      {"kube_master_ips", Texts(task.kube_master_ips())},
      {"kubelet_bootstrap_token", {task.kubelet_bootstrap_token()}},
      {"region", {task.region()}},
      {"availability_zone", {task.availability_zone()}},
      {"feature_gates", Texts(task.feature_gates())},
      {"containerd_config.mirrors", std::move(mirrors)},
  });
}

}  // namespace

Error CheckTaskText(const vqnodeadm::InstallNodeComponentsTask& task) {
  return CheckNodeTaskText(task);
}

Error CheckTaskText(const vqnodeadm::UpdatePackagesTask& task) { return CheckNodeTaskText(task); }

Error CheckTaskText(const vqnodeadm::UpdateKubeletOptionsTask& task) {
  // The gates lie inside kubelet_options here, yet the error names them just feature_gates. When
  // that message is unset, protobuf gives an empty list.
  return FirstHoldingOne({
      {"kube_version", {task.kube_version()}},
      {"region", {task.region()}},
      {"availability_zone", {task.availability_zone()}},
      {"feature_gates", Texts(task.kubelet_options().feature_gates())},
  });
}

}  // namespace vq::nodefiles
