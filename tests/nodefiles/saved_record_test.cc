#include "nodefiles/saved_record.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/state_file.h"
#include "nodefiles/node_record_json.h"
#include "support/fake_host.h"

namespace vq::nodefiles {
namespace {

using vq::testing::FakeHost;

// The record's JSON text; the codec's own tests show that it holds every field.
std::string Json(const WriteNodeFilesOpts& opts) {
  // The ASSERT macros return nothing and so can't be used in a function that returns a string. A
  // failed encoding is therefore recorded with EXPECT, and the caller goes on with an empty text.
  Result<std::string> text = NodeRecordToJson(opts);
  EXPECT_TRUE(text.ok()) << text.error().Message();
  return text.ok() ? *text : std::string();
}

const WriteNodeFilesOpts kInputs{
    .RootCACert = "ca",
    .KubeletBootstrapToken = "abcdef.0123456789abcdef",
    .Region = "RU-CENTRAL-1",
    .NodeUUID = "6f1c9c1e-7d1b-4a55-9f59-0a1c2b3d4e5f",
    .KubeMemReserve = 1863,
};
const SavedNodeRecord kRecord = SavedNodeRecord::Of(kInputs);

TEST(SavedNodeRecord, KeepsTheRecordPrivately) {
  FakeHost host;
  std::filesystem::create_directories(host.Under("/var/lib"));
  Error err = SaveNodeRecord(host.Env(), kRecord);
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(host.ReadFile(kNodeRecordPath), Json(kInputs));
  Result<SavedNodeRecord> got = LoadNodeRecord(host.Env());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(Json(got->Inputs()), Json(kInputs));
  EXPECT_EQ(host.Mode(files::kStateDir), 0700u);
  EXPECT_EQ(host.Mode(kNodeRecordPath), 0600u);

  // A record that someone opened up is private again after the next save.
  ASSERT_EQ(::chmod(host.Under(kNodeRecordPath).c_str(), 0644), 0);
  ASSERT_TRUE(SaveNodeRecord(host.Env(), kRecord).ok());
  EXPECT_EQ(host.Mode(kNodeRecordPath), 0600u);
}

// The record never carries a template directory; the renderer gives its own.
TEST(SavedNodeRecord, TakesTheTemplatesOfWhoeverRendersFromIt) {
  WriteNodeFilesOpts inputs = kInputs;
  inputs.TemplatesDir = "/etc/vq-node-adm/templates";
  const SavedNodeRecord record = SavedNodeRecord::Of(inputs);
  EXPECT_EQ(record.Inputs().TemplatesDir, "");
  EXPECT_EQ(Json(record.Inputs()), Json(kInputs));
  const WriteNodeFilesOpts again = record.WithTemplates("/srv/templates");
  EXPECT_EQ(again.TemplatesDir, "/srv/templates");
  EXPECT_EQ(again.NodeUUID, kInputs.NodeUUID);
}

TEST(SavedNodeRecord, SaveFailsWithoutTheSystemsParentDirectory) {
  FakeHost host;
  Error err = SaveNodeRecord(host.Env(), kRecord);
  EXPECT_EQ(err.Message(), "mkdir /var/lib/vq-node-adm: no such file or directory");
}

TEST(SavedNodeRecord, LoadErrorsNameTheNodesPath) {
  FakeHost host;
  Result<SavedNodeRecord> got = LoadNodeRecord(host.Env());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "open /var/lib/vq-node-adm/node-files.json: no such file or directory");
  EXPECT_TRUE(got.error().Is(errNoNodeRecord));

  host.WriteFile(kNodeRecordPath, "{}");
  got = LoadNodeRecord(host.Env());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "invalid node record /var/lib/vq-node-adm/node-files.json: field RootCACert is "
            "missing");
  EXPECT_FALSE(got.error().Is(errNoNodeRecord));

  // A record that is there but cannot be read is not taken for a missing one.
  std::filesystem::remove(host.Under(kNodeRecordPath));
  std::filesystem::create_directory(host.Under(kNodeRecordPath));
  got = LoadNodeRecord(host.Env());
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(got.error().Is(errNoNodeRecord)) << got.error().Message();
}

}  // namespace
}  // namespace vq::nodefiles
