#include "config/config.h"

#include <ctime>
#include <iostream>

#include "config/internal/yaml_decode.h"
#include "util/read_file.h"

namespace vq::config {

bool ListensOnTCP(const ServerConfig& server) {
  return server.UnixSocket.empty() || !server.IP.empty() || server.Port != 0 ||
         !server.Protocol.empty();
}

const Error errGlobalConfig = Error::New("global configuration is not initialized");

namespace {

// Zero or negative counts and pauses take their defaults; there is no upper bound.
void SetDefaultIntValue(PackageMgrConfig& p) {
  const struct {
    std::int64_t* field;
    std::int64_t fallback;
  } table[] = {
      {&p.InstallAttempts, kDefaultAptInstallAttempts},
      {&p.InstallTimeoutSec, kDefaultAptInstallTimeoutSec},
      {&p.DistUpgradeAttempts, kDefaultAptDistUpgradeAttempts},
      {&p.DistUpgradeIntervalSec, kDefaultAptDistUpgradeIntervalSec},
      {&p.PackageUpdateAttempts, kDefaultAptUpdatePackageAttempts},
      {&p.CommandTimeoutSec, kDefaultAptCommandTimeoutSec},
  };
  for (const auto& row : table) {
    if (*row.field <= 0) {
      *row.field = row.fallback;
    }
  }
}

// "2006/01/02 15:04:05 " in local time, the stamp of the plain start-up lines.
std::string LocalStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

}  // namespace

Result<AppConfig> LoadFromString(std::string_view text) {
  Result<AppConfig> decoded = DecodeAppConfig(text);
  if (!decoded.ok()) {
    return decoded.error();
  }
  AppConfig cfg = std::move(decoded).value();
  SetDefaultIntValue(cfg.PackageMgr);
  if (cfg.Node.TemplatesDir.empty()) {
    cfg.Node.TemplatesDir = kDefaultTemplatesDir;
  }
  return cfg;
}

Result<AppConfig> LoadFromFile(const std::string& path) {
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) {
    return text.error();
  }
  if (IsEmptyDocument(*text)) {
    return Error::New("config file " + path + " is empty");
  }
  Result<AppConfig> cfg = LoadFromString(*text);
  if (cfg.ok()) {
    std::cerr << LocalStamp() << "Config loaded from: " << path << '\n';
  }
  return cfg;
}

}  // namespace vq::config
