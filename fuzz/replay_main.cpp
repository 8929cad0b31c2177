// A fuzz target as a plain program: runs LLVMFuzzerTestOneInput on every
// file named (a folder: every file in it, in name order), so that ctest
// replays the seeds and every finding on each build, with any compiler.
// A finding ends the program as it ended the fuzzer (an abort or a
// sanitizer's report); otherwise it prints how many inputs ran.
//
//   TARGET_replay [--road=N] PATH...
// --road=N puts the byte N before each input: the bmp_file target reads its
// first byte as the road a file takes, and BMP files are replayed down each.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint8_t> road;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--road=", 0) == 0) {
      road = {static_cast<std::uint8_t>(std::atoi(arg.c_str() + 7))};
    } else if (fs::is_directory(arg)) {
      std::vector<fs::path> files;
      for (const auto& entry : fs::directory_iterator(arg))
        if (entry.is_regular_file() && entry.path().extension() != ".md" && entry.path().extension() != ".txt")
          files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (fs::is_regular_file(arg)) {
      inputs.emplace_back(arg);
    } else {
      std::fprintf(stderr, "%s: no such file or folder\n", arg.c_str());
      return 2;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "nothing to replay\n");
    return 2;
  }
  for (const fs::path& input : inputs) {
    std::vector<std::uint8_t> data = road;
    const auto bytes = Bytes(input);
    data.insert(data.end(), bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
