/*
 * Starts the emulator binary as a child process, reads the key=value start-up lines it prints on
 * stdout into `lines` and `passwords`, and lets tests talk to it over HTTP through `Http`, which
 * builds a fresh libcurl easy handle for every request. `EmulatorTest::SetUp` creates a temporary
 * data folder, starts an `Emulator` there and builds `Http` with the emulator's `ca_file` when one
 * was printed. `TearDown` destroys the `Emulator`, which sends it SIGTERM, before it deletes the
 * folder. `login` and `upload` are built on `post`/`get`. `upload` runs preupload, then a stream
 * open/write/close cycle per group of chunks, then uploadover. `json_field` and `md5_hex` check
 * the answers.
 */
#include "emulator_fixture.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <openssl/evp.h>

namespace zeph::emulator::test {

namespace {

// libcurl body callback: appends each delivered piece to the std::string given as WRITEDATA.
// Returning size*n tells curl every byte was taken; any other count would abort the transfer.
size_t on_body(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}

// curl calls this once per header line, CRLF included. Lines without a colon, such as the status
// line and the closing blank line, are skipped. Names are lower-cased so lookups match any case.
// For example, "Set-Cookie: TOKEN=ab; path=/\r\n" gives the name "set-cookie" and the value
// "TOKEN=ab; path=/".
size_t on_header(char* p, size_t size, size_t n, void* user) {
  auto* r = static_cast<HttpResult*>(user);
  std::string line(p, size * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    // Every Set-Cookie is kept in arrival order because several can come in one answer. The
    // headers map keeps only the last value of a repeated name.
    if (name == "set-cookie") r->set_cookies.push_back(value);
    r->headers[name] = value;
  }
  return size * n;
}

}  // namespace

// Returns the value of the first Set-Cookie that starts with "name=", cut at the first ';'. For
// "TOKEN=ab; path=/", find(';') is 8, so the length is 8-5-1=2 and the result is "ab". Without a
// ';', npos makes substr run to the end. If no cookie matches, the result is empty.
std::string HttpResult::cookie(const std::string& name) const {
  for (const auto& c : set_cookies)
    if (c.rfind(name + "=", 0) == 0) return c.substr(name.size() + 1, c.find(';') - name.size() - 1);
  return {};
}

// A new easy handle is made per call, so no connection is reused between requests. CAINFO is set
// only when a CA file is known; otherwise curl's default trust is used. Any method other than
// "POST" goes out as a plain GET, and its body is ignored.
HttpResult Http::request(const std::string& method, const std::string& url, const std::string& body,
                         const std::vector<std::string>& headers, const std::string& cookie) const {
  HttpResult r;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (!ca_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // POSTFIELDS points at the body's own buffer. This works because perform finishes inside this
    // call, while the body is still alive. The explicit size lets binary data with NUL bytes go
    // through.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  if (!cookie.empty()) list = curl_slist_append(list, ("Cookie: " + cookie).c_str());
  // An empty "Expect:" header removes the Expect: 100-continue that curl may add on its own for
  // larger POST bodies, so the body is sent at once.
  if (method == "POST" && body.size() > 1024) list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  // code is the transport result. status is read afterwards and stays 0 when no HTTP answer
  // arrived.
  r.code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

// In the child, stdout is redirected to the pipe's write end and the emulator is exec'd with
// --data plus any extra arguments. _exit(127) ends a child whose execv failed without running the
// parent's test code. The parent then collects start-up lines for at most 20 seconds.
Emulator::Emulator(const std::string& data_dir, std::vector<std::string> extra) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<std::string> args = {ZEPH_EMULATOR_PATH, "--data", data_dir};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent closes its copy of the write end so that read returns 0 once the child closes its
  // stdout or exits.
  close(out[1]);
  std::string buffer;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Start-up is complete when the admin token and every demo account have come; with a
  // seed file there are no accounts, so a short quiet period after the token ends it.
  bool have_token = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // Before the token arrives, a 100 ms poll timeout just loops until the deadline. After it, 300
    // ms of silence counts as the end of start-up.
    int ready = poll(&p, 1, have_token ? 300 : 100);
    if (ready == 0 && have_token) break;
    if (ready <= 0) continue;
    char chunk[4096];
    ssize_t n = read(out[0], chunk, sizeof chunk);
    // A read of 0 (EOF) or an error ends collection early.
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t nl;
    // Output can be split anywhere, so only complete lines are handled. A partial tail stays in
    // buffer until the next read completes it.
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      // For "account user=bob password=x y", the user is the text after "user=" up to the next
      // space and the password is everything after "password=", which gives passwords["bob"]="x
      // y".
      if (line.rfind("account ", 0) == 0) {
        auto user = line.substr(line.find("user=") + 5);
        user = user.substr(0, user.find(' '));
        passwords[user] = line.substr(line.find("password=") + 9);
      } else if (auto eq = line.find('='); eq != std::string::npos) {
        lines[line.substr(0, eq)] = line.substr(eq + 1);
        if (line.rfind("admin_token=", 0) == 0) have_token = true;
      }
    }
  }
  close(out[0]);
  // Only api_base and file_base are required. A missing admin_token or an expired deadline alone
  // does not throw.
  if (!lines.count("api_base") || !lines.count("file_base")) throw std::runtime_error("emulator did not start");
}

