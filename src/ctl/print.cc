#include "ctl/print.h"

#include <google/protobuf/util/json_util.h>

#include <nlohmann/json.hpp>
#include <string_view>

#include "tasks/stop_steps.h"

namespace vq::ctl {

std::string ToJson(const google::protobuf::Message& message) {
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  // A code of 0 is the answer that matters most; it must not be left out.
  options.always_print_primitive_fields = true;
  std::string text;
  // Printing a well-formed message in memory cannot fail.
  static_cast<void>(google::protobuf::util::MessageToJsonString(message, &text, options));
  return text;
}

void PrintTaskResponse(std::ostream& out, const std::string& task_id, std::uint32_t code,
                       const std::string& message, const google::protobuf::Message& response,
                       bool json) {
  if (json) {
    // The step at which a task stopped, named from its message as the daemon
    // names it in the task history; absent on success.
    const std::string_view step = tasks::StoppedAt(code, message);
    if (step.empty()) {
      out << ToJson(response) << '\n';
      return;
    }
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(ToJson(response));
    j["stopped_at"] = step;
    out << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return;
  }
  out << "task_id: " << task_id << '\n' << "code: " << code << '\n' << "message: " << message;
  // Host programs' texts often end in a newline of their own.
  if (!message.ends_with('\n')) {
    out << '\n';
  }
}

void PrintHealth(std::ostream& out, const grpc::health::v1::HealthCheckResponse& response,
                 bool json) {
  if (json) {
    out << ToJson(response) << '\n';
    return;
  }
  out << grpc::health::v1::HealthCheckResponse::ServingStatus_Name(response.status()) << '\n';
}

}  // namespace vq::ctl
