/*
 * Fills an empty database once and reports the demo accounts. Under the database lock and inside a
 * transaction, seed_database either reads a JSON seed file or builds a demo seed with two
 * generated accounts, whose passwords it writes to DIR/demo-accounts. A meta row "seed" marks the
 * database as seeded, so later starts skip seeding and only read the demo file back (or return
 * nothing for a file seed). apply inserts all enterprises before any user, because add_user looks
 * up its enterprise by domain.
 */
#include "seed_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "crypto_util.h"
#include "json_reader.h"

namespace zeph::emulator {

namespace {

// 10 << 30 bytes is 10 GiB (10737418240), used when an enterprise gives no quota.
constexpr std::int64_t kDefaultQuota = 10LL << 30;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::int64_t now() { return static_cast<std::int64_t>(::time(nullptr)); }

void add_user(Db& db, const JsonValue& u) {
  // Domains are lowercased here and when inserted, so "Demo" in a user matches an enterprise
  // "demo".
  std::string domain = lower(u.str("enterprise"));
  std::string name = u.str("name");
  std::string password = u.str("password");
  if (name.empty() || password.empty()) throw std::runtime_error("seed: a user needs name and password");
  auto ent = db.query("SELECT id, quota FROM enterprises WHERE domain = ?", {domain});
  if (ent.empty()) throw std::runtime_error("seed: unknown enterprise " + domain);
  std::string email = u.str("email", name + "@" + domain + ".example");
  // A missing quota falls back to the enterprise's quota (column 1 of the query); the boolean
  // flags are stored as 0 or 1.
  db.exec(
      "INSERT INTO users(enterprise_id, name, email, display_name, pw_hash, class, is_sub, status, frozen, "
      "quota, joined) VALUES(?,?,?,?,?,?,?,?,?,?,?)",
      {ent[0].i(0), name, email, u.str("display_name", name), hash_password(password), u.integer("class", 0),
       static_cast<std::int64_t>(u.flag("subaccount")), u.integer("status", 0),
       static_cast<std::int64_t>(u.flag("frozen")), u.integer("quota", ent[0].i(1)), now()});
  std::int64_t user_id = db.last_id();
  // Each user gets a root directory "My Disk" with no parent. A "My Backup" directory is added
  // only with the backup flag; otherwise backup_dir stays 0.
  db.exec("INSERT INTO dirs(parent_id, owner_id, name, created) VALUES(NULL,?,?,?)", {user_id, std::string("My Disk"), now()});
  std::int64_t root = db.last_id();
  std::int64_t backup = 0;
  if (u.flag("backup")) {
    db.exec("INSERT INTO dirs(parent_id, owner_id, name, created) VALUES(NULL,?,?,?)", {user_id, std::string("My Backup"), now()});
    backup = db.last_id();
  }
  // The directories need the user's id as owner, so the user row gets their ids only afterwards.
  db.exec("UPDATE users SET root_dir = ?, backup_dir = ? WHERE id = ?", {root, backup, user_id});
}

void apply(Db& db, const JsonValue& seed) {
  const JsonValue* ents = seed.get("enterprises");
  const JsonValue* users = seed.get("users");
  // Both arrays are required; a missing or non-array member throws before anything is inserted.
  if (!ents || ents->type != JsonValue::Type::Array || !users || users->type != JsonValue::Type::Array)
    throw std::runtime_error("seed: needs arrays \"enterprises\" and \"users\"");
  for (const auto& e : ents->array) {
    std::string domain = lower(e.str("domain"));
    if (domain.empty()) throw std::runtime_error("seed: an enterprise needs a domain");
    // The enterprise name defaults to its domain.
    db.exec("INSERT INTO enterprises(domain, name, quota) VALUES(?,?,?)",
            {domain, e.str("name", domain), e.integer("quota", kDefaultQuota)});
  }
  // Users come after all enterprises, so a user may name an enterprise listed anywhere in the
  // array.
  for (const auto& u : users->array) add_user(db, u);
}

std::string demo_file(const std::string& data_dir) { return data_dir + "/demo-accounts"; }

std::vector<SeedAccount> read_demo(const std::string& data_dir) {
  std::vector<SeedAccount> out;
  std::ifstream in(demo_file(data_dir));
  SeedAccount a;
  while (in >> a.user >> a.domain >> a.password) out.push_back(a);
  return out;
}

void write_demo(const std::string& data_dir, const std::vector<SeedAccount>& accounts) {
  std::string path = demo_file(data_dir);
  // Mode 0600 (before umask) limits the new file to its owner; O_TRUNC replaces earlier content.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  std::string text;
  for (const auto& a : accounts) text += a.user + " " + a.domain + " " + a.password + "\n";
  // A short write counts as failure, and the result of close is checked too.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::vector<SeedAccount> seed_database(Db& db, const std::string& data_dir, const std::string& seed_file) {
  // The lock covers both the meta check and the seeding, so two callers under this lock cannot
  // both find the database unseeded.
  auto guard = db.lock();
  auto seeded = db.query("SELECT value FROM meta WHERE key = 'seed'");
  // Already seeded: a demo seed returns the accounts saved in the file, and a file seed returns
  // none.
  if (!seeded.empty()) return seeded[0].s(0) == "demo" ? read_demo(data_dir) : std::vector<SeedAccount>{};
  // commit is reached only after every insert, the demo file write and the meta row have
  // succeeded.
  Db::Transaction tx(db);
  std::vector<SeedAccount> demo;
  if (!seed_file.empty()) {
    std::ifstream in(seed_file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read seed " + seed_file);
    std::stringstream text;
    text << in.rdbuf();
    auto seed = parse_json(text.str());
    if (!seed) throw std::runtime_error("seed: not valid JSON");
    apply(db, *seed);
  } else {
    // Two demo accounts, alice and bob, in the enterprise "demo", each with a password from
    // random_password(12).
    demo = {{"alice", "demo", random_password(12)}, {"bob", "demo", random_password(12)}};
    JsonValue seed;
    seed.type = JsonValue::Type::Object;
    JsonValue ent;
    ent.type = JsonValue::Type::Object;
    ent.object["domain"].type = JsonValue::Type::String;
    ent.object["domain"].string = "demo";
    seed.object["enterprises"].type = JsonValue::Type::Array;
    seed.object["enterprises"].array.push_back(ent);
    seed.object["users"].type = JsonValue::Type::Array;
    for (std::size_t k = 0; k < demo.size(); ++k) {
      JsonValue u;
      u.type = JsonValue::Type::Object;
      auto set_text = [&](const char* key, const std::string& v) {
        u.object[key].type = JsonValue::Type::String;
        u.object[key].string = v;
      };
      set_text("enterprise", "demo");
      set_text("name", demo[k].user);
      set_text("password", demo[k].password);
      u.object["class"].type = JsonValue::Type::Number;
      // For k == 0 (alice) class is 1 and a backup directory is made; bob gets class 0 and no
      // backup directory.
      u.object["class"].number = k == 0 ? 1 : 0;
      u.object["backup"].type = JsonValue::Type::Bool;
      u.object["backup"].boolean = k == 0;
      seed.object["users"].array.push_back(u);
    }
    apply(db, seed);
    write_demo(data_dir, demo);
  }
  // "demo" or "file" decides what later starts return at the early check above.
  db.exec("INSERT INTO meta(key, value) VALUES('seed', ?)", {std::string(seed_file.empty() ? "demo" : "file")});
  tx.commit();
  return demo;
}

}  // namespace zeph::emulator
