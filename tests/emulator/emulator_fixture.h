// Test fixture: starts the real zeph-emulator on port 0 with a temporary data folder,
// reads its start-up lines with a deadline, and stops it with SIGTERM. Requests go
// over real HTTPS through libcurl (Http below).
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zeph::emulator::test {

struct HttpResult {
  long status = 0;
  CURLcode code = CURLE_OK;
  std::string body;
  std::vector<std::string> set_cookies;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string cookie(const std::string& name) const;
};

class Http {
 public:
  explicit Http(std::string ca_file) : ca_(std::move(ca_file)) {}
  // method GET or POST; body sent raw; headers "Name: value".
  HttpResult request(const std::string& method, const std::string& url, const std::string& body = {},
                     const std::vector<std::string>& headers = {}, const std::string& cookie = {}) const;

 private:
  std::string ca_;
};

class Emulator {
 public:
  explicit Emulator(const std::string& data_dir, std::vector<std::string> extra = {});
  ~Emulator();
  void stop();
  std::map<std::string, std::string> lines;  // api_base, file_base, ca_file, admin_token
  std::map<std::string, std::string> passwords;  // demo user -> password
  int pid = -1;
};

// A signed-in session of one account (or of an upload code).
struct Session {
  std::string auth, sessid;
  std::string cookie() const { return "AUTH_PRO=" + auth + ";PHPSESSID=" + sessid; }
};

class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void restart();
  std::string api(const std::string& path) const { return emu->lines.at("api_base") + path; }
  std::string file(const std::string& path) const { return emu->lines.at("file_base") + path; }
  HttpResult get(const std::string& url, const Session& s) const { return http->request("GET", url, {}, {}, s.cookie()); }
  HttpResult post(const std::string& url, const std::string& form, const Session& s) const {
    return http->request("POST", url, form, {"Content-Type: application/x-www-form-urlencoded"}, s.cookie());
  }
  Session login(const std::string& user);
  // Uploads data into dir through the stream endpoints; returns the new file id.
  std::string upload(const Session& s, const std::string& dir, const std::string& name, const std::string& data);

  std::string data_dir;
  std::unique_ptr<Emulator> emu;
  std::unique_ptr<Http> http;
  std::vector<std::string> extra_args;
};

// A field of a flat JSON answer ("key":"text" or "key":number), as text.
std::string json_field(const std::string& body, const std::string& key);

}  // namespace zeph::emulator::test
