// Task files: one task message written as JSON or YAML with the protocol's field
// names, read from a file or standard input ("-").
//
//   vqnodeadm::InstallNodeComponentsTask task;
//   if (Error err = ReadTaskFile("install.yaml", task); !err.ok()) {
//     // "task file install.yaml: line 4: kube_master_ips: expected a list"
//   }
//
// A document that parses as JSON is JSON, anything else is read as YAML. YAML is
// converted to the protobuf JSON form field by field, guided by the message's
// schema, so that a plain scalar lands as the field's type wants it (`kube_version:
// 1.31` is text, `preemptible: yes` a boolean, `nodegroup_type: GPU` or `: 3` an
// enum). `root_ca_cert` may be PEM text (starting with "-----BEGIN") as well as the
// base64 that the JSON mapping gives bytes.
#pragma once

#include <google/protobuf/message.h>

#include <string>
#include <string_view>

#include "util/error.h"
#include "util/result.h"

namespace vq::ctl {

// The whole text of `path`, or of standard input for "-".
Result<std::string> ReadTaskText(const std::string& path);

// Fills `task` (cleared first) from a JSON or YAML document.
Error ParseTask(std::string_view text, google::protobuf::Message& task);

// Both of the above; the error names the file: "task file PATH: ...".
Error ReadTaskFile(const std::string& path, google::protobuf::Message& task);

}  // namespace vq::ctl
