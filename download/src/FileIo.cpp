/*
 * Implements the download's POSIX file helpers: errno-based error texts, writes repeated until
 * every byte is out, unnamed scratch files, and streaming reads bounded by size that reject
 * anything but an unchanged regular file.
 */
#include "FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace orvex {
namespace download {

std::string errnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    // A write cut short by a signal is retried; a zero-byte write ends the loop with false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int openScratch(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(prefix).parent_path(), ec);
  std::string name = prefix + ".XXXXXX";
  const int fd = ::mkostemp(&name[0], O_CLOEXEC);
  // Unlinked at once, so the file lives only as long as its descriptor; a failed directory
  // creation surfaces through mkostemp failing.
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

bool readRegularFile(const std::string& path, uint64_t limit,
                     const std::function<void(const char*, size_t)>& part) {
  // O_NONBLOCK keeps opening a FIFO from blocking before fstat can reject it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool ok = false;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(info.st_size) <= limit) {
    const auto size = static_cast<uint64_t>(info.st_size);
    // At most kReadBytes: a 3 MiB file is handed over in three 1 MiB parts; an empty file is
    // decided by the extra read alone.
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(size, kReadBytes)));
    uint64_t done = 0;
    ssize_t n = 0;
    while (done < size &&
           ((n = ::read(fd, buffer.data(), std::min<uint64_t>(buffer.size(), size - done))) > 0 ||
            (n < 0 && errno == EINTR))) {
      if (n <= 0) continue;
      part(buffer.data(), static_cast<size_t>(n));
      done += static_cast<uint64_t>(n);
    }
    // A file that changed size while read is not the one described.
    char extra;
    ok = done == size && ::read(fd, &extra, 1) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace download
}  // namespace orvex
