// Printing the daemon's answers: readable lines, or one JSON object (the protobuf
// JSON form with the protocol's field names, every field present).
//
//   PrintTaskResponse(out, resp.task_id(), resp.code(), resp.message(), resp, json);
//   // task_id: inst-1
//   // code: 0
//   // message: Node components have been successfully installed
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "grpc/health/v1/health.pb.h"

namespace vq::ctl {

// The task's `task_id`, `code` and `message` lines, or `response` as JSON with,
// when it failed, the step at which it stopped ("stopped_at").
void PrintTaskResponse(std::ostream& out, const std::string& task_id, std::uint32_t code,
                       const std::string& message, const google::protobuf::Message& response,
                       bool json);

// The status name ("SERVING"), or {"status":"SERVING"}.
void PrintHealth(std::ostream& out, const grpc::health::v1::HealthCheckResponse& response,
                 bool json);

// The one-line JSON form of `message`.
std::string ToJson(const google::protobuf::Message& message);

}  // namespace vq::ctl
