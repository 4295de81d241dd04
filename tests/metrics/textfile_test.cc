/*
 * Compares the text rendered from a filled TaskMetrics with the full expected output, and checks
 * the escaping of label values. RenderMetrics() is called on plain data, so no file, clock or host
 * is involved. Each family is written as a HELP line, a TYPE line and then its series.
 */
#include "metrics/internal/textfile.h"

#include <gtest/gtest.h>

namespace vq::metrics {
namespace {

TEST(RenderMetrics, WritesEveryFamilyWithItsSeries) {
  TaskMetrics m{.version = "0.1.0", .running = 2};
  // Entries are added out of order on purpose. The output is sorted by kind and then by code, so
  // InstallNodeComponents with 0 and 13 comes before RebootNode.
  m.tasks_total[{"RebootNode", 0}] = 3;
  m.tasks_total[{"InstallNodeComponents", 13}] = 1;
  m.tasks_total[{"InstallNodeComponents", 0}] = 2;
  // These fractions are exact in binary, so the expected digits do not depend on rounding. The end
  // time needs eleven digits: a default stream precision of six would print 1.765e+09 instead.
  m.last["RebootNode"] = {.duration_seconds = 0.25, .end_time_seconds = 1765000000.5};
  m.last["InstallNodeComponents"] = {.duration_seconds = 93.125, .end_time_seconds = 1764999000};
  // The whole text is compared, so a change to a help text, the order of families or a line end
  // fails here.
  EXPECT_EQ(RenderMetrics(m),
            "# HELP vq_node_adm_build_info The running daemon's version.\n"
            "# TYPE vq_node_adm_build_info gauge\n"
            "vq_node_adm_build_info{version=\"0.1.0\"} 1\n"
            "# HELP vq_node_adm_tasks_running Tasks that the daemon is running.\n"
            "# TYPE vq_node_adm_tasks_running gauge\n"
            "vq_node_adm_tasks_running 2\n"
            "# HELP vq_node_adm_tasks_total Tasks ended since the daemon started, by kind and "
            "result code.\n"
            "# TYPE vq_node_adm_tasks_total counter\n"
            "vq_node_adm_tasks_total{kind=\"InstallNodeComponents\",code=\"0\"} 2\n"
            "vq_node_adm_tasks_total{kind=\"InstallNodeComponents\",code=\"13\"} 1\n"
            "vq_node_adm_tasks_total{kind=\"RebootNode\",code=\"0\"} 3\n"
            "# HELP vq_node_adm_last_task_duration_seconds How long the last task of each kind "
            "ran.\n"
            "# TYPE vq_node_adm_last_task_duration_seconds gauge\n"
            "vq_node_adm_last_task_duration_seconds{kind=\"InstallNodeComponents\"} 93.125\n"
            "vq_node_adm_last_task_duration_seconds{kind=\"RebootNode\"} 0.25\n"
            "# HELP vq_node_adm_last_task_end_time_seconds When the last task of each kind "
            "ended, in seconds since the Unix epoch.\n"
            "# TYPE vq_node_adm_last_task_end_time_seconds gauge\n"
            "vq_node_adm_last_task_end_time_seconds{kind=\"InstallNodeComponents\"} 1764999000\n"
            "vq_node_adm_last_task_end_time_seconds{kind=\"RebootNode\"} 1765000000.5\n");
}

TEST(RenderMetrics, EscapesLabelValues) {
  const std::string text = RenderMetrics({.version = "1.0\"x\\y\n"});
  EXPECT_NE(text.find("vq_node_adm_build_info{version=\"1.0\\\"x\\\\y\\n\"} 1\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace vq::metrics
