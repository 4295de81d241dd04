// vq-node-admctl: the operator client of vq-node-adm. Calls the daemon's tasks and
// health check, renders a task's node files offline, compares the node's files with
// their rendering from the saved node record, and prints the node's task history.
//
//   vq-node-admctl [--address HOST:PORT] [--timeout DURATION] [--ca FILE]
//                  [--cert FILE] [--key FILE] [--json] COMMAND ...
#include <CLI/CLI.hpp>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

#include "config/config.h"
#include "ctl/calls.h"
#include "ctl/diff.h"
#include "ctl/exit_status.h"
#include "ctl/history.h"
#include "ctl/options.h"
#include "ctl/preflight.h"
#include "ctl/render.h"
#include "ctl/support_bundle.h"

namespace vq::ctl {
namespace {

int Run(int argc, char** argv) {
  CLI::App app(
      "Operator client of the vq-node-adm daemon: calls its tasks and health check, "
      "renders a task's node files offline, and shows how the node's files drifted from "
      "their saved record.",
      "vq-node-admctl");
  app.require_subcommand(1);
  // Global options are taken after the command name as well.
  app.fallthrough();
  GlobalOptions opts;
  AddGlobalOptions(app, opts);

  CLI::App* health = app.add_subcommand("health", "ask the daemon's health check");
  std::string task_id;
  CLI::App* reboot = app.add_subcommand("reboot", "reboot the node");
  reboot->add_option("--task-id", task_id, "task identifier")->required();

  std::string task_file;
  auto add_task_command = [&](const char* name, const char* help) {
    CLI::App* cmd = app.add_subcommand(name, help);
    cmd->add_option("--task", task_file, "task file, JSON or YAML ('-': standard input)")
        ->required();
    return cmd;
  };
  CLI::App* install = add_task_command("install", "install the node components");
  CLI::App* update_packages = add_task_command("update-packages", "update the node packages");
  CLI::App* update_kubelet_options =
      add_task_command("update-kubelet-options", "update the kubelet options");

  RenderOptions render_opts;
  std::int64_t cpus = 0;
  std::int64_t memory_mib = 0;
  CLI::App* render = add_task_command(
      "render", "render the node files of an install or package-update task into a directory");
  render->add_option("--templates", render_opts.templates_dir, "template tree")
      ->required()
      ->check(CLI::ExistingDirectory);
  render->add_option("--out", render_opts.out_dir, "directory to write the node's files into")
      ->required();
  CLI::Option* cpus_opt =
      render->add_option("--cpus", cpus, "logical CPUs of the node (default: this machine's)")
          ->check(CLI::PositiveNumber);
  CLI::Option* memory_opt =
      render->add_option("--memory-mib", memory_mib, "memory of the node in MiB")
          ->check(CLI::PositiveNumber);
  cpus_opt->needs(memory_opt);
  memory_opt->needs(cpus_opt);
  render->add_option("--node-uuid", render_opts.node_uuid, "node identifier (default: a new one)");

  HistoryOptions history_opts;
  CLI::App* history_cmd = app.add_subcommand(
      "history", "print the tasks that the daemon on this node ran, oldest first (as root)");
  history_cmd->add_option("--last", history_opts.last, "only the newest N tasks")
      ->check(CLI::PositiveNumber);

  DiffOptions diff_opts{.config_file = std::string(config::kDefaultConfigPath)};
  CLI::App* diff_cmd = app.add_subcommand(
      "diff",
      "compare the node files with their rendering from the saved node record and the "
      "configured templates (as root); exit 0: all match, 1: a file differs, 2: no saved "
      "record, 13: failure");
  diff_cmd->add_option("--config", diff_opts.config_file, "the daemon's configuration file")
      ->capture_default_str();
  diff_cmd
      ->add_option("--templates", diff_opts.templates_dir,
                   "template tree (default: the configuration's templates_dir)")
      ->check(CLI::ExistingDirectory);

  SupportBundleOptions bundle_opts{.config_file = std::string(config::kDefaultConfigPath)};
  CLI::App* bundle_cmd = app.add_subcommand(
      "support-bundle",
      "write one tar.gz of this node's logs, unit states, packages, node files' modes and drift, "
      "task history, metrics and configuration for a support team, secrets REDACTED (as root)");
  bundle_cmd->add_option("--out", bundle_opts.out,
                         "the file to write, never replaced (default: "
                         "vq-node-adm-support-HOST-TIME.tar.gz here)");
  bundle_cmd->add_option("--config", bundle_opts.config_file, "the daemon's configuration file")
      ->capture_default_str();
  bundle_cmd->footer(
      "Example:\n  sudo vq-node-admctl support-bundle --out /tmp/node-7.tar.gz\n"
      "  tar -xzf /tmp/node-7.tar.gz -O vq-node-adm-support/manifest.json");
  CLI::App* preflight_cmd = app.add_subcommand(
      "preflight",
      "check this node for a kubelet (swap, cgroups, modules, sysctls, disk, ports, clock, dpkg, "
      "the package manager's route): PASS, WARN or FAIL each; exit 1 when one fails (as root)");
  preflight_cmd->footer("Example:\n  sudo vq-node-admctl preflight --json");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int shown = app.exit(e);
    if (shown == 0) {
      return kExitDone;
    }
    // diff's 2 means that there is no saved record.
    return diff_cmd->parsed() ? kExitFailed : kExitUsage;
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
