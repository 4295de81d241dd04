// Runs a fuzz target once on every input of its seed corpus, without libFuzzer:
// the driver of the fuzz_regression_NAME tests in a gcc build.
//
//   config_fuzz_regression fuzz/corpus/config [more directories or files]
//
// A directory stands for its regular files, in name order. Each input is copied
// into a buffer of its exact size, as libFuzzer does, so that the sanitizers see
// reads past its end. A fault aborts the run; a directory without inputs fails it
// too, so that a moved corpus cannot pass unseen.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The regular files of `arg`, or `arg` itself when it is no directory. Empty
// when it cannot be read.
std::vector<std::filesystem::path> Inputs(const std::filesystem::path& arg) {
  std::error_code ec;
  if (!std::filesystem::is_directory(arg, ec)) {
    return {arg};
  }
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(arg, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) {
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool RunOne(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return false;
  }
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fprintf(stderr, "running %s (%zu bytes)\n", file.c_str(), content.size());
  auto data = std::make_unique<std::uint8_t[]>(content.size());
  std::copy(content.begin(), content.end(), data.get());
  LLVMFuzzerTestOneInput(data.get(), content.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR_OR_FILE...\n", argv[0]);
    return 2;
  }
  std::size_t ran = 0;
  for (int i = 1; i < argc; ++i) {
    const std::vector<std::filesystem::path> inputs = Inputs(argv[i]);
    if (inputs.empty()) {
      std::fprintf(stderr, "no inputs in %s\n", argv[i]);
      return 1;
    }
    for (const std::filesystem::path& file : inputs) {
      if (!RunOne(file)) {
        return 1;
      }
      ++ran;
    }
  }
  std::fprintf(stderr, "%zu inputs ran without a fault\n", ran);
  return 0;
}
