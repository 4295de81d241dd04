// Fuzz target: read arbitrary bytes as the daemon's YAML configuration file. The
// decoder must answer every input with a configuration or an error that says
// why, never a crash, an escaping exception or a hang; an accepted text must
// load as a configuration with its defaults applied and a server.tls section
// that is either off or complete with absolute paths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/internal/yaml_decode.h"
#include "util/check.h"

namespace {

bool AbsentOrAbsolute(const std::string& path) { return path.empty() || path.front() == '/'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  vq::Result<vq::config::AppConfig> decoded = vq::config::DecodeAppConfig(text);
  vq::Result<vq::config::AppConfig> cfg = vq::config::LoadFromString(text);
  VQ_CHECK(decoded.ok() == cfg.ok());
  if (!cfg.ok()) {
    const std::string& msg = cfg.error().Message();
    VQ_CHECK(!msg.empty() && msg == decoded.error().Message());
    return 0;
  }

  const vq::config::PackageMgrConfig& p = cfg->PackageMgr;
  VQ_CHECK(p.InstallAttempts > 0 && p.InstallTimeoutSec > 0 && p.DistUpgradeAttempts > 0 &&
           p.DistUpgradeIntervalSec > 0 && p.PackageUpdateAttempts > 0);
  VQ_CHECK(!cfg->Node.TemplatesDir.empty());
  VQ_CHECK(cfg->Server.Port == decoded->Server.Port && cfg->Server.IP == decoded->Server.IP);

  const vq::config::TLSConfig& tls = cfg->Server.TLS;
  VQ_CHECK(AbsentOrAbsolute(tls.CertFile) && AbsentOrAbsolute(tls.KeyFile) &&
           AbsentOrAbsolute(tls.ClientCAFile));
  if (tls.CertFile.empty()) {
    VQ_CHECK(tls.KeyFile.empty() && tls.ClientCAFile.empty());
  } else {
    VQ_CHECK(!tls.KeyFile.empty());
  }
  return 0;
}
