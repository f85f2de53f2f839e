/*
 * Turns each "sent" mail into one file in the outbox directory, which the constructor creates.
 * recipients() checks a comma-separated list and joins it into the To header form. send() uses
 * that list, picks an unused file name while holding the mutex, writes the headers and body to a
 * ".tmp" file and renames it to ".eml".
 */
#include "outbox.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace zeph::emulator {

Outbox::Outbox(const std::string& data_dir) : dir_(data_dir + "/outbox") {
  std::filesystem::create_directories(dir_);
}

namespace {

bool valid_address(const std::string& a) {
  if (a.empty() || a.size() > 100) return false;
  // The explicit length of 8 puts the embedded NUL into the set; a plain literal would end at the
  // '\0'.
  if (a.find_first_of(std::string("\r\n\0 <>,;", 8)) != std::string::npos) return false;
  auto at = a.find('@');
  // Exactly one '@', neither first nor last: "a@" fails because at + 1 equals the size, and
  // "a@b@c" fails on the second find.
  return at != std::string::npos && at > 0 && at + 1 < a.size() && a.find('@', at + 1) == std::string::npos;
}

}  // namespace

std::optional<std::string> Outbox::recipients(const std::string& list) {
  std::string joined;
  std::size_t count = 0;
  // Using "<=" visits the text after the last comma. Once comma reaches list.size(), pos becomes
  // size + 1 and the loop ends. For "a@x, ,b@y" the middle entry is empty and skipped, so the
  // result is "a@x, b@y".
  for (std::size_t pos = 0; pos <= list.size();) {
    std::size_t comma = std::min(list.find(',', pos), list.size());
    std::string address = list.substr(pos, comma - pos);
    pos = comma + 1;
    address.erase(0, address.find_first_not_of(" \t"));
    // On an all-blank entry the line above already erased everything; npos + 1 wraps to 0, so this
    // erase does nothing.
    address.erase(address.find_last_not_of(" \t") + 1);
    if (address.empty()) continue;
    // Only kept addresses are counted, so a 21st valid address refuses the whole list.
    if (!valid_address(address) || ++count > kMaxRecipients) return std::nullopt;
    if (!joined.empty()) joined.append(", ");
    joined.append(address);
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

bool Outbox::send(const std::string& from, const std::string& to_list, const std::string& subject,
                  const std::string& body) {
  auto to = recipients(to_list);
  if (!to) return false;
  std::lock_guard guard(mutex_);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto stamp = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  std::string name;
  // A microsecond stamp plus a counter gives the name. The mutex keeps two sends in this process
  // from choosing the same free name.
  for (int n = 0;; ++n) {
    name = dir_ + "/" + std::to_string(stamp) + "-" + std::to_string(n) + ".eml";
    if (!std::filesystem::exists(name)) break;
  }
  std::string clean_subject = subject;
  // CR and LF become spaces so the subject stays on one header line.
  for (char& c : clean_subject)
    if (c == '\r' || c == '\n') c = ' ';
  std::ofstream out(name + ".tmp", std::ios::binary);
  out << "From: " << from << "\r\nTo: " << *to << "\r\nSubject: " << clean_subject << "\r\n\r\n"
      << body << "\r\n";
  out.close();
  // Checking the stream after close also catches errors from the final flush.
  if (!out) return false;
  std::error_code ec;
  std::filesystem::rename(name + ".tmp", name, ec);
  return !ec;
}

}  // namespace zeph::emulator
