#include "ctl/tar_gz.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace vq::ctl {
namespace {

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

Error Failure(struct archive* a) {
  const char* why = archive_error_string(a);
  return Error::New(std::string("cannot write the archive: ") + (why != nullptr ? why : "failed"));
}

}  // namespace

Error WriteTarGz(int fd, const std::vector<ArchiveFile>& files,
                 std::chrono::system_clock::time_point mtime) {
  const std::unique_ptr<struct archive, ArchiveFree> a(archive_write_new());
  if (!a) {
    return Error::New("cannot write the archive: out of memory");
  }
  if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
      archive_write_open_fd(a.get(), fd) != ARCHIVE_OK) {
    return Failure(a.get());
  }
  const auto seconds = std::chrono::system_clock::to_time_t(mtime);
  for (const ArchiveFile& file : files) {
    const std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), file.path.c_str());
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(file.content.size()));
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0600);
    archive_entry_set_mtime(entry.get(), seconds, 0);
    archive_entry_set_uname(entry.get(), "root");
    archive_entry_set_gname(entry.get(), "root");
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) {
      return Failure(a.get());
    }
    std::size_t done = 0;
    while (done < file.content.size()) {
      const la_ssize_t n =
          archive_write_data(a.get(), file.content.data() + done, file.content.size() - done);
      if (n <= 0) {
        return Failure(a.get());
      }
      done += static_cast<std::size_t>(n);
    }
  }
  // Flushes the compressor and the last block: a failure here is a short file.
  if (archive_write_close(a.get()) != ARCHIVE_OK) {
    return Failure(a.get());
  }
  return {};
}

}  // namespace vq::ctl
