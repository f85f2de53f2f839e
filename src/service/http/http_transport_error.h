// Status codes of the HTTP requestor and the mapping of libcurl's results to
// the transport error numbers that the message table knows.
//
// - 0x804F0000 + HTTP status: the server answered with a status other than
//   200, 201, 202, 203 and 206.
// - 0x804F0000 + transport error number: the request failed on the way. The
//   numbers are the 12001-and-up series the message table was written for:
//
//   libcurl result                                  number  meaning
//   OPERATION_TIMEDOUT (and our receive time-out)   12002   timed out
//   URL_MALFORMAT                                   12005   invalid URL
//   UNSUPPORTED_PROTOCOL                            12006   unrecognised scheme
//   COULDNT_RESOLVE_HOST, COULDNT_RESOLVE_PROXY     12007   name not resolved
//   ABORTED_BY_CALLBACK (and HttpRequestor Cancel)  12017   operation cancelled
//   COULDNT_CONNECT, PROXY                          12029   cannot connect
//   SEND_ERROR, RECV_ERROR, PARTIAL_FILE            12030   connection aborted
//   GOT_NOTHING, WEIRD_SERVER_REPLY,
//     BAD_CONTENT_ENCODING, HTTP2, HTTP2_STREAM,
//     HTTP3, QUIC_CONNECT_ERROR                     12152   invalid server response
//   TOO_MANY_REDIRECTS                              12156   redirect failed
//   SSL_CONNECT_ERROR, PEER_FAILED_VERIFICATION,
//     SSL_* (certificate, cipher, CA file, CRL,
//     issuer, pinned key, status, engine)           12175   TLS failure
//   anything else                                   12004   internal error
#pragma once

#include <curl/curl.h>

#include "platform/status.h"

namespace zeph {

constexpr Status kHttpStatusBase = static_cast<Status>(0x804F0000u);

// Transport error numbers.
constexpr int kHttpErrorInternal = 12004;
constexpr int kHttpErrorTimeout = 12002;
constexpr int kHttpErrorInvalidUrl = 12005;
constexpr int kHttpErrorUnrecognizedScheme = 12006;
constexpr int kHttpErrorNameNotResolved = 12007;
constexpr int kHttpErrorCancelled = 12017;
constexpr int kHttpErrorCannotConnect = 12029;
constexpr int kHttpErrorConnectionAborted = 12030;
constexpr int kHttpErrorInvalidServerResponse = 12152;
constexpr int kHttpErrorRedirectFailed = 12156;
constexpr int kHttpErrorSecureFailure = 12175;

// 0x804F0000 + n (an HTTP status or a transport error number).
inline constexpr Status HttpStatusCode(int n) { return static_cast<Status>(0x804F0000u + static_cast<unsigned>(n)); }

constexpr Status kHttpTimeout = HttpStatusCode(kHttpErrorTimeout);
constexpr Status kHttpCancelled = HttpStatusCode(kHttpErrorCancelled);
constexpr Status kHttpCannotConnect = HttpStatusCode(kHttpErrorCannotConnect);
constexpr Status kHttpSecureFailure = HttpStatusCode(kHttpErrorSecureFailure);

// True for the HTTP statuses that count as success: 200, 201, 202, 203, 206.
bool IsHttpSuccess(long httpStatus);

// The transport error number of a libcurl result (table above); 0 for CURLE_OK.
int TransportErrorFromCurl(CURLcode code);

}  // namespace zeph
