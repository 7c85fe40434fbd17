// The download's own file helpers over POSIX descriptors: whole writes, bounded reads of regular
// files only, scratch files that vanish with their descriptor, and error texts naming the file.
// Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orvex {
namespace download {

// Files are read in parts of at most this size.
constexpr size_t kReadBytes = 1 << 20;

// "`what` `path`: " and the text of errno.
std::string errnoText(const std::string& what, const std::string& path);

// Writes all `size` bytes at the descriptor's offset; false on an error (errno says which).
bool writeAll(int fd, const char* data, size_t size);

// A file of its own named `prefix` and six random characters, already removed from its
// directory: it goes when closed or with the process, however that ends, and two downloads of
// one partition never share one. -1 when it cannot be made (errno says why).
int openScratch(const std::string& prefix);

// Hands `path` to `part` in pieces when it is a regular file of at most `limit` bytes; anything
// else (a FIFO, a device behind a symlink, a directory, a file too large to be ours) is not read,
// so it neither hangs the download nor fills its memory. True when the whole file was read and it
// did not change size meanwhile.
bool readRegularFile(const std::string& path, uint64_t limit,
                     const std::function<void(const char*, size_t)>& part);

}  // namespace download
}  // namespace orvex
