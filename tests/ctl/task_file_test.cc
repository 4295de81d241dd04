#include "ctl/task_file.h"

#include <gmock/gmock.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "pkg/vqnodeadm/vq_node_adm.pb.h"
#include "support/temp_dir.h"

namespace vq::ctl {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vqnodeadm::InstallNodeComponentsTask;
using vqnodeadm::UpdateKubeletOptionsTask;

// Must stay byte for byte what kYaml and kJson hold, including the final newline, which the YAML
// block style "|" keeps.
constexpr char kPem[] =
    "-----BEGIN CERTIFICATE-----\nMIIBdzCCAR2gAwIBAgIUX\n-----END CERTIFICATE-----\n";

// Every kind of field: text, a version that YAML would read as a number, a list, a
// map, an enum, booleans and bytes.
constexpr char kYaml[] = R"(task_id: inst-1
kube_version: 1.31
containerd_version: "1.7.22-1"
kube_master_ips: [10.0.0.11, 10.0.0.12]
feature_gates:
  - KubeletTracing
nodegroup_type: GPU
install_nvidia_device_plugin: yes
preemptible: false
containerd_config:
  mirrors:
    docker.io: https://mirror.example
root_ca_cert: |
  -----BEGIN CERTIFICATE-----
  MIIBdzCCAR2gAwIBAgIUX
  -----END CERTIFICATE-----
)";

// In a raw string the \n of the certificate stays a backslash and an n, so it is the JSON parser
// that turns it into a newline.
constexpr char kJson[] = R"({"task_id": "inst-1", "kube_version": "1.31",
  "containerd_version": "1.7.22-1", "kube_master_ips": ["10.0.0.11", "10.0.0.12"],
  "feature_gates": ["KubeletTracing"], "nodegroup_type": "GPU",
  "install_nvidia_device_plugin": true, "preemptible": false,
  "containerd_config": {"mirrors": {"docker.io": "https://mirror.example"}},
  "root_ca_cert": "-----BEGIN CERTIFICATE-----\nMIIBdzCCAR2gAwIBAgIUX\n-----END CERTIFICATE-----\n"})";

// Leaves preemptible unset although both texts say false, so the comparison holds only while an
// explicit false and an unset field count as equal.
InstallNodeComponentsTask Expected() {
  InstallNodeComponentsTask task;
  task.set_task_id("inst-1");
  task.set_kube_version("1.31");
  task.set_containerd_version("1.7.22-1");
  task.add_kube_master_ips("10.0.0.11");
  task.add_kube_master_ips("10.0.0.12");
  task.add_feature_gates("KubeletTracing");
  task.set_nodegroup_type(nodegroups::GPU);
  task.set_install_nvidia_device_plugin(true);
  (*task.mutable_containerd_config()->mutable_mirrors())["docker.io"] = "https://mirror.example";
  task.set_root_ca_cert(kPem);
  return task;
}

// Compares field by field and, on a mismatch, prints the differing fields. The string has to be
// attached before Compare runs, because the report is filled in during the comparison.
MATCHER_P(EqualsProto, expected, "") {
  std::string diff;
  google::protobuf::util::MessageDifferencer differ;
  differ.ReportDifferencesToString(&diff);
  if (differ.Compare(expected, arg)) {
    return true;
  }
  *result_listener << diff;
  return false;
}

// JSON's own forms that a YAML reader may stumble on: no blank after the colon,
// tabs between the tokens.
std::string Compact(std::string json, const char* blank) {
  for (std::size_t at = 0; (at = json.find("\": ", at)) != std::string::npos;) {
    json.replace(at, 3, "\":");
  }
  for (std::size_t at = 0; (at = json.find("\n  ", at)) != std::string::npos;) {
    json.replace(at, 3, std::string("\n") + blank);
  }
  return json;
}

