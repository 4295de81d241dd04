#include "nodefiles/task_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vq::nodefiles {
namespace {

// A change to a valid task and the refusal it must get; an empty `want` means that
// the task still passes.
template <typename Task>
struct Case {
  std::string name;
  std::function<void(Task&)> change;
  std::string want;
};

template <typename Task>
void ExpectCases(const Task& valid, const std::vector<Case<Task>>& cases) {
  ASSERT_TRUE(CheckTask(valid).ok()) << CheckTask(valid).Message();
  for (const Case<Task>& c : cases) {
    Task task = valid;
    c.change(task);
    const Error got = CheckTask(task);
    if (c.want.empty()) {
      EXPECT_TRUE(got.ok()) << c.name << ": " << got.Message();
    } else {
      EXPECT_EQ(got.Message(), c.want) << c.name;
    }
  }
}

template <typename Task>
Task ValidNodeTask() {
  Task task;
  task.set_task_id("install-1");
  task.set_containerd_version("1.7.22-1");
  task.set_haproxy_version("2.8.5-1");
  task.set_kube_version("1.31.2-1.1");
  task.set_root_ca_cert("-----BEGIN CERTIFICATE-----\n");
  task.add_kube_master_ips("10.0.0.1");
  task.add_kube_master_ips("10.0.0.2");
  task.set_kubelet_bootstrap_token("abcdef.0123456789abcdef");
  task.set_region("RU-CENTRAL-1");
  task.set_availability_zone("ru-central-1a");
  task.add_feature_gates("KubeletTracing");
  task.set_nodegroup_type(nodegroups::GPU);
  (*task.mutable_containerd_config()->mutable_mirrors())["docker.io"] =
      "https://mirror.example:5000/v2/docker-hub?ns=docker.io";
  return task;
}

void SetMirror(auto& task, const std::string& registry, const std::string& mirror) {
  auto& mirrors = *task.mutable_containerd_config()->mutable_mirrors();
  mirrors.clear();
  mirrors[registry] = mirror;
}

constexpr const char* kLabel =
    " is not a label value (at most 63 letters, digits, '-', '_' and '.', starting and ending "
    "with a letter or digit)";
constexpr const char* kGate = " is not a feature gate name (a letter, then letters and digits)";
constexpr const char* kMirror =
    " is not an http or https URL without blanks, quotes, backslashes, '&', '+', '<' and '>'";
constexpr const char* kToken =
    "task field kubelet_bootstrap_token holds a character other than letters, digits, '.', '_', "
    "'-' and '~'";

// The rules that the install and the package update share.
template <typename Task>
std::vector<Case<Task>> NodeTaskCases() {
  const std::string ip = "task field kube_master_ips: ";
  const std::string v4 = " is not an IPv4 address in dotted-decimal form";
  return {
      {"unusual values that the node reads as they are",
       [](Task& t) {
         t.clear_containerd_version();
         t.set_kube_version("v1.29");
         t.set_kubelet_bootstrap_token("Bearer-token_with.dots~");
         t.set_region("a");
         t.set_availability_zone(std::string(63, 'z'));
         t.set_task_id(std::string(256, 'i') + "");
         t.set_root_ca_cert(std::string(std::size_t{64} * 1024, 'c'));
         SetMirror(t, "registry.example:5000", "http://10.0.0.5:5000");
       },
       ""},
      {"task_id too long", [](Task& t) { t.set_task_id(std::string(257, 'i')); },
       "task field task_id is 257 bytes long, more than 256"},
      {"task_id with a line break", [](Task& t) { t.set_task_id("a\nb"); },
       "task field task_id holds a control character"},
      {"U+0085 in the token", [](Task& t) { t.set_kubelet_bootstrap_token("a\u0085b"); },
       "task field kubelet_bootstrap_token holds a control character"},
      {"U+2028 in a gate", [](Task& t) { t.add_feature_gates("A\u2028B"); },
       "task field feature_gates holds a control character"},
      {"U+2029 in the zone", [](Task& t) { t.set_availability_zone("z\u2029"); },
       "task field availability_zone holds a control character"},
      {"C1 control in a version", [](Task& t) { t.set_haproxy_version("2.8\u009b"); },
       "task field haproxy_version holds a control character"},
      {"invalid UTF-8", [](Task& t) { t.set_region("r\xff"); },
       "task field region is not valid UTF-8"},
      {"a surrogate's bytes", [](Task& t) { t.set_containerd_version("\xed\xa0\x80"); },
       "task field containerd_version is not valid UTF-8"},
      {"version with a glob", [](Task& t) { t.set_containerd_version("1.7*"); },
       "task field containerd_version: \"1.7*\" is not a package version (letters, digits, '.', "
       "'+', '~', ':' and '-')"},
      {"kube_version that does not parse", [](Task& t) { t.set_kube_version("1.x"); },
       "task field kube_version: \"1.x\" is not a Kubernetes version: minor part is not an "
       "integer number"},
      {"empty kube_version", [](Task& t) { t.clear_kube_version(); },
       "task field kube_version: \"\" is not a Kubernetes version: expected to have major and "
       "minor version parts"},
      {"text field over 4 KiB", [](Task& t) { t.set_haproxy_version(std::string(4097, '1')); },
       "task field haproxy_version is 4097 bytes long, more than 4096"},
      {"CA over 64 KiB",
       [](Task& t) { t.set_root_ca_cert(std::string(std::size_t{64} * 1024 + 1, 'c')); },
       "task field root_ca_cert is 65537 bytes long, more than 65536"},
      {"a later address with a flag",
       [](Task& t) { t.add_kube_master_ips("10.0.0.3 --kubeconfig=/x"); },
       ip + "\"10.0.0.3 --kubeconfig=/x\"" + v4},
      {"a host name", [](Task& t) { t.set_kube_master_ips(0, "master.example"); },
       ip + "\"master.example\"" + v4},
      {"an empty address", [](Task& t) { t.set_kube_master_ips(1, ""); }, ip + "\"\"" + v4},
      {"an IPv6 address", [](Task& t) { t.set_kube_master_ips(1, "fd00::1"); },
       ip + "\"fd00::1\"" + v4},
      {"an address after a NUL byte",
       [](Task& t) { t.set_kube_master_ips(1, std::string("10.0.0.2\0x", 10)); },
       "task field kube_master_ips holds a control character"},
      {"17 addresses",
       [](Task& t) {
         for (int i = 0; i < 15; ++i) {
           t.add_kube_master_ips("10.0.1." + std::to_string(i));
         }
       },
       "task field kube_master_ips has 17 entries, more than 16"},
      {"token that YAML would read as a comment",
       [](Task& t) { t.set_kubelet_bootstrap_token("abc #c"); }, kToken},
      {"token with characters HTML escaping rewrites",
       [](Task& t) { t.set_kubelet_bootstrap_token("a&b+c"); }, kToken},
      {"token of 4 KiB and one byte",
       [](Task& t) { t.set_kubelet_bootstrap_token(std::string(4097, 't')); },
       "task field kubelet_bootstrap_token is 4097 bytes long, more than 4096"},
      {"region with a flag", [](Task& t) { t.set_region("x --kubeconfig=/path"); },
       std::string("task field region: \"x --kubeconfig=/path\"") + kLabel},
      {"region with a systemd specifier", [](Task& t) { t.set_region("%x"); },
       std::string("task field region: \"%x\"") + kLabel},
      {"zone ending in a dash", [](Task& t) { t.set_availability_zone("zone-"); },
       std::string("task field availability_zone: \"zone-\"") + kLabel},
      {"zone of 64 characters", [](Task& t) { t.set_availability_zone(std::string(64, 'z')); },
       "task field availability_zone: \"" + std::string(64, 'z') + "\"" + kLabel},
      {"non-ASCII zone", [](Task& t) { t.set_availability_zone("zöne"); },
       std::string("task field availability_zone: \"zöne\"") + kLabel},
      {"gate with a value", [](Task& t) { t.add_feature_gates("Foo=false"); },
       std::string("task field feature_gates: \"Foo=false\"") + kGate},
      {"gate that adds a command", [](Task& t) { t.add_feature_gates("a ; b"); },
       std::string("task field feature_gates: \"a ; b\"") + kGate},
      {"gate starting with a digit", [](Task& t) { t.add_feature_gates("1Gate"); },
       std::string("task field feature_gates: \"1Gate\"") + kGate},
      {"empty gate", [](Task& t) { t.add_feature_gates(""); },
       std::string("task field feature_gates: \"\"") + kGate},
      {"257 gates",
       [](Task& t) {
         for (int i = 0; i < 256; ++i) {
           t.add_feature_gates("G");
         }
       },
       "task field feature_gates has 257 entries, more than 256"},
      {"node group type out of range",
       [](Task& t) { t.set_nodegroup_type(static_cast<nodegroups::NodegroupType>(99)); },
       "task field nodegroup_type: 99 is not a node group type"},
      {"registry with a path", [](Task& t) { SetMirror(t, "../x", "https://m"); },
       "task field containerd_config.mirrors: invalid registry name \"../x\""},
      {"registry with a quote", [](Task& t) { SetMirror(t, "a\"b", "https://m"); },
       "task field containerd_config.mirrors: invalid registry name \"a\\\"b\""},
      {"empty registry", [](Task& t) { SetMirror(t, "", "https://m"); },
       "task field containerd_config.mirrors: invalid registry name \"\""},
      {"mirror that is no URL", [](Task& t) { SetMirror(t, "docker.io", "mirror.example"); },
       std::string("task field containerd_config.mirrors: the mirror of \"docker.io\"") + kMirror},
      {"mirror of another scheme", [](Task& t) { SetMirror(t, "docker.io", "ftp://m"); },
       std::string("task field containerd_config.mirrors: the mirror of \"docker.io\"") + kMirror},
      {"mirror with a scheme alone", [](Task& t) { SetMirror(t, "docker.io", "https://"); },
       std::string("task field containerd_config.mirrors: the mirror of \"docker.io\"") + kMirror},
      {"mirror that HTML escaping would change",
       [](Task& t) { SetMirror(t, "docker.io", "https://m/?a=1&b=2"); },
       std::string("task field containerd_config.mirrors: the mirror of \"docker.io\"") + kMirror},
      {"mirror that ends its TOML string",
       [](Task& t) { SetMirror(t, "docker.io", "https://m\"]\nx = [\""); },
       "task field containerd_config.mirrors holds a control character"},
      {"mirror with a blank", [](Task& t) { SetMirror(t, "docker.io", "https://m x"); },
       std::string("task field containerd_config.mirrors: the mirror of \"docker.io\"") + kMirror},
      {"the first failing field in message order",
       [](Task& t) {
         t.add_feature_gates("a b");
         t.set_region("b c");
       },
       std::string("task field region: \"b c\"") + kLabel},
  };
}

TEST(CheckTask, InstallTaskRequiredFieldsComeFirstInTheirOrder) {
  using Task = vqnodeadm::InstallNodeComponentsTask;
  struct Required {
    std::string name;
    std::function<void(Task&)> change;
    Error want;
  };
  const std::vector<Required> cases = {
      {"no addresses", [](Task& t) { t.clear_kube_master_ips(); }, errEmptyMastersIPs},
      {"no token", [](Task& t) { t.clear_kubelet_bootstrap_token(); }, errEmptyBootstrapToken},
      {"no CA", [](Task& t) { t.clear_root_ca_cert(); }, errCACertEmpty},
      {"no region", [](Task& t) { t.clear_region(); }, errRegionEmpty},
      {"no zone", [](Task& t) { t.clear_availability_zone(); }, errZoneEmpty},
      {"token before region, before any other rule",
       [](Task& t) {
         t.clear_kubelet_bootstrap_token();
         t.clear_region();
         t.set_task_id("a\nb");
       },
       errEmptyBootstrapToken},
      {"everything empty", [](Task& t) { t.Clear(); }, errEmptyMastersIPs},
  };
  for (const Required& c : cases) {
    Task task = ValidNodeTask<Task>();
    c.change(task);
    const Error got = CheckTask(task);
    EXPECT_TRUE(got.Is(c.want)) << c.name << ": " << got.Message();
  }
  EXPECT_EQ(errEmptyBootstrapToken.Message(), "kubelete bootstap token is empty");
  EXPECT_EQ(errZoneEmpty.Message(), "cluster availaiblity zone is empty");
}

TEST(CheckTask, InstallTask) {
  using Task = vqnodeadm::InstallNodeComponentsTask;
  ExpectCases(ValidNodeTask<Task>(), NodeTaskCases<Task>());
}

TEST(CheckTask, UpdatePackagesTask) {
  using Task = vqnodeadm::UpdatePackagesTask;
  std::vector<Case<Task>> cases = NodeTaskCases<Task>();
  // Without the install's required fields, empty values are the writers' matter.
  cases.push_back({"empty fields",
                   [](Task& t) {
                     t.clear_kube_master_ips();
                     t.clear_kubelet_bootstrap_token();
                     t.clear_region();
                     t.clear_availability_zone();
                     t.clear_root_ca_cert();
                   },
                   ""});
  ExpectCases(ValidNodeTask<Task>(), cases);
}

TEST(CheckTask, UpdateKubeletOptionsTask) {
  using Task = vqnodeadm::UpdateKubeletOptionsTask;
  Task valid;
  valid.set_task_id("k-1");
  valid.set_kube_version("v1.31.4");
  valid.set_region("EU-1");
  valid.set_availability_zone("EU-1B");
  valid.mutable_kubelet_options()->add_feature_gates("KubeletTracing");
  ExpectCases(
      valid,
      std::vector<Case<Task>>{
          {"no gates", [](Task& t) { t.mutable_kubelet_options()->clear_feature_gates(); }, ""},
          {"task_id", [](Task& t) { t.set_task_id(std::string(300, 'k')); },
           "task field task_id is 300 bytes long, more than 256"},
          {"kube_version", [](Task& t) { t.set_kube_version("v1"); },
           "task field kube_version: \"v1\" is not a Kubernetes version: expected to have "
           "major and minor version parts"},
          {"region", [](Task& t) { t.set_region("\x7f"); },
           "task field region holds a control character"},
          {"availability_zone", [](Task& t) { t.set_availability_zone("a b"); },
           std::string("task field availability_zone: \"a b\"") + kLabel},
          {"feature_gates",
           [](Task& t) { t.mutable_kubelet_options()->add_feature_gates("a\u2028b"); },
           "task field feature_gates holds a control character"},
      });
}

TEST(CheckTask, LongValuesAreCutInTheRefusal) {
  vqnodeadm::UpdatePackagesTask task = ValidNodeTask<vqnodeadm::UpdatePackagesTask>();
  task.add_kube_master_ips(std::string(4000, '1'));
  EXPECT_EQ(CheckTask(task).Message(), "task field kube_master_ips: \"" + std::string(512, '1') +
                                           "… (4000 bytes)\"" +
                                           " is not an IPv4 address in dotted-decimal form");
}

TEST(CheckMasterAddresses, AnEmptyListPasses) {
  EXPECT_TRUE(CheckMasterAddresses({}).ok());
  EXPECT_EQ(CheckMasterAddresses({"10.0.0.1", "10.0.0.1;"}).Message(),
            "task field kube_master_ips: \"10.0.0.1;\" is not an IPv4 address in dotted-decimal "
            "form");
}

}  // namespace
}  // namespace vq::nodefiles
