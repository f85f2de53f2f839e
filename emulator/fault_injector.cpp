/*
 * Keeps a rule and a request counter per endpoint name under a mutex. configure parses a text spec
 * into rules through set, and decide counts each request and turns the rates into a FaultDecision
 * through fires.
 */
#include "fault_injector.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace zeph::emulator {

void FaultInjector::set(const std::string& endpoint, const FaultRule& rule) {
  std::lock_guard guard(mutex_);
  rules_[endpoint] = State{rule, 0};
  any_ = true;
}

void FaultInjector::clear() {
  std::lock_guard guard(mutex_);
  rules_.clear();
  any_ = false;
}

bool FaultInjector::fires(double rate, std::uint64_t n) {
  if (rate <= 0) return false;
  if (rate >= 1) return true;
  // Fires when n*rate crosses an integer: for 0.4, requests 3 (1 over 0) and 5 (2 over 1) fire.
  // Rates of 1 or more always fire.
  return std::floor(static_cast<double>(n) * rate) > std::floor(static_cast<double>(n - 1) * rate);
}

FaultDecision FaultInjector::decide(std::string_view endpoint) {
  if (!any_) return {};
  std::lock_guard guard(mutex_);
  // Checked again under the mutex, since clear may run between the unlocked flag read and taking
  // the lock.
  if (rules_.empty()) return {};
  auto it = rules_.find(endpoint);
  if (it == rules_.end()) it = rules_.find("*");
  if (it == rules_.end()) return {};
  State& s = it->second;
  std::uint64_t n = ++s.count;
  FaultDecision d;
  d.error = fires(s.rule.error_rate, n);
  // error and drop use the same n, so a request that gets the error is never also dropped.
  d.drop = !d.error && fires(s.rule.drop_rate, n);
  d.bad_md5 = fires(s.rule.md5_rate, n);
  d.delay_ms = s.rule.delay_ms;
  return d;
}

bool FaultInjector::configure(const std::string& spec) {
  std::stringstream all(spec);
  std::string one;
  while (std::getline(all, one, ';')) {
    if (one.empty()) continue;
    // The last ':' splits, so endpoint names may contain ':'. A value must be a whole non-negative
    // number, and a delay over 60000 is rejected.
    auto colon = one.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    FaultRule rule;
    std::stringstream parts(one.substr(colon + 1));
    std::string kv;
    while (std::getline(parts, kv, ',')) {
      auto eq = kv.find('=');
      if (eq == std::string::npos) return false;
      std::string k = kv.substr(0, eq);
      char* end = nullptr;
      double v = std::strtod(kv.c_str() + eq + 1, &end);
      if (end == kv.c_str() + eq + 1 || *end != '\0' || v < 0) return false;
      if (k == "error") rule.error_rate = v;
      else if (k == "drop") rule.drop_rate = v;
      else if (k == "md5") rule.md5_rate = v;
      else if (k == "delay" && v <= 60000) rule.delay_ms = static_cast<int>(v);
      else return false;
    }
    set(one.substr(0, colon), rule);
  }
  return true;
}

}  // namespace zeph::emulator