TEST(TaskFileTest, JsonAndYamlGiveTheSameTask) {
  for (const std::string& text :
       {std::string(kYaml), std::string(kJson), Compact(kJson, ""), Compact(kJson, "\t")}) {
    InstallNodeComponentsTask task;
    task.set_region("left over from before");
    Error err = ParseTask(text, task);
    ASSERT_TRUE(err.ok()) << err.Message();
    EXPECT_THAT(task, EqualsProto(Expected())) << text;
  }
}

// Read through YAML, JSON's string escapes must mean what they mean in JSON.
TEST(TaskFileTest, JsonEscapesAsJsonReadsThem) {
  const std::pair<const char*, std::string> cases[] = {
      {R"({"task_id": "a\/b"})", "a/b"},
      {R"({"task_id": "\u00e9\u2028"})", "\xc3\xa9\xe2\x80\xa8"},
      {R"({"task_id": "\ud83d\ude00"})", "\xf0\x9f\x98\x80"},
      {R"({"task_id": "q\"b\\s\tt"})", "q\"b\\s\tt"},
      {R"({"task_id": "# not a comment: 'x' - y"})", "# not a comment: 'x' - y"},
  };
  for (const auto& [text, want] : cases) {
    InstallNodeComponentsTask task;
    Error err = ParseTask(text, task);
    ASSERT_TRUE(err.ok()) << text << ": " << err.Message();
    EXPECT_EQ(task.task_id(), want) << text;
  }
}

