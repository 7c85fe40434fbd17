#include "PartitionFile.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace orvex {
namespace download {
namespace {

// The fastest level: compressing at the default level costs more time than fetching the data
// takes from a nearby service, for files about 30% smaller.
constexpr int kGzipLevel = 1;
// A sidecar is a few hundred bytes; anything much larger is not one of ours.
constexpr uint64_t kMaxSidecarBytes = 1 << 20;
constexpr char kHeader[] = "time,value,data\n";

// The content of `path` when it is a regular file of at most `limit` bytes; anything else (a
// FIFO, a device behind a symlink, a directory, a file too large to be ours) is not read, so it
// neither hangs the download nor fills its memory.
std::string readRegularFile(const std::string& path, uint64_t limit, bool& ok) {
  ok = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat info;
  std::string text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(info.st_size) <= limit) {
    text.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    ssize_t n = 0;
    while (done < text.size() &&
           ((n = ::read(fd, &text[done], text.size() - done)) > 0 || (n < 0 && errno == EINTR))) {
      if (n > 0) done += static_cast<size_t>(n);
    }
    // A file that changed size while read is not the one described.
    char extra;
    ok = done == text.size() && ::read(fd, &extra, 1) == 0;
  }
  ::close(fd);
  return text;
}

std::string errnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Opens `temp` for writing, empty and locked; -1 with `error` set when it cannot. The lock keeps
// a second download writing the same partition at the same time (an overlapping cron run,
// overlapping shards) from mixing its bytes in: that one fails the partition instead. A file left
// by a killed run holds no lock and is simply written over.
int openLocked(const std::string& temp, std::string& error) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errnoText("cannot create", temp);
    return -1;
  }
  // A file system without locks is written as before, unlocked.
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  const bool busy = !locked && errno == EWOULDBLOCK;
  struct stat held, named;
  if (busy || (locked && (::fstat(fd, &held) != 0 || ::stat(temp.c_str(), &named) != 0 ||
                          held.st_ino != named.st_ino || held.st_dev != named.st_dev))) {
    // Locked by another writer, or locked only after that writer renamed it into place.
    error = "another download is writing " + temp;
  } else if (::ftruncate(fd, 0) != 0) {
    error = errnoText("cannot truncate", temp);
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

// Writes `bytes` to `path` through a temporary file that is flushed to disk and renamed, then
// flushes the directory so the rename survives a crash too.
std::string writeAtomically(const std::string& dir, const std::string& path,
                            const std::string& bytes) {
  const std::string temp = path + ".part";
  std::string error;
  const int fd = openLocked(temp, error);
  if (fd < 0) return error;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string error = errnoText("cannot write", temp);
      ::close(fd);
      return error;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const std::string error = errnoText("cannot flush", temp);
    ::close(fd);
    return error;
  }
  // Renamed while still locked, so that no other writer opens this file in between.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string error = errnoText("cannot rename", temp);
    ::close(fd);
    return error;
  }
  ::close(fd);
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return "";
}

// Standard gzip (RFC 1952) through libdeflate, several times faster than zlib at the same level.
std::string gzipped(const std::string& bytes) {
  const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(kGzipLevel), &libdeflate_free_compressor);
  if (!compressor) throw std::bad_alloc();
  // Not zero-filled: only the part written is kept.
  const size_t bound = libdeflate_gzip_compress_bound(compressor.get(), bytes.size());
  const std::unique_ptr<char[]> out(new char[bound]);
  const size_t size =
      libdeflate_gzip_compress(compressor.get(), bytes.data(), bytes.size(), out.get(), bound);
  return std::string(out.get(), size);
}

// The data file's text: the header, then each slice's lines.
std::string csvText(const std::vector<SliceLines>& slices) {
  size_t size = sizeof kHeader - 1;
  for (const SliceLines& slice : slices) size += slice.text.size();
  std::string text;
  text.reserve(size);
  text.append(kHeader, sizeof kHeader - 1);
  for (const SliceLines& slice : slices) text += slice.text;
  return text;
}

}  // namespace

PartitionFile::PartitionFile(const std::string& outDir, const Partition& partition, bool gzip)
    : partition_(partition),
      dir_(outDir + "/" + partition.key + "/" + partition.target),
      dataPath_(dir_ + "/" + partition.day + (gzip ? ".csv.gz" : ".csv")),
      metaPath_(dir_ + "/" + partition.day + ".meta.json"),
      gzip_(gzip) {}

