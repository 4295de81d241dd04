// Rendering of node-file templates as the daemon does it on every task:
// read the template file, parse it, run the escaping analysis and execute
// it into a buffer, with nothing kept between iterations. Also the raw
// throughput of printing values that need HTML escaping.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "gotemplate/template.h"

namespace {

using gotemplate::TemplateSet;
using gotemplate::Value;

// The node-file templates of the engine's test cases, whose renderings are
// checked against Go's there.
std::string TemplatePath(const std::string& name) {
  return std::string(VQ_BENCH_TEMPLATES) + "/" + name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    return {};
  }
  std::string text(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

Value KubeletConfigData() {
  return Value::Record({
      {"ClientCAFilePath", Value("/etc/kubernetes/pki/ca.crt")},
      {"KubeClusterDNS", Value("10.96.0.10")},
      {"EnableFeatureGates", Value(true)},
      {"FeatureGates", Value::MakeStringList({"RotateKubeletServerCertificate",
                                              "GracefulNodeShutdown", "Foo=false"})},
      {"DedicatedNode", Value(false)},
      {"NodeID", Value("0f8b3c2e-7a41-4d5e-9b6a-2c1d3e4f5a6b")},
      {"SystemMemReserve", Value(int64_t{1024})},
      {"SystemCPUReserve", Value(int64_t{100})},
      {"KubeMemReserve", Value(int64_t{2355})},
      {"KubeCPUReserve", Value(int64_t{160})},
      {"Preemptible", Value(false)},
  });
}

Value ContainerdConfigData() {
  return Value::Record({
      {"Mirrors", Value::MakeStringMap({{"registry.k8s.io", "https://mirror.example.net/k8s"},
                                        {"docker.io", "https://mirror.example.net/v2/docker"}})},
      {"RegistryDirsNeeded", Value(false)},
      {"RegistryDirs", Value("/etc/containerd/certs.d")},
  });
}

Value MasterIPs() { return Value::MakeStringList({"10.0.0.11", "10.0.0.12", "10.0.0.13"}); }

// One full rendering per iteration, from the file on disk.
void RenderFromDisk(benchmark::State& state, const std::string& file, const Value& data) {
  const std::string path = TemplatePath(file);
  if (ReadFile(path).empty()) {
    state.SkipWithError(("cannot read " + path).c_str());
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = ReadFile(path);
    TemplateSet set;
    std::string out;
    if (set.Parse(file, text) || set.Execute(file, data, out)) {
      state.SkipWithError("rendering failed");
      return;
    }
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_RenderKubeletConfig(benchmark::State& state) {
  RenderFromDisk(state, "kubelet-config.conf.gotpl", KubeletConfigData());
}
BENCHMARK(BM_RenderKubeletConfig);

void BM_RenderContainerdConfig(benchmark::State& state) {
  RenderFromDisk(state, "containerd-config.toml.gotpl", ContainerdConfigData());
}
BENCHMARK(BM_RenderContainerdConfig);

void BM_RenderHaproxyConfig(benchmark::State& state) {
  RenderFromDisk(state, "haproxy.cfg.gotpl", MasterIPs());
}
BENCHMARK(BM_RenderHaproxyConfig);

void BM_RenderRsyslogConfig(benchmark::State& state) {
  RenderFromDisk(state, "rsyslog.cfg.gotpl", Value::Record({{"KubeMasterIPs", MasterIPs()}}));
}
BENCHMARK(BM_RenderRsyslogConfig);

// Printing escaped values: one parsed and escaped template executed over a
// list of strings that all need escaping.
void BM_PrintEscapedValues(benchmark::State& state) {
  Value::StringList items;
  for (int i = 0; i < 1000; ++i) {
    items.push_back("name-" + std::to_string(i) + " & <b>value</b> + 'quoted' \"text\"");
  }
  Value data = Value::MakeStringList(std::move(items));
  TemplateSet set;
  if (set.Parse("values", "{{range .}}{{.}}\n{{end}}")) {
    state.SkipWithError("parse failed");
    return;
  }
  std::string out;
  size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    if (set.Execute("values", data, out)) {
      state.SkipWithError("execution failed");
      return;
    }
    bytes += out.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PrintEscapedValues);

// Parse and render of generated templates of growing size: the time per
// action should stay flat (no quadratic behaviour in template or output).
void BM_RenderLargeTemplate(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::string text;
  for (int64_t i = 0; i < n; ++i) {
    text += "line {{$v" + std::to_string(i) + " := .Name}}{{$v" + std::to_string(i) +
            "}} {{if .On}}<b>{{.Name | printf \"%s+%d\" " + std::to_string(i) + "}}</b>{{end}}\n";
  }
  Value data = Value::Record({{"Name", Value("a&b")}, {"On", Value(true)}});
  for (auto _ : state) {
    TemplateSet set;
    std::string out;
    if (set.Parse("large", text) || set.Execute("large", data, out)) {
      state.SkipWithError("rendering failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_RenderLargeTemplate)->RangeMultiplier(10)->Range(100, 100000)->Complexity();

}  // namespace

BENCHMARK_MAIN();
