/*
 * Saves node records under a fake host's root, loads them back and compares the two, then spoils
 * the stored JSON to see how loading fails. FullRecord supplies the values, AllFields makes two
 * records comparable, and ReadText and Mode look at the file directly. Tests that save must first
 * create /var/lib, because saving makes only its own directory below it.
 */
#include "tasks/saved_node_record.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

#include "support/fake_host.h"
#include "util/read_file.h"

namespace vq::tasks {
namespace {

using nodefiles::WriteNodeFilesOpts;
using ::testing::HasSubstr;
using vq::testing::FakeHost;

// Returns references, so the record must outlive the tuple. A field left out of this list is not
// compared, and its loss in a round trip would go unseen.
auto AllFields(const WriteNodeFilesOpts& o) {
  return std::tie(o.RootCACert, o.KubeMasterIPs, o.KubeVersion, o.KubeletBootstrapToken,
                  o.TemplatesDir, o.Region, o.AvailabilityZone, o.FeatureGates, o.NodegroupType,
                  o.NodeUUID, o.InstallNvidiaDevicePlugin, o.ContainerdMirrors, o.SystemMemReserve,
                  o.SystemCPUReserve, o.KubeMemReserve, o.KubeCPUReserve, o.Preemptible);
}

// Every field set away from its zero value.
WriteNodeFilesOpts FullRecord() {
  // The length 13 is ten characters of text plus three raw bytes; without it the string would end
  // at the zero byte. The negative KubeCPUReserve checks that the sign survives.
  return WriteNodeFilesOpts{
      // Bytes that are not UTF-8, and lengths of every base64 padding.
      .RootCACert = std::string("-----BEGIN\xff\x00\x80", 13),
      .KubeMasterIPs = {"10.0.0.2", "10.0.0.1"},
      .KubeVersion = "v1.31.2",
      .KubeletBootstrapToken = "abcdef.0123456789abcdef",
      .TemplatesDir = "/etc/vq-node-adm/templates",
      .Region = "RU-CENTRAL-1",
      .AvailabilityZone = "RU-CENTRAL-1A",
      .FeatureGates = {"A", "B"},
      .NodegroupType = static_cast<nodegroups::NodegroupType>(7),
      .NodeUUID = "6f1c9c1e-7d1b-4a55-9f59-0a1c2b3d4e5f",
      .InstallNvidiaDevicePlugin = true,
      .ContainerdMirrors = {{"docker.io", "https://m.example"}, {"quay.io", "https://q"}},
      .SystemMemReserve = 799,
      .SystemCPUReserve = 26,
      .KubeMemReserve = 1863,
      .KubeCPUReserve = -1,
      .Preemptible = true,
  };
}

std::string ReadText(const FakeHost& host) {
  // EXPECT is used because ASSERT cannot return from a function with a result; on failure the
  // caller gets an empty string.
  Result<std::string> text = ReadFile(host.Under(kNodeRecordPath));
  EXPECT_TRUE(text.ok()) << text.error().Message();
  return text.ok() ? *text : std::string();
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
  return st.st_mode & 07777;
}

TEST(SavedNodeRecord, KeepsEveryFieldPrivately) {
  FakeHost host;
  std::filesystem::create_directories(host.Under("/var/lib"));
  // Lengths of 1, 2 and 3 bytes need two, one and no base64 padding characters. The empty string
  // must come back empty, and each save replaces the record before it.
  for (const std::string& ca : {std::string("x"), std::string("xy"), std::string("xyz"),
                                std::string(), FullRecord().RootCACert}) {
    WriteNodeFilesOpts want = FullRecord();
    want.RootCACert = ca;
    Error err = SaveNodeRecord(host.Env(), want);
    ASSERT_TRUE(err.ok()) << err.Message();
    Result<WriteNodeFilesOpts> got = LoadNodeRecord(host.Env());
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_TRUE(AllFields(*got) == AllFields(want)) << "CA of " << ca.size() << " bytes";
  }
  EXPECT_EQ(Mode(host.Under(kNodeRecordDir)), 0700u);
  EXPECT_EQ(Mode(host.Under(kNodeRecordPath)), 0600u);

  // A record that someone opened up is private again after the next save.
  ASSERT_EQ(::chmod(host.Under(kNodeRecordPath).c_str(), 0644), 0);
  ASSERT_TRUE(SaveNodeRecord(host.Env(), FullRecord()).ok());
  EXPECT_EQ(Mode(host.Under(kNodeRecordPath)), 0600u);
}

TEST(SavedNodeRecord, SaveFailsWithoutTheSystemsParentDirectory) {
  FakeHost host;
  Error err = SaveNodeRecord(host.Env(), FullRecord());
  // Only the last directory is created, so a missing /var/lib is an error. The message names the
  // node's path without the fake root.
  EXPECT_EQ(err.Message(), "mkdir /var/lib/vq-node-adm: no such file or directory");
}

TEST(SavedNodeRecord, NoRecordNamesTheNodesPath) {
  FakeHost host;
  Result<WriteNodeFilesOpts> got = LoadNodeRecord(host.Env());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "open /var/lib/vq-node-adm/node-files.json: no such file or directory");
}

// A record spoilt in one place: the field's name and text, and the error's end.
struct CorruptCase {
  std::string key;
  std::string value;  // JSON text; empty: the key is removed
  std::string error;
};

TEST(SavedNodeRecord, ARecordThatCannotBeReadIsAnErrorNeverACrash) {
  FakeHost host;
  std::filesystem::create_directories(host.Under("/var/lib"));
  ASSERT_TRUE(SaveNodeRecord(host.Env(), FullRecord()).ok());
  // Starting from a record that was really saved means that the one changed field alone causes the
  // error.
  const nlohmann::json good = nlohmann::json::parse(ReadText(host));
  // The numbers test the limits: 18446744073709551615 is 2^64-1, too large for a signed 64-bit
  // value, and 4294967296 is 2^32, one more than 32 bits can hold. The base64 texts have a length
  // that is not a multiple of four, padding before a letter, and three padding characters.
  const std::vector<CorruptCase> cases = {
      {"Region", "", "field Region is missing"},
      {"Region", "1", "field Region is not a string"},
      {"KubeMasterIPs", R"("10.0.0.1")", "field KubeMasterIPs is not a list of strings"},
      {"FeatureGates", R"(["A", 1])", "field FeatureGates is not a list of strings"},
      {"ContainerdMirrors", R"({"a": 1})", "field ContainerdMirrors is not an object of strings"},
      {"Preemptible", "1", "field Preemptible is not a boolean"},
      {"SystemMemReserve", "1.5", "field SystemMemReserve is not a whole number"},
      {"SystemMemReserve", "18446744073709551615", "field SystemMemReserve is not a whole number"},
      {"NodegroupType", "4294967296", "field NodegroupType is not a whole number"},
      {"RootCACert", R"("abc")", "field RootCACert: invalid base64 text"},
      {"RootCACert", R"("ab=c")", "field RootCACert: invalid base64 text"},
      {"RootCACert", R"("a===")", "field RootCACert: invalid base64 text"},
  };
  for (const CorruptCase& c : cases) {
    // Copies the good record so that the damage from one case does not carry over.
    nlohmann::json record = good;
    if (c.value.empty()) {
      record.erase(c.key);
    } else {
      record[c.key] = nlohmann::json::parse(c.value);
    }
    host.WriteFile(kNodeRecordPath, record.dump());
    Result<WriteNodeFilesOpts> got = LoadNodeRecord(host.Env());
    ASSERT_FALSE(got.ok()) << c.key << " = " << c.value;
    EXPECT_THAT(got.error().Message(),
                ::testing::StartsWith("invalid node record /var/lib/vq-node-adm/node-files.json: " +
                                      c.error))
        << c.key << " = " << c.value;
  }
  // "[]" and "null" are valid JSON but not objects. The last text starts with a complete object,
  // so it shows that trailing characters are refused as well.
  for (const char* text : {"", "{", "[]", "null", "{\"Region\": \"x\"}garbage"}) {
    host.WriteFile(kNodeRecordPath, text);
    Result<WriteNodeFilesOpts> got = LoadNodeRecord(host.Env());
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_THAT(got.error().Message(), HasSubstr("not a JSON object")) << text;
  }
}

}  // namespace
}  // namespace vq::tasks