// Does nothing when pid is not positive, so a second call, including the one from the destructor,
// is a no-op. Otherwise it sends SIGTERM and checks with a non-blocking waitpid every 5 ms for up
// to 10 s. Then it sends SIGKILL, reaps the child and records a non-fatal gtest failure.
void Emulator::stop() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "emulator did not stop on SIGTERM";
      break;
    }
    // A poll with no descriptors serves as a 5 ms sleep.
    poll(nullptr, 0, 5);
  }
  pid = -1;
}

Emulator::~Emulator() { stop(); }

// mkdtemp rewrites the XXXXXX in tmpl in place. extra_args is read here, so a derived fixture must
// fill it before this SetUp runs. Http gets an empty CA path when the emulator printed no ca_file.
void EmulatorTest::SetUp() {
  char tmpl[] = "/tmp/zeph-emu-test-XXXXXX";
  data_dir = mkdtemp(tmpl);
  emu = std::make_unique<Emulator>(data_dir, extra_args);
  http = std::make_unique<Http>(emu->lines.count("ca_file") ? emu->lines["ca_file"] : "");
}

// The emulator is stopped first so it no longer uses the data folder when the folder is removed.
void EmulatorTest::TearDown() {
  emu.reset();
  std::filesystem::remove_all(data_dir);
}

// The same data_dir is reused, so stored data survives the restart. Passwords are copied over so
// login keeps working even if the new process prints no account lines. The existing Http and its
// CA path are kept.
void EmulatorTest::restart() {
  auto passwords = emu->passwords;
  emu.reset();
  emu = std::make_unique<Emulator>(data_dir, extra_args);
  emu->passwords = passwords;
}

