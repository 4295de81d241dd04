// The steps that an install and a package update share, in this order: the node
// packages, the reservations, every node file with the saved record, and the node
// services. What differs between the two the caller says: the texts of the package
// and service steps, whether the daemon's own packages come along, and a step of
// its own before the services (the install removes its temporary route there).
//
//   if (std::optional<FailedStep> failed = RunNodeSteps(env, log, task, steps)) {
//     return stop(failed->step, failed->cause);
//   }
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "log/logger.h"
#include "tasks/task_env.h"
#include "util/error.h"

namespace vq::tasks {

// A step's line logged as it starts, and the text of its failure.
struct StepTexts {
  const char* start;
  const char* failed;
};

// The step that stopped the sequence: its failure text and the cause. Nothing is
// logged for it yet: the caller logs it and answers with "<step>: <cause>".
struct FailedStep {
  std::string step;
  Error cause;
};

struct NodeSteps {
  StepTexts packages;
  // The daemon's own two packages are updated with the node's.
  bool need_vq_packages = false;
  // Between the node files and the services, when `run` is set.
  StepTexts before_services{};
  std::function<Error()> run_before_services{};
  StepTexts services;
};

// The first failing step, or nothing when every step went through. Instantiated
// for vqnodeadm::InstallNodeComponentsTask and vqnodeadm::UpdatePackagesTask.
template <class Task>
std::optional<FailedStep> RunNodeSteps(const TaskEnv& env, const log::Logger& log, const Task& task,
                                       const NodeSteps& steps);

}  // namespace vq::tasks
