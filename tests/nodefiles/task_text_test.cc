/*
 * Applies one change at a time to a valid task and checks whether the control character check
 * passes it or names the offending field. The install and package update tasks are different
 * message types with the same setters, so their cases are templates run once for each type. The
 * kubelet options task keeps its feature gates in a nested message and has a list of its own.
 */
#include "nodefiles/task_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vq::nodefiles {
namespace {

template <typename Task>
struct TextCase {
  std::string name;
  // Gets a copy of the valid task, so it may change it freely without touching later cases.
  std::function<void(Task&)> change;
  std::string field;  // empty: the task passes
};

// The install and the package update carry the same node fields; every case
// changes a valid task.
template <typename Task>
std::vector<TextCase<Task>> NodeTaskCases() {
  // The bad characters include both ends of the control range: the zero byte, which needs the
  // explicit length 2 to stay in the region, and 1F, as well as 7F, which lies apart from them.
  return {
      {"valid", [](Task&) {}, ""},
      {"empty fields and unusual text pass",
       [](Task& t) {
         // Empty text holds no control character and passes. The check mark is E2 9C 93 in UTF-8;
         // taken as single Latin-1 characters, 9C and 93 would be control codes, so bytes above 7F
         // must not be refused on their own.
         t.clear_region();
         t.add_feature_gates("");
         t.add_feature_gates("Foo=false");
         t.set_availability_zone("zone é ✓ with spaces");
       },
       ""},
      {"fields that reach no node file are not checked",
       [](Task& t) {
         // Line breaks are normal in a PEM certificate, so checking this field like the others
         // would refuse valid tasks.
         t.set_task_id("a\nb");
         t.set_root_ca_cert("-----BEGIN CERTIFICATE-----\r\n");
       },
       ""},
      {"containerd_version", [](Task& t) { t.set_containerd_version("1.7\n"); },
       "containerd_version"},
      {"haproxy_version", [](Task& t) { t.set_haproxy_version("2.8\r"); }, "haproxy_version"},
      {"kube_version", [](Task& t) { t.set_kube_version("1.31\t"); }, "kube_version"},
      {"a later master address", [](Task& t) { t.add_kube_master_ips("10.0.0.2\n"); },
       "kube_master_ips"},
      {"kubelet_bootstrap_token", [](Task& t) { t.set_kubelet_bootstrap_token("a.b\x7f"); },
       "kubelet_bootstrap_token"},
      {"region", [](Task& t) { t.set_region(std::string("r\0", 2)); }, "region"},
      {"availability_zone", [](Task& t) { t.set_availability_zone("z\x1f"); }, "availability_zone"},
      {"feature_gates",
       [](Task& t) {
         // The first gate is sound and the second is not, so the check has to look at each item.
         // Written into a YAML file as it stands, the text after the line break would read as
         // settings of its own.
         t.add_feature_gates("KubeletTracing");
         t.add_feature_gates("KubeletTracing\nauthentication:\n  anonymous:\n    enabled: true");
       },
       "feature_gates"},
      {"a mirror's registry",
       [](Task& t) { (*t.mutable_containerd_config()->mutable_mirrors())["docker\n.io"] = "m"; },
       "containerd_config.mirrors"},
      {"a mirror's address",
       [](Task& t) {
         (*t.mutable_containerd_config()->mutable_mirrors())["docker.io"] = "https://m\n";
       },
       "containerd_config.mirrors"},
      {"the first field in message order",
       [](Task& t) {
         // Both fields are bad, and the gate is set first; the region is still the one reported,
         // so the order of setting has no influence.
         t.add_feature_gates("a\n");
         t.set_region("b\n");
       },
       "region"},
  };
}

template <typename Task>
void ExpectCases(const Task& valid, const std::vector<TextCase<Task>>& cases) {
  for (const TextCase<Task>& c : cases) {
    Task task = valid;
    c.change(task);
    const Error got = CheckTaskText(task);
    if (c.field.empty()) {
      EXPECT_TRUE(got.ok()) << c.name << ": " << got.Message();
    } else {
      // The match is exact, so the message can name the field but not repeat its value.
      EXPECT_EQ(got.Message(), "task field " + c.field + " holds a control character") << c.name;
    }
  }
}

// Holds one master address, so the case that adds another puts the bad text in second place. Gates
// and mirrors are left empty for the cases to fill.
template <typename Task>
Task ValidNodeTask() {
  Task task;
  task.set_containerd_version("1.7.22-1");
  task.set_haproxy_version("2.8.5-1");
  task.set_kube_version("1.31.2-1.1");
  task.add_kube_master_ips("10.0.0.1");
  task.set_kubelet_bootstrap_token("abcdef.0123456789abcdef");
  task.set_region("RU-CENTRAL-1");
  task.set_availability_zone("RU-CENTRAL-1A");
  return task;
}

TEST(CheckTaskText, InstallTask) {
  using Task = vqnodeadm::InstallNodeComponentsTask;
  ExpectCases(ValidNodeTask<Task>(), NodeTaskCases<Task>());
}

TEST(CheckTaskText, UpdatePackagesTask) {
  using Task = vqnodeadm::UpdatePackagesTask;
  ExpectCases(ValidNodeTask<Task>(), NodeTaskCases<Task>());
}

TEST(CheckTaskText, UpdateKubeletOptionsTask) {
  using Task = vqnodeadm::UpdateKubeletOptionsTask;
  Task valid;
  valid.set_kube_version("v1.31.4");
  valid.set_region("EU-1");
  valid.set_availability_zone("EU-1B");
  // The gates lie inside kubelet_options here, yet the error names them plainly as feature_gates,
  // without the outer name.
  valid.mutable_kubelet_options()->add_feature_gates("Foo=false");
  ExpectCases(
      valid,
      std::vector<TextCase<Task>>{
          {"valid", [](Task&) {}, ""},
          {"task id is not checked", [](Task& t) { t.set_task_id("k\n"); }, ""},
          {"kube_version", [](Task& t) { t.set_kube_version("v1\n"); }, "kube_version"},
          {"region", [](Task& t) { t.set_region("\x7f"); }, "region"},
          {"availability_zone", [](Task& t) { t.set_availability_zone("\n"); },
           "availability_zone"},
          {"feature_gates", [](Task& t) { t.mutable_kubelet_options()->add_feature_gates("a\nb"); },
           "feature_gates"},
      });
}

}  // namespace
}  // namespace vq::nodefiles
