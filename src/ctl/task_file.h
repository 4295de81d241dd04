// Task files: one task message written as JSON or YAML with the protocol's field
// names, read from a file or standard input ("-").
//
//   vqnodeadm::InstallNodeComponentsTask task;
//   if (Error err = ReadTaskFile("install.yaml", task); !err.ok()) {
//     // "task file install.yaml: line 4: kube_master_ips: expected a list"
//   }
//
// Every document is read as YAML, JSON included (JSON is YAML), so that both get
// the same line numbers and checks; a document that starts as JSON and is not has
// its fault named by a JSON parser. The YAML is converted to the protobuf JSON form
// field by field, guided by the message's schema, so that a plain scalar lands as
// the field's type wants it (`kube_version: 1.31` is text, `preemptible: yes` a
// boolean, `nodegroup_type: GPU` or `: 3` an enum). Refused, with the line: an
// unknown field, a key given twice, an enum value that the enum does not have, text
// that is not UTF-8. `root_ca_cert` may be PEM text (starting with "-----BEGIN") as
// well as the base64 that the JSON mapping gives bytes. Errors are one line: a
// control character of the document shows escaped (util/visible_text.h).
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

// Both of the above, and a task without a task_id (or an empty one) refused; the
// error names the file: "task file PATH: ...".
Error ReadTaskFile(const std::string& path, google::protobuf::Message& task);

}  // namespace vq::ctl
