/*
 * Runs WriteAll on real descriptors, once where a pipe forces it to continue after partial writes
 * and once where the writes fail. Its result is 0 on success and otherwise the errno of the failed
 * write.
 */
#include "util/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "util/unique_fd.h"

namespace vq {
namespace {

TEST(WriteAll, WritesMoreThanOneWriteTakesThroughAPipe) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // Four times a pipe's buffer: the writes are partial until the reader drains.
  const std::string data(std::size_t{256} * 1024, 'x');
  std::string got;
  // The reader has to run alongside the write, or WriteAll would block on a full pipe that nobody
  // drains.
  std::thread reader([&] {
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(read_end.Get(), buf, sizeof buf)) > 0) {
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  EXPECT_EQ(WriteAll(write_end.Get(), data), 0);
  // Closing the write end makes read return 0; without it the reader would keep waiting and join
  // would hang.
  write_end.Close();
  reader.join();
  EXPECT_EQ(got, data);
}

TEST(WriteAll, ReportsTheFailingWritesErrno) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd local(pair[0]);
  ::close(pair[1]);
  UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_GE(full.Get(), 0);
  const struct {
    const char* name;
    int fd;
    WriteTarget target;
    int want;
  } cases[] = {
      // A peer that went away: an error, and no SIGPIPE ends the test.
      {"closed peer", local.Get(), WriteTarget::kSocket, EPIPE},
      {"full device", full.Get(), WriteTarget::kFile, ENOSPC},
      {"closed descriptor", -1, WriteTarget::kFile, EBADF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteAll(c.fd, "status", c.target), c.want) << c.name;
  }
  EXPECT_EQ(WriteAll(full.Get(), ""), 0) << "nothing to write";
}

}  // namespace
}  // namespace vq
