// Where a task stopped: a fixed snake_case name for each step at which a task
// can end without success, named from its answer. Every such answer starts with
// its step's fixed text ("failed to write node files: CAUSE"), which the
// protocol's message keeps as it is; the name is what the task history records
// and what `vq-node-admctl --json` adds, so that a program need not parse the
// message.
//
//   StoppedAt(13, "failed to install node packages: ...")  // "install_node_packages"
//   StoppedAt(0, "Node components have been successfully installed")  // ""
//
// Header-only: the client names the step from the answer it got, the daemon from
// the one it gave.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vq::tasks {

struct StopStep {
  std::string_view text;  // the answer's start: the whole message, or before ": "
  std::string_view name;
};

// The manual vq-node-admctl(1) lists these names.
inline constexpr std::array<StopStep, 19> kStopSteps{{
    {"client cancelled request", "client_cancelled"},
    {"InstallNodeComponentsTask has invalid parameters", "check_task"},
    {"UpdatePackagesTask has invalid parameters", "check_task"},
    {"UpdateKubeletOptionsTask has invalid parameters", "check_task"},
    {"kubelet options is not set", "check_task"},
    {"failed to configure pre-setup network", "configure_pre_setup_network"},
    {"failed to hold vq-node-adm", "hold_own_package"},
    {"failed to install node packages", "install_node_packages"},
    {"failed to update node packages", "update_node_packages"},
    {"failed to calculate reserve resources", "calculate_reservations"},
    {"failed to write node files", "write_node_files"},
    {"failed to remove pre-setup network configuration", "drop_pre_setup_network"},
    {"failed to start systemd services", "start_services"},
    {"failed to start services", "restart_services"},
    {"failed to write kubelet config file", "write_kubelet_config"},
    {"failed to write kubelet service file", "write_kubelet_service"},
    {"failed to restart kubelet service", "restart_kubelet"},
    {"failed to schedule reboot", "schedule_reboot"},
    {"", "unknown"},
}};

// "" for a task that succeeded (code 0); "unknown" for an answer that no step
// of this version gives.
inline std::string_view StoppedAt(std::uint32_t code, std::string_view message) {
  if (code == 0) {
    return {};
  }
  for (const StopStep& step : kStopSteps) {
    if (message.starts_with(step.text) &&
        (message.size() == step.text.size() || message.substr(step.text.size()).starts_with(": ") ||
         step.text.empty())) {
      return step.name;
    }
  }
  return kStopSteps.back().name;
}

}  // namespace vq::tasks
