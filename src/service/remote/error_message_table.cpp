/*
 * Builds one fixed map from status codes to string-table message ids and answers lookups from it.
 * State and Http form a code by adding n to a base. Add pairs its code list with its id list
 * position by position, and Range gives consecutive codes consecutive ids. Every insertion goes
 * through emplace, so a code already present keeps its earlier id and later rows for it change
 * nothing. Find reports an absent code as 0, which the public functions turn into the unknown id
 * or a false answer.
 */
#include "service/remote/error_message_table.h"

#include <initializer_list>
#include <unordered_map>

#include "string_table.h"

namespace zeph {
namespace {

// State(1212) is 0x80070000 + 0x4BC = 0x800704BC; every n used here stays below 0x10000, so it
// never spills past the low 16 bits.
constexpr Status State(std::uint32_t n) { return static_cast<Status>(0x80070000u + n); }
constexpr Status Http(std::uint32_t n) { return static_cast<Status>(0x804F0000u + n); }

class Table {
 public:
  Table() {
    Add({-3}, {2282});
    Add({-4}, {275});
    Add({-6}, {2283});
    // Range(State(7000), 3, 2284) stores 7000->2284, 7001->2285 and 7002->2286.
    Range(State(7000), 3, 2284);
    Range(State(8001), 3, 2287);
    Add({State(1212)}, {2290});
    Add({State(5002)}, {2292});
    Add({State(5001)}, {2293});
    Add({State(54671)}, {2294});
    Range(State(3000), 7, 2295);
    Range(State(3007), 3, 494);
    Add({State(3010)}, {305});
    Range(State(3011), 5, 498);
    Add({State(3016)}, {286});
    Add({State(3017), State(3018)}, {504, 505});
    Add({State(3019)}, {2317});
    Add({State(3020), State(3021)}, {507, 508});
    Range(State(1001), 3, 509);
    Add({State(1004)}, {512});
    Range(State(1005), 4, 513);
    Add({State(1009)}, {517});
    Range(State(1010), 3, 518);
    Add({State(1014), State(1013)}, {521, 522});
    // Ids may repeat across codes: 1202 shares 512 with 1004.
    Add({State(1201), State(1202), State(1203)}, {523, 512, 524});
    Add({State(1211), State(1213)}, {525, 527});
    Add({State(652)}, {528});
    Range(State(1301), 3, 529);
    Add({State(1304), State(1305)}, {527, 532});
    Add({State(1311), State(1312), State(1313), State(1314), State(1315)},
        {512, 533, 536, 535, 536});
    Add({State(1321), State(1322)}, {516, 517});
    Range(State(1323), 3, 538);
    Range(State(2001), 6, 541);
    // Each state from 2007 to 2013 uses its own number as id, so State(2010) maps to 2010.
    for (std::uint32_t n = 2007; n <= 2013; ++n) Add({State(n)}, {n});
    Add({State(2014)}, {2302});
    Add({State(54668), State(54669), State(54666)}, {2303, 2304, 2305});
    Add({State(6001)}, {2306});
    Add({State(6101)}, {32910});
    Add({State(6002), State(6003)}, {2307, 2308});
    Add({State(4001), State(4002)}, {2309, 2310});
    Range(State(4003), 4, 2312);
    Add({-1, -2}, {2316, 2317});
    Add({Http(100), Http(101)}, {548, 549});
    Add({Http(200), Http(201), Http(202), Http(203)}, {550, 551, 2319, 2320});
    Range(Http(204), 4, 2322);
    Range(Http(300), 6, 2326);
    Add({Http(307)}, {2332});
    Range(Http(400), 16, 2333);
    Add({Http(449), Http(500), Http(501)}, {2349, 2350, 2351});
    Range(Http(502), 4, 2353);
    Add({Http(12001), Http(12002)}, {2357, 2358});
    Range(Http(12004), 3, 2359);
    Add({Http(12007), Http(12009), Http(12011), Http(12012), Http(12015)},
        {2363, 2364, 2365, 2366, 2367});
    Range(Http(12017), 3, 2368);
    Add({Http(12029), Http(12030), Http(12032), Http(12044)}, {2371, 2372, 2373, 2374});
    // Rows repeated with another message; the first insertion stays.
    Add({State(1212), -3, -4}, {526, 2318, 547});
  }

  unsigned Find(Status s) const {
    auto it = ids_.find(s);
    return it == ids_.end() ? 0 : it->second;
  }

 private:
  // ids needs at least as many entries as codes; extra ids are ignored, and fewer would read past
  // the list.
  void Add(std::initializer_list<Status> codes, std::initializer_list<unsigned> ids) {
    auto id = ids.begin();
    for (Status code : codes) ids_.emplace(code, *id++);  // emplace keeps the first row
  }
  void Range(Status first, int n, unsigned firstId) {
    for (int i = 0; i < n; ++i) ids_.emplace(static_cast<Status>(first + i), firstId + i);
  }

  std::unordered_map<Status, unsigned> ids_;
};

// Function-local static: built on the first call, and the language guards its initialization
// against concurrent first calls; later calls only read it.
const Table& TheTable() {
  static const Table table;
  return table;
}

}  // namespace

unsigned ErrorMessageId(Status status) {
  unsigned id = TheTable().Find(status);
  return id ? id : kUnknownErrorMessageId;
}

bool HasErrorMessage(Status status) { return TheTable().Find(status) != 0; }

const std::string& ErrorMessageText(Status status) { return LoadString(ErrorMessageId(status)); }

}  // namespace zeph
