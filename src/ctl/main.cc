// vq-node-admctl: the operator client of vq-node-adm. Calls the daemon's tasks and
// health check, renders a task's node files offline, compares the node's files with
// their rendering from the saved node record, and prints the node's task history.
//
//   vq-node-admctl [--address ADDRESS] [--timeout DURATION] [--ca FILE]
//                  [--cert FILE] [--key FILE] [--json | -o json] COMMAND ...
#include <CLI/CLI.hpp>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "config/config.h"
#include "ctl/calls.h"
#include "ctl/command_line.h"
#include "ctl/diff.h"
#include "ctl/exit_status.h"
#include "ctl/history.h"
#include "ctl/offline_render.h"
#include "ctl/options.h"
#include "ctl/preflight.h"
#include "ctl/render.h"
#include "ctl/support_bundle.h"
#include "ctl/transport_failure.h"
#include "ctl/version.h"
#include "host/process_runner.h"
#include "host/system_host.h"

extern const char kClientVersion[];

namespace vq::ctl {
namespace {

constexpr const char* kProgram = "vq-node-admctl: ";

int Run(int argc, char** argv) {
  QuietRuntimeLog();
  CLI::App app(
      "Operator client of the vq-node-adm daemon: calls its tasks and health check, "
      "renders a task's node files offline, and shows how the node's files drifted from "
      "their saved record.",
      "vq-node-admctl");
  app.require_subcommand(1);
  // One line, as every other failure of the client.
  app.failure_message([](const CLI::App* /*app*/, const CLI::Error& e) {
    return std::string(kProgram) + e.what() + "\n";
  });
  // Global options are taken after the command name as well.
  app.fallthrough();
  GlobalOptions opts;
  AddGlobalOptions(app, opts);
  host::ProcessRunner runner(host::SteadyClock);
  app.set_version_flag("--version", [&runner] {
    std::string text =
        VersionText(kClientVersion, InstalledVersion(ClientHost(runner, "/", {}), "vq-node-adm"));
    text.pop_back();  // the library ends it
    return text;
  });
  // The commands that read this machine, not the daemon: --address would make
  // their output look like another node's.
  std::vector<CLI::App*> local;

  CLI::App* health = AddCommand(app, "health", "ask the daemon's health check",
                                "vq-node-admctl --address 10.0.0.5:50051 health");
  std::string task_id;
  CLI::App* reboot =
      AddCommand(app, "reboot", "reboot the node", "vq-node-admctl reboot --task-id reboot-1");
  reboot->add_option("--task-id", task_id, "task identifier")->required()->check(NonEmpty());

  std::string task_file;
  auto add_task_command = [&](const char* name, const char* help, const char* example) {
    CLI::App* cmd = AddCommand(app, name, help, example);
    cmd->add_option("--task", task_file, "task file, JSON or YAML ('-': standard input)")
        ->type_name("FILE")
        ->required();
    return cmd;
  };
  CLI::App* install = add_task_command("install", "install the node components",
                                       "vq-node-admctl install --task install-task.yaml");
  CLI::App* update_packages =
      add_task_command("update-packages", "update the node packages",
                       "vq-node-admctl -o json update-packages --task update.json");
  CLI::App* update_kubelet_options =
      add_task_command("update-kubelet-options", "update the kubelet options",
                       "vq-node-admctl update-kubelet-options --task - < gates.yaml");

  RenderOptions render_opts;
  std::int64_t cpus = 0;
  std::int64_t memory_mib = 0;
  CLI::App* render = add_task_command(
      "render", "render the node files of an install or package-update task into a directory",
      "vq-node-admctl render --task install-task.yaml --templates templates --out /tmp/node "
      "--cpus 8 --memory-mib 16000");
  local.push_back(render);
  render->add_option("--templates", render_opts.templates_dir, "template tree")
      ->required()
      ->check(CLI::ExistingDirectory);
  render->add_option("--out", render_opts.out_dir, "directory to write the node's files into")
      ->type_name("DIR")
      ->required();
  CLI::Option* cpus_opt =
      render->add_option("--cpus", cpus, "logical CPUs of the node (default: this machine's)")
          ->check(CountFrom1(kMaxCpus));
  CLI::Option* memory_opt =
      render->add_option("--memory-mib", memory_mib, "memory of the node in MiB")
          ->check(CountFrom1(kMaxMemoryMib));
  cpus_opt->needs(memory_opt);
  memory_opt->needs(cpus_opt);
  render->add_option("--node-uuid", render_opts.node_uuid, "node identifier (default: a new one)");

  HistoryOptions history_opts;
  CLI::App* history_cmd = AddCommand(
      app, "history", "print the tasks that the daemon on this node ran, oldest first (as root)",
      "sudo vq-node-admctl history --last 5");
  local.push_back(history_cmd);
  history_cmd->add_option("--last", history_opts.last, "only the newest N tasks")
      ->check(CountFrom1(kMaxLast));

  DiffOptions diff_opts{.config_file = std::string(config::kDefaultConfigPath)};
  CLI::App* diff_cmd = AddCommand(
      app, "diff",
      "compare the node files with their rendering from the saved node record and the "
      "configured templates (as root); exit 0: all match, 1: a file differs, 2: no saved "
      "record, 13: failure",
      "sudo vq-node-admctl diff");
  local.push_back(diff_cmd);
  diff_cmd->add_option("--config", diff_opts.config_file, "the daemon's configuration file")
      ->type_name("FILE")
      ->capture_default_str();
  diff_cmd
      ->add_option("--templates", diff_opts.templates_dir,
                   "template tree (default: the configuration's templates_dir)")
      ->check(CLI::ExistingDirectory);

  SupportBundleOptions bundle_opts{.config_file = std::string(config::kDefaultConfigPath)};
  CLI::App* bundle_cmd = AddCommand(
      app, "support-bundle",
      "write one tar.gz of this node's logs, unit states, packages, node files' modes and drift, "
      "task history, metrics and configuration for a support team, secrets REDACTED (as root)",
      "sudo vq-node-admctl support-bundle --out /tmp/node-7.tar.gz\n"
      "  tar -xzf /tmp/node-7.tar.gz -O vq-node-adm-support/manifest.json");
  local.push_back(bundle_cmd);
  bundle_cmd
      ->add_option("--out", bundle_opts.out,
                   "the file to write, never replaced (default: "
                   "vq-node-adm-support-HOST-TIME.tar.gz here)")
      ->type_name("FILE");
  bundle_cmd->add_option("--config", bundle_opts.config_file, "the daemon's configuration file")
      ->type_name("FILE")
      ->capture_default_str();
  CLI::App* preflight_cmd = AddCommand(
      app, "preflight",
      "check this node for a kubelet (swap, cgroups, modules, sysctls, disk, ports, clock, dpkg, "
      "the package manager's route): PASS, WARN or FAIL each; exit 1 when one fails (as root)",
      "sudo vq-node-admctl preflight --json");
  local.push_back(preflight_cmd);

  // diff's 2 means that there is no saved record.
  const auto usage_status = [&] { return diff_cmd->parsed() ? kExitFailed : kExitUsage; };
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() != 0) {
      if (const std::string unknown = UnknownCommandLine(app, argc, argv); !unknown.empty()) {
        std::cerr << kProgram << unknown << '\n';
        return kExitUsage;
      }
    }
    const int shown = app.exit(e);
    return shown == 0 ? kExitDone : usage_status();
  }
  if (Error bad = FinishGlobalOptions(opts); !bad.ok()) {
    std::cerr << kProgram << bad.Message() << '\n';
    return usage_status();
  }
  for (const CLI::App* cmd : local) {
    if (cmd->parsed() && AddressGiven(app)) {
      std::cerr << kProgram << cmd->get_name()
                << " reads this machine and calls no daemon, so it takes no --address; run it "
                   "on the node itself\n";
      return usage_status();
    }
  }

