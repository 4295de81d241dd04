#include "nodefiles/node_record_json.h"

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/base64.h"

namespace vq::nodefiles {
namespace {

using nlohmann::json;

// Reads the fields of a decoded record, each of its one type; the first problem
// is kept.
class Fields {
 public:
  // Keeps only a reference, so the record must outlive this object.
  explicit Fields(const json& record) : record_(record) {}

  // When the field is missing or of another type, `out` keeps its value and the problem shows only
  // through error().
  void Text(const char* key, std::string& out) {
    if (const json* v = Find(key); v != nullptr) {
      if (v->is_string()) {
        out = v->get<std::string>();
      } else {
        Fail(key, "a string");
      }
    }
  }

  // Replaces the whole list. An item that is not a string ends the reading with the items before
  // it already stored: ["a", 1] leaves "a" in `out` and sets the error.
  void Texts(const char* key, std::vector<std::string>& out) {
    if (const json* v = Find(key); v != nullptr) {
      if (!v->is_array()) {
        Fail(key, "a list of strings");
        return;
      }
      out.clear();
      for (const json& item : *v) {
        if (!item.is_string()) {
          Fail(key, "a list of strings");
          return;
        }
        out.push_back(item.get<std::string>());
      }
    }
  }

  // Works as Texts does, on the members of an object. Names in a parsed object are unique, so
  // emplace does not meet one twice.
  void TextMap(const char* key, std::map<std::string, std::string>& out) {
    if (const json* v = Find(key); v != nullptr) {
      if (!v->is_object()) {
        Fail(key, "an object of strings");
        return;
      }
      out.clear();
      for (const auto& [name, item] : v->items()) {
        if (!item.is_string()) {
          Fail(key, "an object of strings");
          return;
        }
        out.emplace(name, item.get<std::string>());
      }
    }
  }

  void Flag(const char* key, bool& out) {
    if (const json* v = Find(key); v != nullptr) {
      if (v->is_boolean()) {
        out = v->get<bool>();
      } else {
        Fail(key, "a boolean");
      }
    }
  }

  // A whole number from `min` to `max`.
  void Number(const char* key, std::int64_t min, std::int64_t max, std::int64_t& out) {
    // Without the unsigned test, 9223372036854775808 would become the lowest signed number when
    // read and pass a `min` of that value. A number written with a fraction, such as 3.0, is
    // refused even though it is whole.
    if (const json* v = Find(key); v != nullptr) {
      // An unsigned JSON number above the signed range is out of range too.
      if (v->is_number_integer() &&
          !(v->is_number_unsigned() &&
            v->get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) &&
          v->get<std::int64_t>() >= min && v->get<std::int64_t>() <= max) {
        out = v->get<std::int64_t>();
      } else {
        Fail(key, "a whole number from " + std::to_string(min) + " to " + std::to_string(max));
      }
    }
  }

  const Error& error() const { return error_; }

 private:
  const json* Find(const char* key) {
    // After the first error each lookup gives null, so the later readers do nothing and the first
    // message survives.
    if (!error_.ok()) {
      return nullptr;
    }
    auto it = record_.find(key);
    if (it == record_.end()) {
      error_ = Error::New(std::string("field ") + key + " is missing");
      return nullptr;
    }
    return &*it;
  }

  // Called only once Find has returned a value, which means no earlier error can be overwritten
  // here.
  void Fail(const char* key, const std::string& want) {
    error_ = Error::New(std::string("field ") + key + " is not " + want);
  }

  const json& record_;
  Error error_;
};

}  // namespace

Result<std::string> NodeRecordToJson(const WriteNodeFilesOpts& opts) {
  json record = {
      {"RootCACert", Base64Encode(opts.RootCACert)},
      {"KubeMasterIPs", opts.KubeMasterIPs},
      {"KubeVersion", opts.KubeVersion},
      {"KubeletBootstrapToken", opts.KubeletBootstrapToken},
      {"Region", opts.Region},
      {"AvailabilityZone", opts.AvailabilityZone},
      {"FeatureGates", opts.FeatureGates},
      {"NodegroupType", static_cast<std::int64_t>(opts.NodegroupType)},
      {"NodeUUID", opts.NodeUUID},
      {"InstallNvidiaDevicePlugin", opts.InstallNvidiaDevicePlugin},
      {"ContainerdMirrors", opts.ContainerdMirrors},
      {"SystemMemReserve", opts.SystemMemReserve},
      {"SystemCPUReserve", opts.SystemCPUReserve},
      {"KubeMemReserve", opts.KubeMemReserve},
      {"KubeCPUReserve", opts.KubeCPUReserve},
      {"Preemptible", opts.Preemptible},
  };
  try {
    return record.dump(2) + "\n";
  } catch (const json::exception& e) {
    // Text fields that are not UTF-8.
    return Error::New(std::string("cannot encode node record: ") + e.what());
  }
}

Result<WriteNodeFilesOpts> NodeRecordFromJson(std::string_view text) {
  const json record = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (record.is_discarded() || !record.is_object()) {
    return Error::New("not a JSON object");
  }
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  WriteNodeFilesOpts opts;
  std::string ca;
  std::int64_t nodegroup_type = 0;
  Fields f(record);
  f.Text("RootCACert", ca);
  f.Texts("KubeMasterIPs", opts.KubeMasterIPs);
  f.Text("KubeVersion", opts.KubeVersion);
  f.Text("KubeletBootstrapToken", opts.KubeletBootstrapToken);
  f.Text("Region", opts.Region);
  f.Text("AvailabilityZone", opts.AvailabilityZone);
  f.Texts("FeatureGates", opts.FeatureGates);
  f.Number("NodegroupType", std::numeric_limits<std::int32_t>::min(),
           std::numeric_limits<std::int32_t>::max(), nodegroup_type);
  f.Text("NodeUUID", opts.NodeUUID);
  f.Flag("InstallNvidiaDevicePlugin", opts.InstallNvidiaDevicePlugin);
  f.TextMap("ContainerdMirrors", opts.ContainerdMirrors);
  f.Number("SystemMemReserve", kMin, kMax, opts.SystemMemReserve);
  f.Number("SystemCPUReserve", kMin, kMax, opts.SystemCPUReserve);
  f.Number("KubeMemReserve", kMin, kMax, opts.KubeMemReserve);
  f.Number("KubeCPUReserve", kMin, kMax, opts.KubeCPUReserve);
  f.Flag("Preemptible", opts.Preemptible);
  if (!f.error().ok()) {
    return f.error();
  }
  // JSON strings must be UTF-8; the CA is bytes.
  std::optional<std::string> ca_bytes = Base64Decode(ca);
  if (!ca_bytes) {
    return Error::New("field RootCACert: invalid base64 text");
  }
  opts.RootCACert = std::move(*ca_bytes);
  // Protobuf enums are open: a number outside the table is kept as it came.
  opts.NodegroupType = static_cast<nodegroups::NodegroupType>(nodegroup_type);
  return opts;
}

}  // namespace vq::nodefiles