std::string PartitionFile::otherFormatPath() const {
  return dir_ + "/" + partition_.day + (gzip_ ? ".csv" : ".csv.gz");
}

bool PartitionFile::isComplete() const {
  bool ok = false;
  const std::string meta = readRegularFile(metaPath_, kMaxSidecarBytes, ok);
  rapidjson::Document doc;
  if (!ok || doc.Parse(meta.c_str()).HasParseError() || !doc.IsObject()) return false;
  const auto text = [&doc](const char* name) {
    const auto it = doc.FindMember(name);
    return it != doc.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString())
                                                         : std::string();
  };
  const auto number = [&doc](const char* name, int64_t& value) {
    const auto it = doc.FindMember(name);
    if (it == doc.MemberEnd() || !it->value.IsInt64()) return false;
    value = it->value.GetInt64();
    return true;
  };
  const auto bytes = doc.FindMember("bytes");
  int64_t begin = 0, end = 0;
  // Complete for the span it was made for: a part of the day downloaded before is not the day.
  if (text("status") != "complete" || bytes == doc.MemberEnd() || !bytes->value.IsUint64() ||
      !number("begin", begin) || !number("end", end) || begin != partition_.begin ||
      end != partition_.end) {
    return false;
  }
  const std::string data = readRegularFile(dataPath_, bytes->value.GetUint64(), ok);
  return ok && data.size() == bytes->value.GetUint64() && sha256(data) == text("sha256");
}

std::string PartitionFile::writeComplete(const std::vector<SliceLines>& slices,
                                         const PartitionStats& stats) const {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return "cannot create " + dir_ + ": " + ec.message();
  std::string bytes = csvText(slices);
  if (gzip_) bytes = gzipped(bytes);
  std::string error = writeAtomically(dir_, dataPath_, bytes);
  if (error.empty()) {
    error = writeAtomically(dir_, metaPath_, sidecar("complete", &slices, &stats, bytes, ""));
  }
  // One data file per partition: the other format's, from an earlier download, would be served
  // again beside this one.
  if (error.empty()) ::unlink(otherFormatPath().c_str());
  return error;
}

std::string PartitionFile::writeFailed(const std::string& reason) const {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return "cannot create " + dir_ + ": " + ec.message();
  return writeAtomically(dir_, metaPath_, sidecar("failed", nullptr, nullptr, "", reason));
}

std::string PartitionFile::sidecar(const std::string& status, const std::vector<SliceLines>* slices,
                                   const PartitionStats* stats, const std::string& bytes,
                                   const std::string& reason) const {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("status");
  w.String(status.c_str());
  w.Key("key");
  w.String(partition_.key.c_str());
  w.Key("target");
  w.String(partition_.target.c_str());
  w.Key("day");
  w.String(partition_.day.c_str());
  w.Key("begin");
  w.Int64(partition_.begin);
  w.Key("end");
  w.Int64(partition_.end);
  if (slices != nullptr && stats != nullptr) {
    uint64_t records = 0;
    const SliceLines* first = nullptr;
    const SliceLines* last = nullptr;
    for (const SliceLines& slice : *slices) {
      records += slice.records;
      if (slice.records == 0) continue;
      if (first == nullptr) first = &slice;
      last = &slice;
    }
    w.Key("records");
    w.Uint64(records);
    w.Key("first");
    first == nullptr ? w.Null() : w.Int64(first->first);
    w.Key("last");
    last == nullptr ? w.Null() : w.Int64(last->last);
    w.Key("bytes");
    w.Uint64(bytes.size());
    w.Key("sha256");
    w.String(sha256(bytes).c_str());
    w.Key("pluginStatus");
    w.String(stats->pluginStatus.c_str());
    // Only what the data decides: the same download sliced otherwise writes the same sidecar.
    const std::pair<const char*, uint64_t> counts[] = {{"dropped", stats->dropped},
                                                       {"duplicates", stats->duplicates},
                                                       {"unrecovered", stats->unrecovered}};
    for (const auto& [name, count] : counts) {
      w.Key(name);
      w.Uint64(count);
    }
  } else {
    w.Key("reason");
    w.String(reason.c_str());
  }
  w.EndObject();
  return std::string(buffer.GetString()) + "\n";
}

std::string PartitionFile::sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace download
}  // namespace orvex