  if (health->parsed()) {
    return CallHealth(opts, std::cout, std::cerr);
  }
  if (reboot->parsed()) {
    return CallReboot(opts, task_id, std::cout, std::cerr);
  }
  if (install->parsed()) {
    return CallInstall(opts, task_file, std::cout, std::cerr);
  }
  if (update_packages->parsed()) {
    return CallUpdatePackages(opts, task_file, std::cout, std::cerr);
  }
  if (update_kubelet_options->parsed()) {
    return CallUpdateKubeletOptions(opts, task_file, std::cout, std::cerr);
  }
  if (diff_cmd->parsed()) {
    return DiffOnNode(diff_opts, std::cout, std::cerr);
  }
  if (bundle_cmd->parsed()) {
    return SupportBundleOnNode(bundle_opts, std::cout, std::cerr);
  }
  if (preflight_cmd->parsed()) {
    return PreflightOnNode({.json = opts.json}, std::cout);
  }
  if (history_cmd->parsed()) {
    history_opts.json = opts.json;
    return PrintHistory(std::string(history::kHistoryPath), history_opts, std::cout, std::cerr);
  }
  render_opts.task_file = task_file;
  if (cpus_opt->count() > 0) {
    render_opts.cpus = cpus;
    render_opts.memory_mib = memory_mib;
  }
  return Render(render_opts, std::cerr);
}

}  // namespace
}  // namespace vq::ctl

int main(int argc, char** argv) {
  // The command-line library reports some failures by throwing.
  try {
    return vq::ctl::Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "vq-node-admctl: " << e.what() << '\n';
    return vq::ctl::kExitUsage;
  }
}
