// A fake node on which an install wrote the node files (the rsyslog forwarding
// file included) and saved their record, for the client's commands that read a
// node: diff and support-bundle.
#pragma once

#include <filesystem>

#include "nodefiles/node_files.h"
#include "nodefiles/node_files_fixture.h"
#include "nodefiles/saved_record.h"

namespace vq::ctl {

class InstalledNodeTest : public nodefiles::NodeFilesTest {
 protected:
  InstalledNodeTest() {
    Error written = nodefiles::WriteRsyslogConfig(logs_.Log(), host_.Env(), ValidOpts());
    if (written.ok()) {
      written = nodefiles::WriteNodeFiles(logs_.Log(), host_.Env(), ValidOpts());
    }
    EXPECT_TRUE(written.ok()) << written.Message();
    std::filesystem::create_directories(host_.Under("/var/lib"));
    Error saved =
        nodefiles::SaveNodeRecord(host_.Env(), nodefiles::SavedNodeRecord::Of(ValidOpts()));
    EXPECT_TRUE(saved.ok()) << saved.Message();
  }
};

}  // namespace vq::ctl
