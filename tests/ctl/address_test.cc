#include "ctl/address.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::ctl {
namespace {

TEST(ParseAddress, TakesTheThreeFormsAsGRPCTargets) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:50051", "127.0.0.1:50051"},
      {"node-7.example.net:1", "node-7.example.net:1"},
      {"localhost:65535", "localhost:65535"},
      {"[::1]:50051", "[::1]:50051"},
      {"[fd00::21]:443", "[fd00::21]:443"},
      {"unix:///run/vq-node-adm/grpc.sock", "unix:/run/vq-node-adm/grpc.sock"},
      {"unix://grpc.sock", "unix:grpc.sock"},
  };
  for (const auto& [text, target] : cases) {
    Result<std::string> got = ParseAddress(text);
    ASSERT_TRUE(got.ok()) << text << ": " << got.error().Message();
    EXPECT_EQ(*got, target);
  }
}

TEST(ParseAddress, RefusesWhatGRPCWouldReadAsAnotherService) {
  for (const char* text : {
           "127.0.0.1:115587",  // wraps to 50051
           "127.0.0.1:-15485",  // wraps too
           "127.0.0.1:0",
           "127.0.0.1:65536",
           "127.0.0.1:050051",
           "127.0.0.1:",
           "127.0.0.1",
           "127.0.0.1:5x",
           ":50051",
           "10.0.0.300:1",
           "::1:50051",
           "[::1]",
           "[::1]50051",
           "[10.0.0.1]:1",
           "[nope]:1",
           "-host:1",
           "host-:1",
           "a..b:1",
           "a b:1",
           "http://127.0.0.1:50051",
           "unix://",
           "unix:/run/x.sock",
           "",
       }) {
    Result<std::string> got = ParseAddress(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().Message(),
              "invalid address \"" + std::string(text) +
                  "\": give HOST:PORT (a port from 1 to 65535), [IPv6]:PORT or unix://PATH");
  }
}

}  // namespace
}  // namespace vq::ctl
