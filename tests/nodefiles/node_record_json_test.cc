#include "nodefiles/node_record_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

namespace vq::nodefiles {
namespace {

using ::testing::StartsWith;

auto AllFields(const WriteNodeFilesOpts& o) {
  return std::tie(o.RootCACert, o.KubeMasterIPs, o.KubeVersion, o.KubeletBootstrapToken, o.Region,
                  o.AvailabilityZone, o.FeatureGates, o.NodegroupType, o.NodeUUID,
                  o.InstallNvidiaDevicePlugin, o.ContainerdMirrors, o.SystemMemReserve,
                  o.SystemCPUReserve, o.KubeMemReserve, o.KubeCPUReserve, o.Preemptible);
}

// Every field that the record keeps set away from its zero value.
WriteNodeFilesOpts FullRecord() {
  return WriteNodeFilesOpts{
      // Bytes that are not UTF-8, and lengths of every base64 padding.
      .RootCACert = std::string("-----BEGIN\xff\x00\x80", 13),
      .KubeMasterIPs = {"10.0.0.2", "10.0.0.1"},
      .KubeVersion = "v1.31.2",
      .KubeletBootstrapToken = "abcdef.0123456789abcdef",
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

TEST(NodeRecordJson, KeepsEveryField) {
  // Lengths of 1, 2 and 3 bytes take two, one and no base64 padding characters; the empty text and
  // the 13 raw bytes (4 x 3 + 1, so two again) complete the set.
  for (const std::string& ca : {std::string("x"), std::string("xy"), std::string("xyz"),
                                std::string(), FullRecord().RootCACert}) {
    WriteNodeFilesOpts want = FullRecord();
    want.RootCACert = ca;
    Result<std::string> text = NodeRecordToJson(want);
    ASSERT_TRUE(text.ok()) << text.error().Message();
    Result<WriteNodeFilesOpts> got = NodeRecordFromJson(*text);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_TRUE(AllFields(*got) == AllFields(want)) << "CA of " << ca.size() << " bytes";
  }
}

// The template directory is the renderer's own: not written, and ignored in
// records of earlier versions that hold it.
TEST(NodeRecordJson, LeavesTheTemplateDirectoryOut) {
  WriteNodeFilesOpts opts = FullRecord();
  opts.TemplatesDir = "/etc/vq-node-adm/templates";
  Result<std::string> text = NodeRecordToJson(opts);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  nlohmann::json record = nlohmann::json::parse(*text);
  EXPECT_FALSE(record.contains("TemplatesDir"));

  record["TemplatesDir"] = "/etc/vq-node-adm/templates";
  Result<WriteNodeFilesOpts> got = NodeRecordFromJson(record.dump());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->TemplatesDir, "");
  EXPECT_TRUE(AllFields(*got) == AllFields(FullRecord()));
}

TEST(NodeRecordJson, TextThatIsNotUtf8CannotBeEncoded) {
  WriteNodeFilesOpts opts = FullRecord();
  // The byte FF occurs nowhere in valid UTF-8. The record's CA holds such bytes too and still
  // encodes in the test above, so the error here comes from the region.
  opts.Region = "RU\xff";
  Result<std::string> text = NodeRecordToJson(opts);
  ASSERT_FALSE(text.ok());
  EXPECT_THAT(text.error().Message(), StartsWith("cannot encode node record: "));
}

// A record spoilt in one place: the field's name and text, and the error's start.
struct CorruptCase {
  std::string key;
  std::string value;  // JSON text; empty: the key is removed
  std::string error;
};

TEST(NodeRecordJson, ARecordThatCannotBeReadIsAnErrorNeverACrash) {
  Result<std::string> text = NodeRecordToJson(FullRecord());
  ASSERT_TRUE(text.ok()) << text.error().Message();
  const nlohmann::json good = nlohmann::json::parse(*text);
  // The large numbers sit just past a limit: 18446744073709551615 is 2^64 - 1, too big for a
  // signed 64-bit field, and 4294967296 is 2^32, too big for 32 bits. The base64 texts fail in
  // three ways: a length that is no multiple of four, padding in the middle, and three padding
  // characters, which leave too few bits for one byte.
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
    // A fresh copy for each case keeps the damage from adding up, so the error can only be about
    // this case's field.
    nlohmann::json record = good;
    if (c.value.empty()) {
      record.erase(c.key);
    } else {
      // Parsing gives the value its JSON type: the text 1 becomes a number, where assigning the
      // string itself would store "1".
      record[c.key] = nlohmann::json::parse(c.value);
    }
    Result<WriteNodeFilesOpts> got = NodeRecordFromJson(record.dump());
    ASSERT_FALSE(got.ok()) << c.key << " = " << c.value;
    EXPECT_THAT(got.error().Message(), StartsWith(c.error)) << c.key << " = " << c.value;
  }
  // Broken JSON, sound JSON of another kind, and an object with text after it must all end in the
  // same message, hence the exact match below.
  for (const char* bad : {"", "{", "[]", "null", "{\"Region\": \"x\"}garbage"}) {
    Result<WriteNodeFilesOpts> got = NodeRecordFromJson(bad);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error().Message(), "not a JSON object") << bad;
  }
}

}  // namespace
}  // namespace vq::nodefiles
