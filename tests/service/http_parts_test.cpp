// The plain parts of the HTTP requestor: the cookie header, cookie and
// attribute lookup, the proxy record and lists, the transport error mapping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "platform/settings_store.h"
#include "service/http/http_requestor.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;

// The Cookie header joins the auth cookie as AUTH_PRO and the session cookie as PHPSESSID with ';'
// and no space. Without an auth cookie no header is built, even when a session cookie is set.
TEST(HttpRequestorParts, CookieHeader) {
  EXPECT_EQ(HttpRequestor::CookieHeader("a1", "s1"), "Cookie: AUTH_PRO=a1;PHPSESSID=s1");
  EXPECT_EQ(HttpRequestor::CookieHeader("a1", ""), "Cookie: AUTH_PRO=a1");
  EXPECT_EQ(HttpRequestor::CookieHeader("", "s1"), "");
}

// Each Set-Cookie line is split into ';'-separated pieces, and the name must equal a whole piece's
// name, ignoring case, so XTOKEN and TOKENS miss. An empty value gives way to a later line, while
// a value such as deleted is returned as it is.
TEST(HttpRequestorParts, GetCookieValue) {
  struct Case {
    std::vector<std::string> cookies;
    const char* name;
    const char* value;
  } cases[] = {
      {{"TOKEN=abc; path=/"}, "TOKEN", "abc"},
      {{"token=abc"}, "TOKEN", "abc"},                          // name case ignored
      {{"path=/; TOKEN=abc"}, "TOKEN", "abc"},                  // not the first piece
      {{"TOKEN=; path=/", "TOKEN=second"}, "TOKEN", "second"},  // an empty value does not win
      {{"XTOKEN=abc"}, "TOKEN", ""},
      {{"TOKENS=abc"}, "TOKEN", ""},
      {{"TOKEN=deleted; expires=Thu, 01 Jan 1970"}, "TOKEN", "deleted"},
      {{}, "TOKEN", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HttpRequestor::GetCookieValue(c.cookies, c.name), c.value) << c.name;
  }
}

// The header name matches ignoring case. With a key, the value is read as ';'-separated key=value
// pairs. Without a key, the whole value is returned. A missing header or key gives an empty
// string.
TEST(HttpRequestorParts, FindHeaderValue) {
  std::map<std::string, std::string> headers{{"x-velmorws-idt-status", "code=4003;msg=busy"},
                                             {"x-velmorws-idt-stream-id", "s-9"}};
  EXPECT_EQ(HttpRequestor::FindHeaderValue(headers, "x-velmorws-idt-status", "code"), "4003");
  EXPECT_EQ(HttpRequestor::FindHeaderValue(headers, "X-Velmorws-Idt-Status", "msg"), "busy");
  EXPECT_EQ(HttpRequestor::FindHeaderValue(headers, "x-velmorws-idt-stream-id"), "s-9");
  EXPECT_EQ(HttpRequestor::FindHeaderValue(headers, "x-velmorws-idt-stream-id", "code"), "");
  EXPECT_EQ(HttpRequestor::FindHeaderValue(headers, "x-velmorws-idt-chunk-range"), "");
}

// ProxyForScheme accepts one proxy for every scheme, or per-scheme entries split by ';' or a
// space. It returns the https entry when the flag is true and the http entry otherwise, or empty
// when that scheme has none. CurlNoProxyList turns '*.' into a leading '.', accepts ';', space or
// ',' separators, and expands <local> to localhost and both loopback addresses.
TEST(HttpRequestorParts, ProxyListsInLibcurlForm) {
  EXPECT_EQ(ProxyForScheme("proxy.corp:3128", true), "proxy.corp:3128");
  EXPECT_EQ(ProxyForScheme("http=p1:80;https=p2:443", true), "p2:443");
  EXPECT_EQ(ProxyForScheme("http=p1:80 https=p2:443", false), "p1:80");
  EXPECT_EQ(ProxyForScheme("https=p2:443", false), "");
  EXPECT_EQ(ProxyForScheme("", false), "");
  EXPECT_EQ(CurlNoProxyList("*.corp.example; intranet,<local>"),
            ".corp.example,intranet,localhost,127.0.0.1,::1");
  EXPECT_EQ(CurlNoProxyList(""), "");
}

// The directory name joins the process id with a random number, so parallel runs never share a
// settings file. Before any save, the query returns kFalse, leaves the passed config as it was,
// and the load gives a default config. After saving, a second store on the same file reads back
// the same record, with the named-proxy access type stored as dword 3.
TEST(HttpRequestorParts, ProxyConfigRoundTripsThroughTheSettings) {
  std::random_device rd;
  fs::path dir = fs::temp_directory_path() / ("zeph_proxy_test_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
  {
    SettingsStore store(dir / "settings.ini");
    ProxyConfig found;
    found.proxy = "untouched";
    EXPECT_EQ(QueryActiveUserProxyConfig(store, found), kFalse);  // no record: environment decides
    EXPECT_EQ(found.proxy, "untouched");
    EXPECT_EQ(LoadProxyConfig(store), ProxyConfig{});

    ProxyConfig saved{ProxyConfig::kNamedProxy, "proxy.corp:3128", "<local>"};
    ASSERT_EQ(SaveProxyConfig(store, saved), kOk);
    SettingsStore reread(dir / "settings.ini");
    EXPECT_EQ(LoadProxyConfig(reread), saved);
    EXPECT_EQ(QueryActiveUserProxyConfig(reread, found), kOk);
    EXPECT_EQ(found, saved);
    EXPECT_EQ(reread.GetDword("SOFTWARE\\VelmorDataSMB", "ProxyConfig_AccessType"), 3u);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// libcurl codes map onto the numbered transport errors. Several curl codes share a number: both
// receive failures give 12030 and both TLS failures give 12175. The last two checks tie the named
// statuses to the facility form of 12002 and 12029.
TEST(HttpRequestorParts, TransportErrorsOfLibcurl) {
  struct Case {
    CURLcode code;
    int number;
  } cases[] = {
      {CURLE_OK, 0},
      {CURLE_OPERATION_TIMEDOUT, 12002},
      {CURLE_COULDNT_RESOLVE_HOST, 12007},
      {CURLE_COULDNT_CONNECT, 12029},
      {CURLE_RECV_ERROR, 12030},
      {CURLE_PARTIAL_FILE, 12030},
      {CURLE_GOT_NOTHING, 12152},
      {CURLE_PEER_FAILED_VERIFICATION, 12175},
      {CURLE_SSL_CONNECT_ERROR, 12175},
      {CURLE_OUT_OF_MEMORY, 12004},
  };
  for (const Case& c : cases) EXPECT_EQ(TransportErrorFromCurl(c.code), c.number) << c.code;
  EXPECT_EQ(kHttpTimeout, static_cast<Status>(0x804F2EE2u));
  EXPECT_EQ(kHttpCannotConnect, static_cast<Status>(0x804F2EFDu));
}

}  // namespace
}  // namespace zeph
