#include "PartitionFile.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "FileIo.h"

namespace orvex {
namespace download {
namespace {

// The fastest level: compressing at the default level costs more time than fetching the data
// takes from a nearby service, for files about 30% smaller.
constexpr int kGzipLevel = 1;
// A sidecar is a few hundred bytes; anything much larger is not one of ours.
constexpr uint64_t kMaxSidecarBytes = 1 << 20;
constexpr char kHeader[] = "time,value,data\n";

// Opens `temp` for writing, empty and locked; -1 with `error` set when it cannot. The lock keeps
// a second download writing the same partition at the same time (an overlapping cron run,
// overlapping shards) from mixing its bytes in: that one fails the partition instead. A file left
// by a killed run holds no lock and is simply written over.
int openLocked(const std::string& temp, std::string& error) {
  // Readable too: a large gzip file is written through a mapping.
  const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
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

// What a rename needs to survive a crash. A data file is flushed before it is renamed, so that a
// file under its final name is whole; its sidecar is renamed after it and then the directory,
// which holds both names, is flushed once. The sidecar itself is not flushed: one that a crash
// cut short does not parse, and its partition is fetched again.
enum class Flush { kFile, kDirectory };

// Renames the locked temporary file `fd` to `path` and closes it, flushing as `flush` says.
std::string commit(int fd, const std::string& dir, const std::string& temp, const std::string& path,
                   Flush flush) {
  std::string error;
  if (flush == Flush::kFile && ::fsync(fd) != 0) {
    error = errnoText("cannot flush", temp);
  } else if (::rename(temp.c_str(), path.c_str()) != 0) {
    // Renamed while still locked, so that no other writer opens this file in between.
    error = errnoText("cannot rename", temp);
  }
  ::close(fd);
  if (!error.empty() || flush != Flush::kDirectory) return error;
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return "";
}

// Writes `bytes` to `path` through a temporary file that is renamed.
std::string writeAtomically(const std::string& dir, const std::string& path, const char* bytes,
                            size_t size, Flush flush) {
  const std::string temp = path + ".part";
  std::string error;
  const int fd = openLocked(temp, error);
  if (fd < 0) return error;
  if (!writeAll(fd, bytes, size)) {
    error = errnoText("cannot write", temp);
    ::close(fd);
    return error;
  }
  return commit(fd, dir, temp, path, flush);
}

std::string writeAtomically(const std::string& dir, const std::string& path,
                            const std::string& bytes, Flush flush) {
  return writeAtomically(dir, path, bytes.data(), bytes.size(), flush);
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }
  void update(const void* data, size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  // Lower-case hex.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
      text += kHex[digest[i] >> 4];
      text += kHex[digest[i] & 15];
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// libdeflate's compressors, kept for the next file: one takes a few hundred KB, which a fresh one
// would fault in again for every file. Thread-safe.
class CompressorPool {
 public:
  ~CompressorPool() {
    for (libdeflate_compressor* c : idle_) libdeflate_free_compressor(c);
  }
  libdeflate_compressor* take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        libdeflate_compressor* c = idle_.back();
        idle_.pop_back();
        return c;
      }
    }
    libdeflate_compressor* c = libdeflate_alloc_compressor(kGzipLevel);
    if (c == nullptr) throw std::bad_alloc();
    return c;
  }
  void give(libdeflate_compressor* c) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(c);
  }

