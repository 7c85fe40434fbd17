// Reads a directory tree's regular files whole, for comparing two downloads byte for byte.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace orvex::test {

// Relative path -> contents of every regular file below `dir`.
inline std::map<std::string, std::string> fileTree(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[std::filesystem::relative(entry.path(), dir).string()] = {
        std::istreambuf_iterator<char>(in), {}};
  }
  return files;
}

}  // namespace orvex::test
