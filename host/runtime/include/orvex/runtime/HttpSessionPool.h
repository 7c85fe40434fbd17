// A pool of KvHttp sessions, keyed by service address.
//
// addSession registers sessions for the address of the "Host" option; pop hands an idle session
// out exclusively, or makes a new one from the key's options when none is idle (so sessions
// dropped after failures never starve the pool); push gives a session back for reuse. An unknown
// key gives an empty pointer. All operations are thread-safe.
//
// Bounded however often a client registers sessions (each reconnect adds some): a key keeps at
// most kMaxIdlePerKey idle sessions, the newest, and the pool at most kMaxKeys keys, forgetting
// the one registered longest ago.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvex/host/ResultStatus.h"
#include "orvex/runtime/Export.h"
#include "orvex/runtime/KvHttp.h"

namespace orvex {

class ORVEX_RUNTIME_API HttpSessionPool {
 public:
  // Makes one session from the options of its key. Replaceable for tests.
  using SessionFactory = std::function<std::shared_ptr<KvHttp>(const SessionOptions&)>;

  // What the pool did so far, for diagnostics and tests.
  struct Stats {
    uint64_t pops = 0;     // sessions handed out
    uint64_t pushes = 0;   // sessions given back
    uint64_t created = 0;  // sessions made (by addSession and by pop)
    uint64_t misses = 0;   // pops of an unknown key
  };

  static constexpr size_t kMaxIdlePerKey = 32;
  static constexpr size_t kMaxKeys = 16;

  HttpSessionPool();
  ~HttpSessionPool();

  // Registers `count` new idle sessions under the "Host" option (a string). Later calls for the
  // same key replace its options and add sessions, dropping the oldest idle ones beyond the
  // bound. Fails with INVALID_PARAM when "Host" is
  // missing or not a string, and with UNKNOWN when the factory could not make every session (the
  // ones made are kept).
  ResultStatus addSession(const SessionOptions& options, uint32_t count);

  // An idle or new session for `key`; empty when `key` was never registered or the factory fails.
  std::shared_ptr<KvHttp> pop(const std::string& key);

  // Gives `session` back as idle under `key`. Ignored (the session is freed) for an unknown key,
  // an empty pointer, a session that is already idle or a key that holds its bound.
  void push(const std::string& key, std::shared_ptr<KvHttp> session);

  Stats stats() const;
  size_t idleCount(const std::string& key) const;

  void setSessionFactory(SessionFactory factory);

  HttpSessionPool(const HttpSessionPool&) = delete;
  HttpSessionPool& operator=(const HttpSessionPool&) = delete;

 private:
  struct Entry {
    SessionOptions options;
    std::vector<std::shared_ptr<KvHttp>> idle;  // oldest first
    uint64_t registered = 0;                    // addSession sequence number, for eviction
  };

  void forgetOldestKeys();

  std::shared_ptr<KvHttp> make(const SessionOptions& options);

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  SessionFactory factory_;
  Stats stats_;
  uint64_t registrations_ = 0;
};

}  // namespace orvex