TEST(TaskFileTest, RootCACertAsPemOrBase64) {
  // Lengths of each remainder by three, so that every padding of the encoding shows.
  for (const std::string& pem :
       {std::string(kPem), std::string(kPem) + "x", std::string(kPem) + "xy"}) {
    // A JSON string may not hold a raw newline, so newlines are escaped; nothing else in these
    // texts needs it.
    std::string escaped;
    for (char c : pem) {
      escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    InstallNodeComponentsTask task;
    Error err = ParseTask(R"({"root_ca_cert": ")" + escaped + R"("})", task);
    ASSERT_TRUE(err.ok()) << err.Message();
    EXPECT_EQ(task.root_ca_cert(), pem);
  }
  // The protobuf JSON mapping's own form of bytes: base64 of "-----BEGIN X".
  InstallNodeComponentsTask task;
  ASSERT_TRUE(ParseTask("root_ca_cert: LS0tLS1CRUdJTiBY\n", task).ok());
  EXPECT_EQ(task.root_ca_cert(), "-----BEGIN X");
}

TEST(TaskFileTest, EnumByNumber) {
  InstallNodeComponentsTask task;
  ASSERT_TRUE(ParseTask("nodegroup_type: 1\n", task).ok());
  // Compares with the number itself, so the test does not depend on which name the value has.
  EXPECT_EQ(task.nodegroup_type(), nodegroups::NodegroupType(1));
}

// Absent kubelet options and empty ones are different tasks: the first is not an
// update at all, the second switches every feature gate off.
TEST(TaskFileTest, KubeletOptionsPresence) {
  struct Case {
    const char* text;
    bool has_options;
  };
  // A YAML key with no value is null and counts as absent, just like a missing key. Empty braces,
  // or a list that is given but empty, make the options present.
  for (const Case& c :
       {Case{"task_id: o\n", false}, Case{"kubelet_options:\n", false},
        Case{"kubelet_options: {}\n", true}, Case{"kubelet_options: {feature_gates: []}\n", true},
        Case{R"({"kubelet_options": {}})", true}}) {
    UpdateKubeletOptionsTask task;
    Error err = ParseTask(c.text, task);
    ASSERT_TRUE(err.ok()) << c.text << ": " << err.Message();
    EXPECT_EQ(task.has_kubelet_options(), c.has_options) << c.text;
  }
}

TEST(TaskFileTest, MalformedInputIsNamedClearly) {
  struct Case {
    const char* text;
    const char* message;
  };
  for (const Case& c : {
           Case{R"({"task_id": "a", "region": "b")", "not valid JSON: "},
           Case{"task_id: a\nkube_master_ips: [10.0.0.1\n", "not valid YAML: line 3"},
           Case{"task_id: a\ntask_idd: b\n", "line 2: unknown field \"task_idd\""},
           Case{"kube_master_ips: 10.0.0.1\n", "line 1: kube_master_ips: expected a list"},
           Case{"region: [a, b]\n", "line 1: region: expected a single value"},
           Case{"preemptible: maybe\n", "preemptible: expected true or false, got \"maybe\""},
           Case{"containerd_config: {mirrors: [a]}\n", "mirrors: expected a mapping"},
           Case{"containerd_config: docker.io\n", "expected a mapping of Containerd fields"},
           Case{"- task_id: a\n", "expected a mapping of InstallNodeComponentsTask fields"},
           Case{"", "empty document"},
           Case{"[1, 2]", "expected a JSON object"},
           Case{R"({"nope": 1})", "nope"},
           Case{"task_id: a\nnodegroup_type: GPUX\n",
                "line 2: nodegroup_type: unknown value \"GPUX\"; the values: STANDARD (0), GPU "
                "(1), SGX (2), DEDICATED (3), DEDICATED_GPU (4)"},
           Case{"nodegroup_type: 99\n", "line 1: nodegroup_type: unknown value \"99\""},
           Case{"{\"task_id\": \"a\",\n \"nodegroup_type\": \"GPUX\"}",
                "line 2: nodegroup_type: unknown value \"GPUX\""},
           // Parsers keep the last of two equal keys.
           Case{"task_id: a\nregion: b\ntask_id: c\n", "line 3: duplicate key \"task_id\""},
           Case{"{\"task_id\": \"a\",\n\n \"task_id\": \"b\"}",
                "line 3: duplicate key \"task_id\""},
           Case{"containerd_config:\n  mirrors:\n    docker.io: a\n    docker.io: b\n",
                "line 4: mirrors: duplicate key \"docker.io\""},
           Case{"task_id: a\xff\n", "line 1: task_id: not valid UTF-8"},
           Case{"task_id: a\nroot_ca_cert: |\n  ----BEGIN X\n",
                "line 2: root_ca_cert: expected PEM text (-----BEGIN ...) or base64"},
           Case{"containerd_config:\n  mirrors:\n    docker.io\xff: a\n",
                "line 3: mirrors: expected a single value of UTF-8 text as key"},
           // The error stays one line, whatever the document holds.
           Case{"task_id: a\n\"bad\\nkey\": 1\n", "line 2: unknown field \"bad\\nkey\""},
       }) {
    InstallNodeComponentsTask task;
    Error err = ParseTask(c.text, task);
    ASSERT_FALSE(err.ok()) << c.text;
    EXPECT_THAT(err.Message(), HasSubstr(c.message)) << c.text;
  }
}

TEST(TaskFileTest, ReadTaskFileNamesTheFile) {
  testing::TempDir dir;
  const std::string path = dir.File("task.yaml");
  std::ofstream(path) << "task_id: from-file\n";
  InstallNodeComponentsTask task;
  ASSERT_TRUE(ReadTaskFile(path, task).ok());
  EXPECT_EQ(task.task_id(), "from-file");

  // Every task needs its identifier: the answer, the log and the history name it.
  for (const char* text : {"region: r\n", "task_id: \"\"\n", R"({"task_id": ""})"}) {
    std::ofstream(path) << text;
    EXPECT_EQ(ReadTaskFile(path, task).Message(),
              "task file " + path + ": task_id is missing or empty")
        << text;
  }

  std::ofstream(path) << "task_id: [\n";
  EXPECT_THAT(ReadTaskFile(path, task).Message(), StartsWith("task file " + path + ": "));
  EXPECT_EQ(ReadTaskFile(dir.File("none.json"), task).Message(),
            "task file " + dir.File("none.json") + ": open " + dir.File("none.json") +
                ": no such file or directory");
}

}  // namespace
}  // namespace vq::ctl
