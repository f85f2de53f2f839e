// Fills an empty database with enterprises and users, each user with a personal root
// folder and, when asked, a backup root. With no seed file the built-in demo seed is
// used: enterprise "demo" with users "alice" (class 1, backup space) and "bob", whose
// random passwords are kept in DIR/demo-accounts (mode 0600) so that every start can
// print them. A database that is already seeded is left alone.
//
// Seed file (JSON):
//   {"enterprises": [{"domain": "acme", "name": "Acme", "quota": 10737418240}],
//    "users": [{"enterprise": "acme", "name": "carol", "password": "...",
//               "email": "carol@acme.example", "display_name": "Carol", "class": 1,
//               "subaccount": false, "status": 0, "frozen": false, "backup": true,
//               "quota": 1073741824}]}
// Throws std::runtime_error on a malformed seed.
#pragma once

#include <string>
#include <vector>

#include "db.h"

namespace zeph::emulator {

struct SeedAccount {
  std::string user;
  std::string domain;
  std::string password;
};

// Returns the demo accounts to print (empty when a seed file was used).
std::vector<SeedAccount> seed_database(Db& db, const std::string& data_dir, const std::string& seed_file);

}  // namespace zeph::emulator