// passwords.at throws for a user the emulator did not announce. The user and password are put into
// the form unencoded. The Session is built from the AUTH_PRO and PHPSESSID cookies, and each is
// empty if absent.
Session EmulatorTest::login(const std::string& user) {
  auto r = http->request("POST", api("/2nddomain/loginnorandom"),
                         "loginname=" + user + "&password=" + emu->passwords.at(user) + "&domain=demo&macaddr=",
                         {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(json_field(r.body, "result"), "1") << r.body;
  return {r.cookie("AUTH_PRO"), r.cookie("PHPSESSID")};
}

// Looks for "key": and sets p just past it, since key.size()+3 covers the two quotes and the
// colon. A quoted value runs to the next quote, with no escape handling; otherwise the value runs
// to the next ',' or '}'. For {"result":1}, key "result" gives "1". A missing key gives "". No
// space is allowed after the colon.
std::string json_field(const std::string& body, const std::string& key) {
  auto k = body.find("\"" + key + "\":");
  if (k == std::string::npos) return {};
  auto p = k + key.size() + 3;
  if (p < body.size() && body[p] == '"') return body.substr(p + 1, body.find('"', p + 1) - p - 1);
  auto end = body.find_first_of(",}", p);
  return body.substr(p, end - p);
}

// Computes the 16-byte MD5 with EVP_Digest and writes each byte as two lower-case hex digits, high
// nibble first, which gives 32 characters.
std::string md5_hex(const std::string& data) {
  unsigned char out[16];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
  static const char* d = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex.push_back(d[out[i] >> 4]);
    hex.push_back(d[out[i] & 15]);
  }
  return hex;
}

// preupload answers with "id|..." and a TOKEN cookie. The data is then sent in groups of 32 chunks
// of 32768 bytes, 1048576 bytes per group. Each group is its own stream with an inclusive byte
// range, and chunk sequence numbers restart at 0. For 1500000 bytes, the second group covers
// 1048576-1499999 in 14 chunks, seq 0 to 13. Empty data opens no stream and goes straight to
// uploadover.
std::string EmulatorTest::upload(const Session& s, const std::string& dir, const std::string& name,
                                 const std::string& data) {
  auto create = post(api("/file/preupload"),
                     "dirid=" + dir + "&filename=" + name + "&size=" + std::to_string(data.size()) +
                         "&over%5Fride=0&lastmodifytime=1700000000&sec=0",
                     s);
  std::string id = create.body.substr(0, create.body.find('|'));
  std::string token = create.cookie("TOKEN");
  EXPECT_FALSE(token.empty()) << create.body;
  const size_t chunk = 32768, group = chunk * 32;
  for (size_t g = 0; g < data.size(); g += group) {
    // end is inclusive: the smaller of the data size and the group limit, minus one.
    size_t end = std::min(data.size(), g + group) - 1;
    auto open = post(file("/idtv1/stream/open/" + id),
                     "version=smb_1.0.0.1&stream_type=write&stream_range=bytes%3D" + std::to_string(g) + "-" +
                         std::to_string(end) + "&token_id=5c0e1f7a3b9d2468ac13579bdf02468e&token=" + token +
                         "&chunk_size=32768",
                     s);
    std::string sid = json_field(open.body, "stream_id");
    EXPECT_FALSE(sid.empty()) << open.body;
    uint32_t seq = 0;
    for (size_t off = g; off <= end; off += chunk, ++seq) {
      // last is the inclusive end of this chunk, clamped to the group's end, so the final chunk
      // can be short.
      size_t last = std::min(end, off + chunk - 1);
      std::string range = "bytes=" + std::to_string(off) + "-" + std::to_string(last);
      // Writes call Http directly because the chunk needs the same range in three headers plus the
      // stream id and sequence, and its body is raw bytes rather than a form.
      auto w = http->request("POST", file("/idtv1/stream/write/" + id), data.substr(off, last - off + 1),
                             {"range:" + range, "x-velmor-range:" + range, "x-velmorws-idt-chunk-range:" + range,
                              "x-velmorws-idt-stream-id:" + sid, "x-velmorws-idt-chunk-sequence:" + std::to_string(seq)},
                             s.cookie());
      // If the status header is missing, operator[] yields an empty string, and substr gives "",
      // which fails the comparison.
      EXPECT_EQ(w.headers["x-velmorws-idt-status"].substr(0, 9), "code=2000") << w.body;
    }
    auto close = post(file("/idtv1/stream/close/" + id), "stream_id=" + sid, s);
    // The stream's reported MD5 must match the MD5 of just this group's bytes.
    EXPECT_EQ(json_field(close.body, "stream_md5"), md5_hex(data.substr(g, end - g + 1)));
  }
  // The final call carries the session's auth value and the preupload token in the query. A body
  // of exactly "1" means the upload was accepted.
  auto over = get(api("/file/uploadover/" + id + "/0?product=smb&a=" + s.auth + "&t=" + token), s);
  EXPECT_EQ(over.body, "1");
  return id;
}

}  // namespace zeph::emulator::test
