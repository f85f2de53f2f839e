// zeph-emulator: a local stand-in of the enterprise service for development and tests.
//
//   zeph-emulator --data DIR [--api-port N] [--file-port N] [--plain] [--seed FILE]
//                 [--updates DIR] [--faults SPEC] [--max-body BYTES]
//
// Serves the API host and the file-transfer host on 127.0.0.1, over HTTPS with its own
// CA (DIR/tls/ca.pem) unless --plain. When both accept connections it prints, one per
// line: api_base=URL, file_base=URL, ca_file=PATH (not with --plain), admin_token=TOKEN
// and "account user=NAME domain=LABEL password=PASSWORD" per demo account.
// SIGTERM and SIGINT stop it cleanly.
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "call.h"
#include "cert_maker.h"
#include "conn_server.h"
#include "crypto_util.h"
#include "router.h"
#include "seed_loader.h"
#include "stream_table.h"

using namespace zeph::emulator;

namespace {

struct Options {
  std::string data_dir;
  int api_port = 0;
  int file_port = 0;
  bool plain = false;
  std::string seed;
  std::string updates;
  std::string faults;
  std::size_t max_body = 4u << 20;
};

[[noreturn]] void usage(const char* msg) {
  std::fprintf(stderr,
               "zeph-emulator: %s\nusage: zeph-emulator --data DIR [--api-port N] [--file-port N] [--plain] "
               "[--seed FILE] [--updates DIR] [--faults SPEC] [--max-body BYTES]\n",
               msg);
  std::exit(2);
}

Options parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    auto port = [&]() {
      std::string v = value();
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || p < 0 || p > 65535) usage("bad port");
      return static_cast<int>(p);
    };
    if (a == "--data") o.data_dir = value();
    else if (a == "--api-port") o.api_port = port();
    else if (a == "--file-port") o.file_port = port();
    else if (a == "--plain") o.plain = true;
    else if (a == "--seed") o.seed = value();
    else if (a == "--updates") o.updates = value();
    else if (a == "--faults") o.faults = value();
    else if (a == "--max-body") o.max_body = static_cast<std::size_t>(std::strtoull(value().c_str(), nullptr, 10));
    else usage(("unknown argument " + a).c_str());
  }
  if (o.data_dir.empty()) usage("--data DIR is required");
  if (o.max_body < 65536) usage("--max-body must be at least 65536");
  return o;
}

std::unique_ptr<ConnServer> make_server(const Options& o, const TlsFiles& tls) {
  auto s = o.plain ? std::make_unique<ConnServer>() : std::make_unique<ConnServer>(tls.server_cert, tls.server_key);
  if (!s->is_valid()) throw std::runtime_error("cannot set up the server (TLS files?)");
  s->new_task_queue = [] { return new httplib::ThreadPool(32); };
  s->set_keep_alive_max_count(100000);
  s->set_keep_alive_timeout(30);
  s->set_read_timeout(60);
  s->set_write_timeout(60);
  s->set_payload_max_length(o.max_body);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse_args(argc, argv);
  // Signals are taken by sigwait below; every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  try {
    std::filesystem::create_directories(o.data_dir);
    o.data_dir = std::filesystem::canonical(o.data_dir).string();
    Db db(o.data_dir + "/emulator.db");
    auto accounts = seed_database(db, o.data_dir, o.seed);
    db.exec("DELETE FROM open_streams");
    TlsFiles tls;
    if (!o.plain) tls = ensure_certificates(o.data_dir);

    StreamTable streams;
    Config config;
    config.data_dir = o.data_dir;
    config.updates_dir = o.updates;
    config.admin_token = random_hex(16);
    config.max_body = o.max_body;
    Services svc{config, db, BlobStore(o.data_dir), Outbox(o.data_dir), FaultInjector(), streams, SessionCache()};
    if (!o.faults.empty() && !svc.faults.configure(o.faults)) usage("bad --faults");
    RequestLog log(o.data_dir + "/requests.log");
    Router router(svc, log);
    register_all_routes(router);

    auto api = make_server(o, tls);
    auto file = make_server(o, tls);
    auto bind = [](httplib::Server& s, int port) {
      if (port == 0) return s.bind_to_any_port("127.0.0.1");
      return s.bind_to_port("127.0.0.1", port) ? port : -1;
    };
    int api_port = bind(*api, o.api_port);
    int file_port = bind(*file, o.file_port);
    if (api_port <= 0 || file_port <= 0) throw std::runtime_error("cannot bind the ports");
    std::string scheme = o.plain ? "http" : "https";
    svc.config.api_base = scheme + "://127.0.0.1:" + std::to_string(api_port);
    svc.config.file_base = scheme + "://127.0.0.1:" + std::to_string(file_port);

    for (auto* s : {api.get(), file.get()}) {
      int host = s == api.get() ? kApiHost : kFileHost;
      auto handler = [&router, host](const httplib::Request& req, httplib::Response& res) {
        router.dispatch(host, req, std::string_view(), res);
      };
      // Bodies are read here rather than by the server, which would refuse url-encoded
      // bodies over 8 KiB and parse every one of them as a query.
      auto with_body = [&router, host, max = o.max_body](const httplib::Request& req, httplib::Response& res,
                                                        const httplib::ContentReader& reader) {
        if (req.get_header_value("Content-Type").rfind("multipart/", 0) == 0) {
          res.status = 415;
          return;
        }
        std::string body;
        // One allocation for a body of announced length (the server has already
        // refused one over its payload limit).
        if (auto len = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10); len > 0)
          body.reserve(std::min<std::size_t>(len, max));
        bool ok = reader([&](const char* data, std::size_t n) {
          if (body.size() + n > max) return false;
          body.append(data, n);
          return true;
        });
        if (!ok) {
          res.status = 413;
          return;
        }
        router.dispatch(host, req, body, res);
      };
      s->Get(".*", handler);
      s->Post(".*", with_body);
      // The usual requests (a GET, a POST with its length given) skip the above.
      s->set_body_handler([&router, host](const httplib::Request& req, std::string_view body,
                                          httplib::Response& res) { router.dispatch(host, req, body, res); });
    }
    std::thread api_thread([&] { api->listen_after_bind(); });
    std::thread file_thread([&] { file->listen_after_bind(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(api->is_running() && file->is_running())) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("listeners did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("api_base=%s\nfile_base=%s\n", svc.config.api_base.c_str(), svc.config.file_base.c_str());
    if (!o.plain) std::printf("ca_file=%s\n", tls.ca_cert.c_str());
    std::printf("admin_token=%s\n", svc.config.admin_token.c_str());
    for (const auto& a : accounts)
      std::printf("account user=%s domain=%s password=%s\n", a.user.c_str(), a.domain.c_str(), a.password.c_str());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop_signals, &sig);
    api->stop();
    file->stop();
    api_thread.join();
    file_thread.join();
    std::fprintf(stderr, "zeph-emulator: stopped by signal %d\n", sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zeph-emulator: %s\n", e.what());
    return 1;
  }
  return 0;
}
