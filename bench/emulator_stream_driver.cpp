// Drives one stream upload into zeph-emulator the way the client does: one
// keep-alive connection (one libcurl handle) for every open, chunk write and
// close, one stream per 1 MiB group, 32 KiB chunks.
//
//   emulator_stream_driver FILE_BASE CA_FILE|- AUTH_PRO FILE_ID TOKEN DATA_FILE
//
// Prints the number of requests sent; exits non-zero on the first failure.
#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// kGroup is 32 chunks, 1048576 bytes; each group is sent through its own stream.
constexpr std::size_t kChunk = 32768;
constexpr std::size_t kGroup = 32 * kChunk;

// libcurl write callback: appends each piece of the answer body to the std::string passed as
// WRITEDATA and returns its full size, since returning less makes libcurl abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Sends one POST on the shared handle; the answer body in `answer`.
bool Post(CURL* curl, const std::string& url, const std::string& body,
          const std::vector<std::string>& headers, std::string* answer) {
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // An empty "Expect:" header stops libcurl from sending "Expect: 100-continue" and waiting before
  // the body.
  list = curl_slist_append(list, "Expect:");
  answer->clear();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // libcurl does not copy POSTFIELDS, so body must stay alive until curl_easy_perform returns; the
  // explicit size lets chunk data contain zero bytes.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, answer);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The header list is freed after the transfer; every Post sets HTTPHEADER again before its own
  // perform.
  curl_slist_free_all(list);
  // A status of 0 means no answer arrived; any status other than 200 is also a failure.
  if (rc != CURLE_OK || status != 200) {
    std::fprintf(stderr, "%s: %s (HTTP %ld)\n", url.c_str(), curl_easy_strerror(rc), status);
    return false;
  }
  return true;
}

// Pulls a string value out of flat JSON without parsing it: finds "key":" and returns the text up
// to the next double quote, or an empty string when the key is absent. The skip is the key length
// plus 4 (two quotes, the colon and the opening quote), e.g. 13 for stream_id.
std::string Field(const std::string& json, const std::string& key) {
  std::size_t at = json.find("\"" + key + "\":\"");
  if (at == std::string::npos) return {};
  at += key.size() + 4;
  return json.substr(at, json.find('"', at) - at);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s FILE_BASE CA_FILE|- AUTH_PRO FILE_ID TOKEN DATA_FILE\n", argv[0]);
    return 2;
  }
  const std::string base = argv[1], ca = argv[2], auth = argv[3], id = argv[4], token = argv[5];
  std::ifstream in(argv[6], std::ios::binary);
  // A missing or empty DATA_FILE yields no groups, so the driver prints 0 and exits 0.
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  // "-" leaves libcurl's default CA store in place.
  if (ca != "-") curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  const std::string cookie = "Cookie: AUTH_PRO=" + auth;
  std::string answer;
  long requests = 0;
  bool ok = true;
  for (std::size_t g = 0; ok && g < data.size(); g += kGroup) {
    // end is the group's last byte, inclusive: with 2621440 bytes the groups are 0-1048575,
    // 1048576-2097151 and 2097152-2621439.
    const std::size_t end = std::min(data.size(), g + kGroup) - 1;
    ok = Post(curl, base + "/idtv1/stream/open/" + id,
              "version=smb_1.0.0.1&stream_type=write&stream_range=bytes%3D" + std::to_string(g) + "-" +
                  std::to_string(end) + "&token_id=5c0e1f7a3b9d2468ac13579bdf02468e&token=" + token +
                  "&chunk_size=32768",
              {cookie}, &answer);
    ++requests;
    const std::string stream = Field(answer, "stream_id");
    // An open answered with 200 but without a stream_id also stops the run.
    if (ok && stream.empty()) {
      std::fprintf(stderr, "open answered without a stream: %s\n", answer.c_str());
      ok = false;
    }
    // seq restarts at 0 in every stream; each chunk covers off to last inclusive, and the final
    // chunk is cut short at end.
    for (std::size_t off = g, seq = 0; ok && off <= end; off += kChunk, ++seq) {
      const std::size_t last = std::min(end, off + kChunk - 1);
      // The empty "Content-Type:" header removes libcurl's default form type, so the chunk is sent
      // as raw bytes.
      ok = Post(curl, base + "/idtv1/stream/write/" + id, data.substr(off, last - off + 1),
                {cookie, "Content-Type:",
                 "x-velmorws-idt-chunk-range: bytes=" + std::to_string(off) + "-" + std::to_string(last),
                 "x-velmorws-idt-stream-id: " + stream,
                 "x-velmorws-idt-chunk-sequence: " + std::to_string(seq)},
                &answer);
      ++requests;
    }
    // Close is sent only when the open and every chunk of the group succeeded.
    if (ok) ok = Post(curl, base + "/idtv1/stream/close/" + id, "stream_id=" + stream, {cookie}, &answer);
    ++requests;
  }
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  std::printf("%ld\n", requests);
  return ok ? 0 : 1;
}
