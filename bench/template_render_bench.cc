// Rendering of the shipped node-file templates as the daemon does it on every
// task: read the template file, parse it, run the escaping analysis and execute
// it into a buffer, with nothing kept between iterations. Also the raw
// throughput of printing values that need HTML escaping.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "gotemplate/template.h"

namespace {

using gotemplate::TemplateSet;
using gotemplate::Value;

// The template tree that the daemon is deployed with; the versioned templates
// of one Kubernetes minor version stand for all of them.
std::string TemplatePath(const std::string& name) {
  return std::string(VQ_BENCH_TEMPLATES) + "/" + name;
}
constexpr char kMinor[] = "1.31/";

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
      {"FeatureGates", Value::MakeStringList({"KubeletTracing", "UserNamespacesSupport"})},
      {"DedicatedNode", Value(false)},
      {"NodeID", Value("0f8b3c2e-7a41-4d5e-9b6a-2c1d3e4f5a6b")},
      {"SystemMemReserve", Value(int64_t{1126})},
      {"SystemCPUReserve", Value(int64_t{90})},
      {"KubeMemReserve", Value(int64_t{2355})},
      {"KubeCPUReserve", Value(int64_t{160})},
      {"Preemptible", Value(true)},
  });
}

// The base64 of a CA certificate's PEM text: about 1.5 KB of letters, digits
// and '=' (PEM text never encodes to '+' or '/').
std::string EncodedCA() {
  std::string out = "LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCk1JSU";
  while (out.size() < 1500) {
    out += "Rk1JSUJJakFOQmdrcWhraUc5dzBCQVFFRkFBT0NBUThBTUlJQkNnS0NBUUVBdzVH";
  }
  return out + "Cg==";
}

Value KubeletBootstrapData() {
  return Value::Record({
      {"CACertEncodedData", Value(EncodedCA())},
      {"KubeletBootstrapToken", Value("07401b.f395accd246ae52d")},
  });
}

Value KubeletServiceData() {
  return Value::Record({
      {"BootstrapPath", Value("/etc/kubernetes/kubelet-bootstrap.conf")},
      {"KubeconfigPath", Value("/etc/kubernetes/kubelet-kubeconfig.conf")},
      {"ConfigPath", Value("/etc/kubernetes/kubelet-config.conf")},
      {"Region", Value("ru-central-1")},
      {"AvailabilityZone", Value("ru-central-1b")},
      {"EnableFeatureGates", Value(true)},
      {"FeatureGates", Value("KubeletTracing=true,UserNamespacesSupport=true")},
      {"NodeType", Value("gpu")},
      {"CloudNode", Value(true)},
  });
}

Value ContainerdConfigData() {
  return Value::Record({
      {"Mirrors", Value::MakeStringMap({{"registry.k8s.io", "https://mirror.example.net/k8s"},
                                        {"docker.io", "https://mirror.example.net/v2/docker"}})},
      {"RegistryDirsNeeded", Value(true)},
      {"RegistryDirs", Value("/etc/containerd/certs.d")},
  });
}

Value HostsData() {
  return Value::Record({
      {"Registry", Value("docker.io")},
      {"Mirror", Value("https://mirror.example.net/v2/docker")},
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
  // The daemon names a template by its file's base name.
  const std::string name = file.substr(file.rfind('/') + 1);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = ReadFile(path);
    TemplateSet set;
    std::string out;
    if (set.Parse(name, text) || set.Execute(name, data, out)) {
      state.SkipWithError("rendering failed");
      return;
    }
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(file);
}

void BM_RenderKubeletConfig(benchmark::State& state) {
  RenderFromDisk(state, std::string(kMinor) + "kubelet-config.conf.gotpl", KubeletConfigData());
}
BENCHMARK(BM_RenderKubeletConfig);

void BM_RenderKubeletBootstrap(benchmark::State& state) {
  RenderFromDisk(state, std::string(kMinor) + "kubelet-bootstrap.conf.gotpl",
                 KubeletBootstrapData());
}
BENCHMARK(BM_RenderKubeletBootstrap);

void BM_RenderKubeletService(benchmark::State& state) {
  RenderFromDisk(state, std::string(kMinor) + "kubelet.service.gotpl", KubeletServiceData());
}
BENCHMARK(BM_RenderKubeletService);

void BM_RenderContainerdConfig(benchmark::State& state) {
  RenderFromDisk(state, std::string(kMinor) + "containerd-config.toml.gotpl",
                 ContainerdConfigData());
}
BENCHMARK(BM_RenderContainerdConfig);

void BM_RenderContainerdGpuConfig(benchmark::State& state) {
  RenderFromDisk(state, std::string(kMinor) + "containerd-config-gpu.toml.gotpl",
                 ContainerdConfigData());
}
BENCHMARK(BM_RenderContainerdGpuConfig);

void BM_RenderContainerdHosts(benchmark::State& state) {
  RenderFromDisk(state, std::string(kMinor) + "containerd-hosts.toml.gotpl", HostsData());
}
BENCHMARK(BM_RenderContainerdHosts);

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

// Long literal text after one action, `n` repeats of `piece` between `open`
// and `close`: the escaping analysis reads it token by token, and no step
// may read the rest of the text again.
void RenderLargeLiteral(benchmark::State& state, const std::string& open, const std::string& piece,
                        const std::string& close) {
  const int64_t n = state.range(0);
  std::string text = open;
  for (int64_t i = 0; i < n; ++i) {
    text += piece;
  }
  text += close;
  Value data = Value::Record({{"Name", Value("a&b")}});
  for (auto _ : state) {
    TemplateSet set;
    std::string out;
    if (set.Parse("literal", text) || set.Execute("literal", data, out)) {
      state.SkipWithError("rendering failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetComplexityN(n);
}

// A script: each step looks for the script's end tag.
void BM_RenderLargeScript(benchmark::State& state) {
  RenderLargeLiteral(state, "<script>var data = {{.Name}};\n", "f('a', \"b\", /x/); // note\n",
                     "</script>\n");
}
BENCHMARK(BM_RenderLargeScript)->RangeMultiplier(10)->Range(100, 100000)->Complexity();

// A CSS string of escapes: each escape reads the string decoded so far.
void BM_RenderLargeCssString(benchmark::State& state) {
  RenderLargeLiteral(state, "<style>p { color: {{.Name}}; content: \"", "\\201C x\\2014",
                     "\"; }</style>\n");
}
BENCHMARK(BM_RenderLargeCssString)->RangeMultiplier(10)->Range(100, 100000)->Complexity();

}  // namespace

BENCHMARK_MAIN();