 private:
  std::mutex mutex_;
  std::vector<libdeflate_compressor*> idle_;
};

// Standard gzip (RFC 1952) through libdeflate, several times faster than zlib at the same level.
class Compressor {
 public:
  Compressor() : c_(pool().take()) {}
  ~Compressor() { pool().give(c_); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  libdeflate_compressor* get() const { return c_; }

 private:
  static CompressorPool& pool() {
    static CompressorPool pool;
    return pool;
  }
  libdeflate_compressor* c_;
};

// A scratch file (openScratch), closed when destroyed.
struct ScratchFile {
  explicit ScratchFile(const std::string& prefix) : fd(openScratch(prefix)) {}
  ~ScratchFile() {
    if (fd >= 0) ::close(fd);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const int fd;
};

// A file mapped into memory, unmapped when destroyed.
class Mapping {
 public:
  Mapping(int fd, size_t size, bool writable) : size_(size) {
    data_ = ::mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  }
  ~Mapping() {
    if (ok()) ::munmap(data_, size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  bool ok() const { return data_ != MAP_FAILED; }
  char* data() const { return static_cast<char*>(data_); }

 private:
  void* data_;
  size_t size_;
};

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
  std::string meta;
  const bool read =
      readRegularFile(metaPath_, kMaxSidecarBytes,
                      [&meta](const char* part, size_t size) { meta.append(part, size); });
  rapidjson::Document doc;
  if (!read || doc.Parse(meta.c_str()).HasParseError() || !doc.IsObject()) return false;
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
  // Hashed as read, so that checking a day of any size takes bounded memory.
  Sha256 sha;
  uint64_t size = 0;
  const bool whole = readRegularFile(dataPath_, bytes->value.GetUint64(),
                                     [&sha, &size](const char* part, size_t partSize) {
                                       sha.update(part, partSize);
                                       size += partSize;
                                     });
  return whole && size == bytes->value.GetUint64() && sha.hex() == text("sha256");
}

std::string PartitionFile::writeComplete(PartitionPieces& pieces,
                                         const PartitionStats& stats) const {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return "cannot create " + dir_ + ": " + ec.message();
  Written data;
  std::string error = !gzip_             ? writePlain(pieces, data)
                      : pieces.spilled() ? writeGzipThroughFiles(pieces, data)
                                         : writeGzipInMemory(pieces, data);
  if (error.empty()) {
    const PartitionPieces::Totals totals = pieces.totals();
    error = writeAtomically(dir_, metaPath_, sidecar("complete", &totals, &stats, data, ""),
                            Flush::kDirectory);
  }
  // One data file per partition: the other format's, from an earlier download, would be served
  // again beside this one.
  if (error.empty()) ::unlink(otherFormatPath().c_str());
  return error;
}

std::string PartitionFile::writePlain(PartitionPieces& pieces, Written& data) const {
  const std::string temp = dataPath_ + ".part";
  std::string error;
  const int fd = openLocked(temp, error);
  if (fd < 0) return error;
  Sha256 sha;
  const auto sink = [&](const char* bytes, size_t size) {
    sha.update(bytes, size);
    data.bytes += size;
    if (writeAll(fd, bytes, size)) return true;
    error = errnoText("cannot write", temp);
    return false;
  };
  if (sink(kHeader, sizeof kHeader - 1)) {
    const std::string problem = pieces.write(sink);
    if (error.empty()) error = problem;
  }
  if (!error.empty()) {
    ::close(fd);
    return error;
  }
  data.sha256 = sha.hex();
  return commit(fd, dir_, temp, dataPath_, Flush::kFile);
}

std::string PartitionFile::writeGzipInMemory(PartitionPieces& pieces, Written& data) const {
  std::string text;
  text.reserve(sizeof kHeader + pieces.totals().textBytes);
  text.append(kHeader, sizeof kHeader - 1);
  pieces.write([&text](const char* bytes, size_t size) {
    text.append(bytes, size);
    return true;
  });
  const Compressor compressor;
  // Not zero-filled: only the part written is kept.
  const size_t bound = libdeflate_gzip_compress_bound(compressor.get(), text.size());
  const std::unique_ptr<char[]> out(new char[bound]);
  data.bytes =
      libdeflate_gzip_compress(compressor.get(), text.data(), text.size(), out.get(), bound);
  data.sha256 = sha256(out.get(), data.bytes);
  std::string().swap(text);
  return writeAtomically(dir_, dataPath_, out.get(), data.bytes, Flush::kFile);
}

// libdeflate compresses whole buffers: the text is put in order into a file, and both it and the
// output are mapped rather than held, so the memory taken stays bounded.
std::string PartitionFile::writeGzipThroughFiles(PartitionPieces& pieces, Written& data) const {
  const std::string textPath = dir_ + "/" + partition_.day + ".text";
  const ScratchFile textFile(textPath);
  if (textFile.fd < 0) return errnoText("cannot create a file at", textPath);
  size_t textSize = 0;
  std::string error;
  const auto sink = [&](const char* bytes, size_t size) {
    textSize += size;
    if (writeAll(textFile.fd, bytes, size)) return true;
    error = errnoText("cannot write", textPath);
    return false;
  };
  if (sink(kHeader, sizeof kHeader - 1)) {
    const std::string problem = pieces.write(sink);
    if (error.empty()) error = problem;
  }
  if (!error.empty()) return error;
  const Mapping text(textFile.fd, textSize, false);
  if (!text.ok()) return errnoText("cannot map", textPath);

  const std::string temp = dataPath_ + ".part";
  const int fd = openLocked(temp, error);
  if (fd < 0) return error;
  const Compressor compressor;
  const size_t bound = libdeflate_gzip_compress_bound(compressor.get(), textSize);
  if (::ftruncate(fd, static_cast<off_t>(bound)) != 0) {
    error = errnoText("cannot grow", temp);
  } else {
    const Mapping out(fd, bound, true);
    if (!out.ok()) {
      error = errnoText("cannot map", temp);
    } else {
      data.bytes =
          libdeflate_gzip_compress(compressor.get(), text.data(), textSize, out.data(), bound);
      data.sha256 = sha256(out.data(), data.bytes);
    }
  }
  if (error.empty() && ::ftruncate(fd, static_cast<off_t>(data.bytes)) != 0) {
    error = errnoText("cannot truncate", temp);
  }
  if (!error.empty()) {
    ::close(fd);
    return error;
  }
  return commit(fd, dir_, temp, dataPath_, Flush::kFile);
}

std::string PartitionFile::writeFailed(const std::string& reason) const {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return "cannot create " + dir_ + ": " + ec.message();
  return writeAtomically(dir_, metaPath_, sidecar("failed", nullptr, nullptr, {}, reason),
                         Flush::kDirectory);
}

std::string PartitionFile::sidecar(const std::string& status, const PartitionPieces::Totals* totals,
                                   const PartitionStats* stats, const Written& data,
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
  if (totals != nullptr && stats != nullptr) {
    w.Key("records");
    w.Uint64(totals->records);
    w.Key("first");
    totals->any ? w.Int64(totals->first) : w.Null();
    w.Key("last");
    totals->any ? w.Int64(totals->last) : w.Null();
    w.Key("bytes");
    w.Uint64(data.bytes);
    w.Key("sha256");
    w.String(data.sha256.c_str());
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

std::string PartitionFile::sha256(const char* bytes, size_t size) {
  Sha256 sha;
  sha.update(bytes, size);
  return sha.hex();
}

}  // namespace download
}  // namespace orvex
