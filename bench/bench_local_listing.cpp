// Lists a local folder of 10,000 files through DataStore over the local store
// (GetChildCounts, then GetChildInfo for every position) and prints the time per entry and
// the number of store requests, beside the cost of reading the same folder directly
// (readdir + statx of every file), measured in the same run.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/data_store.h"
#include "core/shell_folder_data_store_remote.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wraps the local store and counts the calls DataStore makes into it, so the benchmark can report
// store requests beside its timings; each override counts first, then forwards its arguments
// unchanged.
class CountingStore : public zeph::ShellFolderDataStoreRemote {
 public:
  using ShellFolderDataStoreRemote::ShellFolderDataStoreRemote;
  zeph::Status ListSubContainersAndItemCount(const zeph::ContainerInfo& folder,
                                             zeph::AsyncResultOut r) override {
    ++requests;
    return ShellFolderDataStoreRemote::ListSubContainersAndItemCount(folder, r);
  }
  zeph::Status ListSubItems(const zeph::ContainerInfo& folder, std::int32_t first,
                            std::int32_t count, zeph::ItemSortOrder order,
                            zeph::AsyncResultOut r) override {
    ++requests;
    // Adds the count asked for, not the number of entries the store actually returns.
    entriesRequested += count;
    return ShellFolderDataStoreRemote::ListSubItems(folder, first, count, order, r);
  }
  std::atomic<int> requests{0};
  std::atomic<long> entriesRequested{0};
};

// Takes the vector by value and sorts the copy; v must not be empty. With five rounds it returns
// the third smallest value, v[2].
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for a non-numeric argument, which creates and lists an empty folder.
  const int kFiles = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int kRounds = 5;
  char tmpl[] = "/tmp/zeph-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::filesystem::path home = tmpl;
  std::filesystem::create_directories(home / "big");
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    // Zero-padded so the names sort in index order for up to 99999 files, e.g. file00042.dat.
    std::snprintf(name, sizeof name, "file%05d.dat", i);
    int fd = open((home / "big" / name).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) close(fd);
  }

  std::vector<double> storeUs, directUs;
  int requests = 0;
  long entries = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Through the store.
    zeph::ShellFolderOptions options;
    options.homeDir = home.string();
    options.showHiddenFiles = false;
    // A new remote and DataStore are built in every round, so each timed listing starts from
    // freshly built objects.
    auto remote = std::make_unique<CountingStore>(options);
    CountingStore* counting = remote.get();
    zeph::DataStore store(std::move(remote));
    zeph::ContainerInfo root = store.RootInfo();
    store.GetChildCounts(root);
    zeph::ContainerInfo homeFolder;
    // The home folder is looked up by its name below the root with a trailing slash, after the
    // root's counts were asked; "big/" is then found the same way below the home folder.
    store.LookupContainerInfo(home.filename().string() + "/", &homeFolder);
    store.GetChildCounts(homeFolder);
    zeph::ContainerInfo big;
    store.LookupContainerInfo(homeFolder.path + "big/", &big);
    // Reset after the setup lookups, so only the timed listing below is counted.
    counting->requests = 0;
    counting->entriesRequested = 0;

    auto t0 = Clock::now();
    zeph::ChildCounts counts = store.GetChildCounts(big);
    int seen = 0;
    // Every position from 0 to containers + items - 1 is asked once; each successful GetChildInfo
    // counts as one listed entry.
    for (int p = 0; p < counts.containers + counts.items; ++p)
      if (zeph::Succeeded(store.GetChildInfo(big, p).status)) ++seen;
    auto t1 = Clock::now();
    // Exits non-zero when the store lists a different number of entries than were created.
    if (seen != kFiles) {
      std::fprintf(stderr, "listed %d of %d files\n", seen, kFiles);
      return 1;
    }
    storeUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / kFiles);
    // Only the last round's counters are printed, not a median of them.
    requests = counting->requests;
    entries = counting->entriesRequested;

    // Directly: readdir + statx of every file.
    t0 = Clock::now();
    DIR* dir = opendir((home / "big").c_str());
    int n = 0;
    while (struct dirent* e = readdir(dir)) {
      struct statx sx;
      // Skipping names that start with '.' drops "." and ".." and matches showHiddenFiles = false
      // above; a file counts only when its statx succeeds.
      if (e->d_name[0] != '.' &&
          statx(dirfd(dir), e->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0)
        ++n;
    }
    closedir(dir);
    t1 = Clock::now();
    // max(n, 1) avoids dividing by zero when nothing was counted.
    directUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / std::max(n, 1));
  }
  std::filesystem::remove_all(home);

  std::printf("bench_local_listing: %d files, median of %d rounds\n", kFiles, kRounds);
  std::printf("  DataStore over local store: %.2f us/entry, %d store requests, %ld entries fetched\n",
              Median(storeUs), requests, entries);
  std::printf("  direct readdir+statx:       %.2f us/entry (floor)\n", Median(directUs));
  // The target is one request plus kFiles divided by 31, rounded up: for 10000 files, 1 + 10030 /
  // 31 = 1 + 323 = 324.
  std::printf("  goal:                       < 20 us/entry, every entry fetched once (%d requests)\n",
              1 + (kFiles + 30) / 31);
  return 0;
}
