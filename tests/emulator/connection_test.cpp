// Connection handling of the emulator's server: requests that arrive together in one
// segment, a body followed at once by the next request, are each answered in order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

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
  std::string exchange(const std::string& text) {
    std::string base = emu->lines.at("api_base");
    int port = std::stoi(base.substr(base.rfind(':') + 1));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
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

}  // namespace
}  // namespace zeph::emulator::test
