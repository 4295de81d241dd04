// A gzip-compressed tar archive (POSIX pax format) of files held in memory,
// written with libarchive to a descriptor that the caller opened.
//
//   Error err = WriteTarGz(fd, {{.path = "dir/a.txt", .content = "..."}}, now);
//
// Every member is a regular file of mode 0600 owned by root, with the given
// modification time; the directories are implied by the paths.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "util/error.h"

namespace vq::ctl {

struct ArchiveFile {
  std::string path;
  std::string content;
};

// Fails with libarchive's text: "cannot write the archive: ...".
Error WriteTarGz(int fd, const std::vector<ArchiveFile>& files,
                 std::chrono::system_clock::time_point mtime);

}  // namespace vq::ctl
