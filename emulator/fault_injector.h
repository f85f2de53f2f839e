// Deterministic fault injection, off by default. Rules are kept per endpoint name
// (the route key, e.g. "idtv1/stream/write", or "*" for every endpoint). A rate r in
// [0,1] fires on the requests where floor(n*r) steps up (n counts the endpoint's
// requests from 1), so a rate of 0.25 hits every 4th request, always the same ones.
// Thread-safe (one mutex, not taken while no rule is set).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zeph::emulator {

struct FaultRule {
  double error_rate = 0;    // answer 503 with a refusal envelope
  double drop_rate = 0;     // cut the connection after the headers
  double md5_rate = 0;      // a wrong stream MD5 on stream close
  int delay_ms = 0;         // wait before answering (every request)
};

struct FaultDecision {
  bool error = false;
  bool drop = false;
  bool bad_md5 = false;
  int delay_ms = 0;
};

class FaultInjector {
 public:
  void set(const std::string& endpoint, const FaultRule& rule);
  void clear();
  // Counts the request and decides. The endpoint's own rule wins over "*".
  FaultDecision decide(std::string_view endpoint);
  // Parses "ENDPOINT:error=R,drop=R,md5=R,delay=MS" (several separated by ";").
  bool configure(const std::string& spec);

 private:
  struct State {
    FaultRule rule;
    std::uint64_t count = 0;
  };
  static bool fires(double rate, std::uint64_t n);
  std::mutex mutex_;
  std::map<std::string, State, std::less<>> rules_;
  std::atomic<bool> any_{false};  // rules_ is not empty: read without the mutex
};

}  // namespace zeph::emulator
