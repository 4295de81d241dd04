#include "metrics/internal/textfile.h"

#include <charconv>

namespace vq::metrics {
namespace {

void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// A label value in the format's escaping: backslash, quote and line end.
std::string LabelValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    // Without the backslash a quote would end the label early: a"b is written as a\"b.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// The shortest decimal that reads back as the same double, without an exponent:
// a Unix time stays readable.
std::string Number(double v) {
  // The longest fixed forms, those of the tiniest doubles, need fewer than 350 characters, so the
  // conversion fits and r.ec needs no check. 1765772907.5 stays "1765772907.5".
  char buf[400];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string RenderMetrics(const TaskMetrics& m) {
  std::string out;
  Family(out, "vq_node_adm_build_info", "gauge", "The running daemon's version.");
  out += "vq_node_adm_build_info{version=\"" + LabelValue(m.version) + "\"} 1\n";

  if (m.unauthenticated_listener) {
    Family(out, "vq_node_adm_unauthenticated_listener", "gauge",
           "A listener that serves tasks in plain text beyond loopback.");
    out += "vq_node_adm_unauthenticated_listener{address=\"" +
           LabelValue(*m.unauthenticated_listener) + "\"} 1\n";
  }

  Family(out, "vq_node_adm_tasks_running", "gauge", "Tasks that the daemon is running.");
  out += "vq_node_adm_tasks_running " + std::to_string(m.running) + "\n";

  Family(out, "vq_node_adm_tasks_total", "counter",
         "Tasks ended since the daemon started, by kind and result code.");
  for (const auto& [key, count] : m.tasks_total) {
    out += "vq_node_adm_tasks_total{kind=\"" + LabelValue(key.first) + "\",code=\"" +
           std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
  }

  Family(out, "vq_node_adm_last_task_duration_seconds", "gauge",
         "How long the last task of each kind ran.");
  for (const auto& [kind, last] : m.last) {
    out += "vq_node_adm_last_task_duration_seconds{kind=\"" + LabelValue(kind) + "\"} " +
           Number(last.duration_seconds) + "\n";
  }
  Family(out, "vq_node_adm_last_task_end_time_seconds", "gauge",
         "When the last task of each kind ended, in seconds since the Unix epoch.");
  for (const auto& [kind, last] : m.last) {
    out += "vq_node_adm_last_task_end_time_seconds{kind=\"" + LabelValue(kind) + "\"} " +
           Number(last.end_time_seconds) + "\n";
  }
  return out;
}

}  // namespace vq::metrics
