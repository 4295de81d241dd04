// A private temporary directory for a test.
//
//   TempDir dir;
//   std::string log_file = dir.File("out.log");
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "util/check.h"

namespace vq::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vq-test-XXXXXX").string();
    // Without it a test would read and write wherever its paths happen to lead.
    const char* made = ::mkdtemp(tmpl.data());
    VQ_CHECK(made != nullptr, std::strerror(errno));
    path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vq::testing
