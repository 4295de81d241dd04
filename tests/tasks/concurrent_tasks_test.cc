// Tasks of every kind at once through one task environment, as the server runs
// them: nothing serialises them, so each must keep to its own records and leave
// the shared log, the node files and cloud-init messages whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nodefiles/saved_record.h"
#include "task_fixture.h"
#include "tasks/install_node_components.h"
#include "tasks/reboot_node.h"
#include "tasks/update_kubelet_options.h"
#include "tasks/update_packages.h"

namespace vq::tasks {
namespace {

using ::testing::UnorderedElementsAreArray;

// Holds the first `count` callers until all of them have arrived, so that that
// many tasks are inside their handlers at the same moment. Gives up after a
// while rather than hang a task that never gets that far.
class Gate {
 public:
  explicit Gate(int count) : left_(count) {}

  void Arrive() {
    std::unique_lock lock(mu_);
    if (left_ == 0) {
      return;
    }
    if (--left_ == 0) {
      cv_.notify_all();
      return;
    }
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [this] { return left_ == 0; })) {
      timed_out_ = true;
    }
  }
  bool TimedOut() const {
    std::lock_guard lock(mu_);
    return timed_out_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int left_;
  bool timed_out_ = false;
};

struct Outcome {
  std::string task_id;
  unsigned code = 0;
  std::string message;
};

class ConcurrentTasksTest : public TaskTest {
 protected:
  ConcurrentTasksTest() : cloud_init_(host_.Under(kCloudInitSocket)) {}

  // The fields that the install and the package update share.
  template <typename Task>
  void FillNodeTask(Task& task, const std::string& id) const {
    task.set_task_id(id);
    task.set_containerd_version("1.7.22-1");
    task.set_haproxy_version("2.8.5-1");
    task.set_kube_version("1.31.2-1.1");
    task.set_root_ca_cert(ca_);
    task.add_kube_master_ips("10.0.0.2");
    task.set_kubelet_bootstrap_token("abcdef.0123456789abcdef");
    task.set_region("RU-CENTRAL-1");
    task.set_availability_zone("RU-CENTRAL-1A");
    task.add_feature_gates("GracefulNodeShutdown");
  }

  // Runs task `kind` (0 install, 1 package update, 2 kubelet options, 3 reboot)
  // with the identifier `id`.
  Outcome RunTask(int kind, const std::string& id) {
    auto outcome = [](const auto& resp) {
      return Outcome{resp.task_id(), resp.code(), resp.message()};
    };
    switch (kind) {
      case 0: {
        vqnodeadm::InstallNodeComponentsTask task;
        FillNodeTask(task, id);
        (*task.mutable_containerd_config()->mutable_mirrors())["docker.io"] = "https://m.example";
        return outcome(Call(kInstallNodeComponents, task));
      }
      case 1: {
        vqnodeadm::UpdatePackagesTask task;
        FillNodeTask(task, id);
        return outcome(Call(kUpdatePackages, task));
      }
      case 2: {
        vqnodeadm::UpdateKubeletOptionsTask task;
        task.set_task_id(id);
        task.set_kube_version("v1.31.4");
        task.set_region("RU-CENTRAL-1");
        task.set_availability_zone("RU-CENTRAL-1A");
        task.mutable_kubelet_options()->add_feature_gates("GracefulNodeShutdown");
        return outcome(Call(kUpdateKubeletOptions, task));
      }
      default: {
        vqnodeadm::RebootNodeTask task;
        task.set_task_id(id);
        return outcome(Call(kRebootNode, task));
      }
    }
  }

  SocketListener cloud_init_;
};

TEST_F(ConcurrentTasksTest, TasksOfEveryKindRunAtOnce) {
  constexpr int kKinds = 4;
  constexpr int kTasks = 3 * kKinds;
  // A node installed before: every kubelet options update renders from its record.
  ASSERT_EQ(RunTask(0, "first").code, kCodeOK);
  ASSERT_EQ(cloud_init_.Drain().size(), 1u);
  // Every task runs a host program early on; each task's first one waits for the
  // others' first, so all of them overlap.
  Gate gate(kTasks);
  host_.Runner().Otherwise([&gate](const host::Command&) {
    gate.Arrive();
    return Reply::Ok();
  });

  std::vector<Outcome> outcomes(kTasks);
  std::vector<std::thread> threads;
  threads.reserve(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    threads.emplace_back(
        [this, i, &outcomes] { outcomes[i] = RunTask(i % kKinds, "task-" + std::to_string(i)); });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  ASSERT_FALSE(gate.TimedOut()) << "the tasks did not all run at once";

  const std::map<int, std::string> done_messages = {
      {0, "Node components have been successfully installed"},
      {1, "packages have been successfully updated"},
      {2, "Kubelet options updated successfully"},
      {3, "reboot scheduled in 1 minute"},
  };
  std::vector<std::string> ids = {"first"};
  for (int i = 0; i < kTasks; ++i) {
    ids.push_back("task-" + std::to_string(i));
    EXPECT_EQ(outcomes[i].task_id, ids.back());
    EXPECT_EQ(outcomes[i].code, kCodeOK) << ids.back() << ": " << outcomes[i].message;
    EXPECT_EQ(outcomes[i].message, done_messages.at(i % kKinds)) << ids.back();
  }

  // Each task logged its start once under its own identifier, and every entry of
  // the shared log is a whole JSON line that names one of the tasks.
  std::vector<std::string> started;
  std::set<std::string> seen;
  for (const nlohmann::ordered_json& entry : logs_.Entries()) {
    ASSERT_TRUE(entry.contains("task_id")) << entry.dump();
    const std::string id = entry["task_id"].get<std::string>();
    seen.insert(id);
    if (entry["msg"].get<std::string>().starts_with("got task ")) {
      started.push_back(id);
    }
  }
  EXPECT_THAT(started, UnorderedElementsAreArray(ids));
  EXPECT_EQ(seen, std::set<std::string>(ids.begin(), ids.end()));

  // One status word per install, each on its own connection.
  EXPECT_THAT(cloud_init_.Drain(),
              UnorderedElementsAreArray(std::vector<std::string>(kTasks / kKinds, "SUCCESS")));
  EXPECT_EQ(host_.Runner().Count("shutdown"), static_cast<size_t>(kTasks / kKinds));

  // The node files are whole renderings by one task or another: the node
  // identifier is one of those handed out, the rest is the same for every task.
  const std::regex whole_config(
      "FeatureGates=\\[GracefulNodeShutdown\\]\nEnableFeatureGates=true\n"
      "NodeID=00000000-0000-4000-8000-0000000000[0-9a-f]{2}\nDedicatedNode=false\n"
      "SystemMemReserve=799\nSystemCPUReserve=26\nKubeMemReserve=1863\n"
      "KubeCPUReserve=62\nPreemptible=false\n");
  const std::optional<std::string> config = Read("/etc/kubernetes/kubelet-config.conf");
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(std::regex_match(*config, whole_config)) << *config;
  EXPECT_EQ(Read("/etc/haproxy/haproxy.cfg"), "server 10.0.0.2\n");
  EXPECT_EQ(Read("/etc/kubernetes/pki/ca.crt"), ca_);
  Result<nodefiles::SavedNodeRecord> saved = nodefiles::LoadNodeRecord(host_.Env());
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  EXPECT_EQ(saved->Inputs().KubeletBootstrapToken, "abcdef.0123456789abcdef");

  // No temporary file of a writer is left beside the files.
  for (const char* dir : {"/etc/kubernetes", "/etc/haproxy", "/etc/containerd", "/var/lib"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(host_.Under(dir))) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
}  // namespace vq::tasks
