// Fuzz target: a task file as vq-node-admctl reads it (JSON or YAML, an install
// task). Input: the file's text. Every text is either a task or one line that says
// what is wrong, never an exception or a crash; an accepted task written back as
// JSON reads again as the same task.
#include <google/protobuf/util/message_differencer.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ctl/print.h"
#include "ctl/task_file.h"
#include "pkg/vqnodeadm/vq_node_adm.pb.h"
#include "util/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vqnodeadm::InstallNodeComponentsTask task;
  const vq::Error err = vq::ctl::ParseTask(text, task);
  if (!err.ok()) {
    const std::string& message = err.Message();
    VQ_CHECK(!message.empty() && message.find('\n') == std::string::npos);
    return 0;
  }
  vqnodeadm::InstallNodeComponentsTask again;
  const vq::Error reread = vq::ctl::ParseTask(vq::ctl::ToJson(task), again);
  VQ_CHECK(reread.ok());
  VQ_CHECK(google::protobuf::util::MessageDifferencer::Equals(task, again));
  return 0;
}
