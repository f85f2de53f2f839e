/*
 * Maps the outcome of a libcurl transfer onto the requestor's status scheme. IsHttpSuccess decides
 * which answered HTTP statuses count as success. TransportErrorFromCurl turns a libcurl result
 * into a transport error number, which HttpStatusCode then offsets by 0x804F0000.
 */
#include "service/http/http_transport_error.h"

namespace zeph {

// Only these five statuses succeed, so 204 and any 3xx answer that reaches here are failures.
bool IsHttpSuccess(long httpStatus) {
  switch (httpStatus) {
    case 200: case 201: case 202: case 203: case 206: return true;
    default: return false;
  }
}

int TransportErrorFromCurl(CURLcode code) {
  switch (code) {
    // CURLE_OK gives 0, which is distinct from every error number, since those all start at 12002.
    case CURLE_OK:
      return 0;
    case CURLE_OPERATION_TIMEDOUT:
      return kHttpErrorTimeout;
    case CURLE_URL_MALFORMAT:
      return kHttpErrorInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kHttpErrorUnrecognizedScheme;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kHttpErrorNameNotResolved;
    case CURLE_ABORTED_BY_CALLBACK:
      return kHttpErrorCancelled;
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
      return kHttpErrorCannotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return kHttpErrorConnectionAborted;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
      return kHttpErrorInvalidServerResponse;
    case CURLE_TOO_MANY_REDIRECTS:
      return kHttpErrorRedirectFailed;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return kHttpErrorSecureFailure;
    // Any libcurl result not listed above falls back to the internal error 12004.
    default:
      return kHttpErrorInternal;
  }
}

}  // namespace zeph
