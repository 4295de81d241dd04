#include "history/history_file.h"

#include <ctime>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "log/time_text.h"
#include "util/error.h"

namespace vq::history {
namespace {

using nlohmann::ordered_json;

ordered_json ToJson(const TaskRecord& r) {
  ordered_json j = {{"seq", r.seq},    {"task_id", r.task_id}, {"kind", r.kind},
                    {"peer", r.peer},  {"client", r.client},   {"started", r.started},
                    {"state", r.state}};
  if (r.state == kStateEnded) {
    j["ended"] = r.ended;
    j["code"] = r.code;
    j["message"] = r.message;
    if (!r.stopped_at.empty()) {
      j["stopped_at"] = r.stopped_at;
    }
  }
  return j;
}

// Throws the decoder's exceptions; the caller turns them into an error.
TaskRecord FromJson(const ordered_json& j) {
  TaskRecord r{.seq = j.at("seq").get<std::uint64_t>(),
               .task_id = j.at("task_id").get<std::string>(),
               .kind = j.at("kind").get<std::string>(),
               .peer = j.at("peer").get<std::string>(),
               .client = j.at("client").get<std::string>(),
               .started = j.at("started").get<std::string>(),
               .state = j.at("state").get<std::string>()};
  if (r.state == kStateEnded) {
    r.ended = j.at("ended").get<std::string>();
    r.code = j.at("code").get<std::uint32_t>();
    r.message = j.at("message").get<std::string>();
    r.stopped_at = j.value("stopped_at", std::string());
  } else if (r.state != kStateWaiting && r.state != kStateRunning && r.state != kStateInterrupted) {
    throw std::invalid_argument("unknown state \"" + r.state + "\"");
  }
  return r;
}

}  // namespace

std::string EncodeRecord(const TaskRecord& record) {
  // Invalid UTF-8 from a caller's task identifier is replaced, not refused.
  return ToJson(record).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void KeepRecent(std::vector<TaskRecord>& records) {
  if (records.size() <= kHistoryLimit) {
    return;
  }
  // Newest first: a record is kept while it is within the overall limit or its
  // kind has not yet had its share.
  std::map<std::string, std::size_t, std::less<>> of_kind;
  std::vector<bool> keep(records.size());
  std::size_t newer = 0;
  for (std::size_t i = records.size(); i-- > 0; ++newer) {
    std::size_t& seen = of_kind[records[i].kind];
    keep[i] = newer < kHistoryLimit || seen < kHistoryKindLimit;
    ++seen;
  }
  std::size_t at = 0;
  std::erase_if(records, [&](const TaskRecord&) { return !keep[at++]; });
}

std::string EncodeHistory(const std::vector<TaskRecord>& records) {
  std::string text;
  // JSON escapes a line break inside a string, so a multi-line message still takes one line and
  // '\n' can separate the records.
  for (const TaskRecord& r : records) {
    text += EncodeRecord(r);
    text += '\n';
  }
  return text;
}

Result<std::vector<TaskRecord>> DecodeHistory(std::string_view text) {
  std::vector<TaskRecord> records;
  std::size_t line_no = 0;
  while (!text.empty()) {
    ++line_no;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Without a final '\n' the rest of the text is the last line, and the emptied view ends the
    // loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) {
      continue;
    }
    try {
      records.push_back(FromJson(ordered_json::parse(line)));
    } catch (const std::exception& e) {
      // One bad line fails the whole decode; the records read before it are dropped.
      return Error::New("line " + std::to_string(line_no) + ": " + e.what());
    }
  }
  return records;
}

std::string TimeText(std::chrono::system_clock::time_point t) {
  // The seconds are derived from the same rounded value as the milliseconds, so they agree: 1500
  // ms gives second 1 and remainder 500.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  const std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(ms));
  // gmtime_r fills this local tm instead of a shared static one, so concurrent calls don't disturb
  // each other.
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  std::string out;
  // tm_year counts from 1900 and tm_mon from 0: 126 and 11 become 2026 and 12.
  log::AppendTimeText(out, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec, static_cast<int>(ms.time_since_epoch().count() % 1000), 0);
  return out;
}

}  // namespace vq::history
