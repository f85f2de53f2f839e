// A loopback HTTP server for tests that check the exact requests the remote store sends and
// how it handles answers: every GET and POST is recorded (the last one kept) and answered
// with the current canned answer, including answers the emulator never sends.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace zeph::test {

struct CannedAnswer {
  int status = 200;
  std::string body = "{\"result\":1}";
  std::string cookie;     // Set-Cookie value, none when empty
  std::string idtStatus;  // x-velmorws-idt-status value, none when empty
  std::string contentType = "application/json";
};

// A request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // raw, query included
  std::string body;
  std::string contentType;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::multimap<std::string, std::string> form;     // the body as the server decodes it

  // The value of a header (the name in any case), empty when there is none.
  std::string header(const std::string& name) const;
};

// A form body the way a server reads it: fields split at "&", each at its first "=", then
// percent-decoded.
std::multimap<std::string, std::string> DecodeForm(const std::string& body);

// Listens on 127.0.0.1 on a free port from construction until destruction.
class CannedHttpServer {
 public:
  CannedHttpServer();
  ~CannedHttpServer();
  CannedHttpServer(const CannedHttpServer&) = delete;
  CannedHttpServer& operator=(const CannedHttpServer&) = delete;

  void Answer(CannedAnswer answer);
  // A JSON body with this status.
  void Answer(std::string body, int status = 200);

  RecordedRequest last();
  int count();  // requests served so far
  std::string base() const;  // "http://127.0.0.1:PORT"

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zeph::test
