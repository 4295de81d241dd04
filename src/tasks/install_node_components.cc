#include "tasks/install_node_components.h"

#include <optional>
#include <string>

#include "files/dir.h"
#include "host/cloud_init.h"
#include "host/systemctl.h"
#include "nodefiles/node_files.h"
#include "nodefiles/task_check.h"
#include "packages/node_packages.h"
#include "tasks/internal/node_steps.h"
#include "tasks/internal/setup_network.h"

namespace vq::tasks {

namespace {

constexpr const char* kCloudInitSuccess = "SUCCESS";
constexpr const char* kCloudInitFail = "FAIL";
constexpr const char* kMsgInstalled = "Node components have been successfully installed";

using Task = vqnodeadm::InstallNodeComponentsTask;
using Response = vqnodeadm::NodeComponentsResponse;

// The enum's name, or its decimal number when the enumeration has none.
std::string NodegroupTypeName(nodegroups::NodegroupType type) {
  if (nodegroups::NodegroupType_IsValid(type)) {
    return nodegroups::NodegroupType_Name(type);
  }
  return std::to_string(static_cast<int>(type));
}

log::Logger WithNodegroupType(const log::Logger& log, const Task& task) {
  return log.With("nodegroup_type", NodegroupTypeName(task.nodegroup_type()));
}

void NotifyFailure(const log::Logger& log, const host::HostEnv& host) {
  if (Error err = host::NotifyCloudInit(log, host, kCloudInitFail); !err.ok()) {
    log.Error("failed to notify cloud-init about failure while pkgs installation", "error", err);
  }
}

Response InstallSteps(const TaskEnv& env, const log::Logger& log, const Task& task);

}  // namespace

const TaskHandler<Task, Response> kInstallNodeComponents{
    .name = "InstallNodeComponents",
    .steps = InstallSteps,
    .with_fields = WithNodegroupType,
    .on_cancelled = NotifyFailure,
};

namespace {

Response InstallSteps(const TaskEnv& env, const log::Logger& log, const Task& task) {
  const host::HostEnv& host = env.host;
  SetupNetwork network;

  // Every stopping step: one error line, the pre-setup network closed as far as it
  // is open, "FAIL" to cloud-init, code 13 with the step text around the cause.
  auto stop = [&](const std::string& step, const Error& cause) {
    log.Error(step, "error", cause);
    if (network.recorded) {
      log.Warn("closing the pre-setup network after the failure");
      // Each step of the close logs its own failure; the answer is the step's.
      IgnoreError(DeleteSetupNetworkConfiguration(log, host, network));
    }
    NotifyFailure(log, host);
    return BuildResponse<Response>(task.task_id(), kCodeInternal,
                                   Error::Wrap(step, cause).Message());
  };

  // Log forwarding is set up before anything else, even for a task that then fails
  // its check, and never stops the task.
  log.Info("write rsyslog config file");
  if (Error err = files::CheckOrCreateDir(host, "/etc/rsyslog.d", 0755); !err.ok()) {
    log.Error("failed to create dir for rsyslog config file", "error", err);
  }
  const nodefiles::WriteNodeFilesOpts rsyslog_opts{
      .KubeMasterIPs = {task.kube_master_ips().begin(), task.kube_master_ips().end()},
      .TemplatesDir = env.templates_dir,
  };
  if (Error err = nodefiles::WriteRsyslogConfig(log, host, rsyslog_opts); !err.ok()) {
    log.Error("failed to write rsyslog config file", "error", err);
  }
  log.Info("restart rsyslog");
  if (Error err = host::RestartRsyslog(log, host.runner); !err.ok()) {
    log.Error("failed to restart rsyslog service", "error", err);
  }

  if (Error err = nodefiles::CheckTask(task); !err.ok()) {
    return stop("InstallNodeComponentsTask has invalid parameters", err);
  }

  log.Info("configure pre-setup network");
  if (Error err = ConfigureSetupNetwork(log, task.kube_master_ips(0), host, network); !err.ok()) {
    return stop("failed to configure pre-setup network", err);
  }

  log.Info("trying to hold vq-node-adm");
  if (Error err = packages::HoldPackage(log, {env.self_package_name}, host); !err.ok()) {
    return stop("failed to hold " + env.self_package_name, err);
  }

  const NodeSteps steps{
      .packages = {"install node packages", "failed to install node packages"},
      .need_vq_packages = false,
      .before_services = {"drop pre-setup network config",
                          "failed to remove pre-setup network configuration"},
      .run_before_services = [&] { return DeleteSetupNetworkConfiguration(log, host, network); },
      .services = {"start systemd services", "failed to start systemd services"},
  };
  if (std::optional<FailedStep> failed = RunNodeSteps(env, log, task, steps)) {
    return stop(failed->step, failed->cause);
  }

  log.Info(kMsgInstalled);
  if (Error err = host::NotifyCloudInit(log, host, kCloudInitSuccess); !err.ok()) {
    log.Error("failed to notify cloud-init about successful end of packages installation", "error",
              err);
  }
  return BuildResponse<Response>(task.task_id(), kCodeOK, kMsgInstalled);
}

}  // namespace
}  // namespace vq::tasks
