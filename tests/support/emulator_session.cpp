/*
 * Signs a user in to the emulator with the same login form the client posts, through a fresh
 * HttpRequestor, and gathers what later remote-store tests need. The request's callback fulfils a
 * shared promise; the test thread waits on it for kEmulatorDeadline, then parses the JSON envelope
 * and copies the hosts, cookies and options into the result. Each failing step is recorded with a
 * gtest EXPECT and returns early with ok still false.
 */
#include "support/emulator_session.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <utility>

#include "core/service_addresses.h"
#include "service/json/json_fields.h"
#include "service/remote/json_response.h"
#include "service/remote/remote_call.h"

namespace zeph::test {

using namespace std::chrono_literals;

HttpRequestorOptions EmulatorRequestorOptions(const emulator::test::Emulator& emu) {
  HttpRequestorOptions o;
  // count() is checked first because at() would throw when the emulator named no CA file; caFile
  // then stays empty.
  o.caFile = emu.lines.count("ca_file") ? emu.lines.at("ca_file") : std::string();
  o.connectTimeout = 5s;
  o.receiveTimeout = 10s;
  return o;
}

EmulatorSignIn SignInToEmulator(const emulator::test::Emulator& emu, const std::string& user) {
  EmulatorSignIn in;
  const HttpRequestorOptions options = EmulatorRequestorOptions(emu);
  HttpRequestor requestor;
  EXPECT_EQ(requestor.Initialize(emu.lines.at("api_base"), options), kOk);
  HttpRequest request;
  request.verb = "POST";
  request.path = ServiceAddresses::kLoginPath;
  request.headers = "Content-Type: application/x-www-form-urlencoded";
  // The login form's placeholders are filled in order: the user name, the password the emulator
  // printed for it, "demo", and an empty last value.
  request.body = FormatPlaceholders(ServiceAddresses::kLoginForm,
                                    {user, emu.passwords.at(user), "demo", ""});
  // The promise is owned through a shared_ptr that the callback captures, so it stays alive if the
  // callback fires after this function has returned on a timeout.
  auto done = std::make_shared<std::promise<std::pair<Status, HttpResponse>>>();
  auto future = done->get_future();
  const Status sent = requestor.SendRequest(
      std::move(request), [done](Status s, HttpResponse r) { done->set_value({s, std::move(r)}); });
  EXPECT_EQ(sent, kOk);
  // Returns before waiting when the request could not even be sent.
  if (Failed(sent)) return in;
  const bool answered = future.wait_for(kEmulatorDeadline) == std::future_status::ready;
  EXPECT_TRUE(answered) << "no answer to the login of " << user;
  if (!answered) return in;
  auto [status, response] = future.get();
  EXPECT_EQ(status, kOk);
  JsonResponse envelope;
  EXPECT_EQ(envelope.Parse(response.body), kOk) << response.body;
  // Hosts, cookies and options are filled before the envelope check, so a caller gets them even
  // when ok stays false.
  in.values.apiBase = emu.lines.at("api_base");
  in.values.fileBase = emu.lines.at("file_base");
  in.values.authCookie = HttpRequestor::GetCookieValue(response.setCookies, "AUTH_PRO");
  in.values.sessionCookie = HttpRequestor::GetCookieValue(response.setCookies, "PHPSESSID");
  in.values.options = options;
  if (!envelope.object) return in;
  in.ok = true;
  // "dirid" arrives as decimal text; when it is missing rootId stays empty, and a missing
  // "issubaccount" leaves subAccount false.
  if (const std::string* dir = json::TextField(*envelope.object, "dirid"))
    in.rootId = json::DecimalToU64(*dir);
  if (auto sub = json::NumberField<std::int32_t>(*envelope.object, "issubaccount"))
    in.subAccount = *sub != 0;
  return in;
}

}  // namespace zeph::test
