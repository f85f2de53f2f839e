// A small HTTP file server on loopback for the update tests.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zeph::test {

using namespace std::chrono_literals;

// Serves `files` by path; remembers every path asked for. With `hold` set, requests for
// the description wait until released (or the server stops).
class FileServer {
 public:
  // Every GET runs one handler under mu_. The hold wait gives up mu_ while it sleeps, so Put,
  // Release and other requests go on meanwhile.
  FileServer() {
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mu_);
      requested_.push_back(req.path);
      // Only paths longer than four characters that end in ".xml" are held. held_ tells WaitHeld
      // that such a request arrived, and the wait ends on Release or after 30 s.
      if (hold_ && req.path.size() > 4 && req.path.substr(req.path.size() - 4) == ".xml") {
        held_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, 30s, [this] { return !hold_; });
      }
      // The lookup happens after any hold, so a Put or Remove made while a request is held decides
      // what that request gets.
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // Binding to any free loopback port before listening makes base() known at once. The loop then
    // waits up to 10 s for the listener to run.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  }
  ~FileServer() {
    // Release comes first, so a held handler returns at once instead of keeping stop and join
    // waiting for up to 30 s.
    Release();
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void Put(const std::string& path, std::string body) {
    std::lock_guard g(mu_);
    files_[path] = std::move(body);
  }
  void Remove(const std::string& path) {
    std::lock_guard g(mu_);
    files_.erase(path);
  }
  void Hold() {
    std::lock_guard g(mu_);
    hold_ = true;
  }
  bool WaitHeld(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return held_; });
  }
  void Release() {
    std::lock_guard g(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  // Returns a copy, so callers can inspect it while the server keeps recording.
  std::vector<std::string> requested() {
    std::lock_guard g(mu_);
    return requested_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> requested_;
  bool hold_ = false, held_ = false;
};

}  // namespace zeph::test
