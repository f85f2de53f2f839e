// Connection handling of the emulator's server: requests that arrive together in one
// segment, a body followed at once by the next request, are each answered in order; a
// head that comes in pieces waits for its end; requests the fast path declines are
// answered by the general one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "emulator_fixture.h"

namespace zeph::emulator::test {

namespace {

class PlainConnection : public EmulatorTest {
 protected:
  void SetUp() override {
    extra_args = {"--plain"};
    EmulatorTest::SetUp();
  }
  // Sends text in one write on a new connection to the API host and reads until the
  // server closes the connection (deadline 10 s).
  std::string exchange(const std::string& text) { return exchange_parts({text}); }

  // As exchange(), sending each part in its own write; before every part after the
  // first, checks (when quiet) that the server has not answered in 100 ms what it has so far.
  std::string exchange_parts(const std::vector<std::string>& parts, bool quiet = true) {
    std::string base = emu->lines.at("api_base");
    int port = std::stoi(base.substr(base.rfind(':') + 1));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0 && quiet) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 100), 0) << "answered before part " << i << " was sent";
      }
      EXPECT_EQ(::send(fd, parts[i].data(), parts[i].size(), MSG_NOSIGNAL), static_cast<ssize_t>(parts[i].size()));
    }
    std::string answer;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
  }
};

TEST_F(PlainConnection, RequestsSentTogetherAreAnsweredInOrder) {
  std::string form = "loginname=alice&password=wrong&domain=demo";
  std::string login = "POST /2nddomain/loginnorandom HTTP/1.1\r\nHost: x\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                      std::to_string(form.size()) + "\r\n\r\n" + form;
  std::string missing = "GET /no/such/endpoint HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string last = "GET /account/getspace HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::string answer = exchange(login + missing + last);
  auto first = answer.find("HTTP/1.1 200");
  auto second = answer.find("HTTP/1.1 404");
  auto third = answer.find("HTTP/1.1 401");
  ASSERT_NE(first, std::string::npos) << answer;
  ASSERT_NE(second, std::string::npos) << answer;
  ASSERT_NE(third, std::string::npos) << answer;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_NE(answer.find("\"state\":1203"), std::string::npos) << answer;
}

TEST_F(PlainConnection, HeadInPiecesWaitsForItsEnd) {
  std::string form = "loginname=alice&password=wrong&domain=demo";
  std::string head = "POST /2nddomain/loginnorandom HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                     std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n";
  std::string answer = exchange_parts({head.substr(0, 20), head.substr(20, 30), head.substr(50) + form.substr(0, 9),
                                       form.substr(9)});
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\"state\":1203"), std::string::npos) << answer;
}

// Bodies in chunks, an expected "100 Continue", an old protocol version: the general
// server's way, each with the same answer as a plain request.
TEST_F(PlainConnection, RequestsTheFastPathDeclinesAreStillServed) {
  std::string form = "loginname=alice&password=wrong&domain=demo";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", form.size());
  std::string chunked = "POST /2nddomain/loginnorandom HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                        "Connection: close\r\n\r\n" +
                        std::string(size) + "\r\n" + form + "\r\n0\r\n\r\n";
  std::string expect = "POST /2nddomain/loginnorandom HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                       "Content-Length: " + std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n";
  std::string old = "POST /2nddomain/loginnorandom HTTP/1.0\r\nContent-Length: " + std::to_string(form.size()) +
                    "\r\n\r\n" + form;
  std::string answer = exchange(chunked);
  EXPECT_NE(answer.find("\"state\":1203"), std::string::npos) << answer;
  answer = exchange_parts({expect, form}, false);
  EXPECT_EQ(answer.rfind("HTTP/1.1 100 Continue\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\"state\":1203"), std::string::npos) << answer;
  answer = exchange(old);
  EXPECT_NE(answer.find("\"state\":1203"), std::string::npos) << answer;
}

}  // namespace
}  // namespace zeph::emulator::test
