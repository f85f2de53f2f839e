// Build-time generator of the string table.
//
// Usage: zeph_strgen OUT.cpp EN.txt ZH.txt
//
// Each data file holds one entry per line: a decimal id, one TAB, the text. Empty lines and
// lines starting with '#' are skipped. The text may use the escapes \n, \t, \r and \\; any
// other backslash sequence, a missing TAB, a bad id or a repeated id stops the build with a
// message naming the file and line. The output defines the sorted tables declared in
// string_data.h.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

bool ReadTable(const char* path, std::map<unsigned, std::string>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << path << ": cannot open\n";
    return false;
  }
  std::string line;
  unsigned lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    auto fail = [&](const char* why) {
      std::cerr << path << ":" << lineNo << ": " << why << "\n";
      return false;
    };
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0 || tab > 9) return fail("expected ID<TAB>TEXT");
    unsigned long id = 0;
    for (std::size_t i = 0; i < tab; ++i) {
      if (line[i] < '0' || line[i] > '9') return fail("id is not a decimal number");
      id = id * 10 + static_cast<unsigned long>(line[i] - '0');
    }
    std::string text;
    for (std::size_t i = tab + 1; i < line.size(); ++i) {
      char c = line[i];
      if (c != '\\') {
        text += c;
        continue;
      }
      if (++i == line.size()) return fail("backslash at end of line");
      switch (line[i]) {
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case '\\': text += '\\'; break;
        default: return fail("unknown escape (use \\n, \\t, \\r or \\\\)");
      }
    }
    if (!out.emplace(static_cast<unsigned>(id), std::move(text)).second) return fail("repeated id");
  }
  return true;
}

// A C++ literal for any bytes: printable ASCII as is, everything else as 3-digit octal.
std::string Literal(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      r += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      r += buf;
    }
  }
  return r + "\"";
}

void Emit(std::ostream& os, const char* name, const std::map<unsigned, std::string>& t) {
  os << "const StringEntry " << name << "[] = {\n";
  for (const auto& [id, text] : t) os << "    {" << id << "u, " << Literal(text) << ", " << text.size() << "u},\n";
  if (t.empty()) os << "    {0u, \"\", 0u},\n";
  os << "};\nconst std::size_t " << name << "Count = " << t.size() << ";\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: zeph_strgen OUT.cpp EN.txt ZH.txt\n";
    return 2;
  }
  std::map<unsigned, std::string> en, zh;
  if (!ReadTable(argv[2], en) || !ReadTable(argv[3], zh)) return 1;
  std::ostringstream os;
  os << "// Generated from the string data files. Do not edit.\n"
     << "#include \"string_data.h\"\n\nnamespace zeph::string_data {\n\n";
  Emit(os, "kEnglish", en);
  Emit(os, "kChinese", zh);
  os << "}  // namespace zeph::string_data\n";
  std::string text = os.str();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << argv[1] << ": cannot write\n";
    return 1;
  }
  return 0;
}
