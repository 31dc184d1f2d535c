// The hosts file at blocklist sizes, in process. Edits of a large managed block must cost
// time in proportion to its lines plus the names given, never lines times names: the add and
// delete benchmarks grow both together and fit their complexity. Reading a large file is
// set beside one search of its bytes for the marker text.
//
// Each benchmark names its floor in its label ("floor=<name>"), measured in the same run with
// the same argument; bench/ratios.py prints every figure as a multiple of its floor.
//
//   build-bench/bench/hostfile_bench --benchmark_format=json | bench/ratios.py
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "hostfile/filesystem.h"
#include "hostfile/hostfile.h"
#include "hostfile/managed.h"
#include "testing/temp_dir.h"

namespace tavik {
namespace {

// Names given per managed line: 1,000 names for a block of 10,000 lines.
constexpr int kLinesPerName = 10;

std::string address(int i) {
  return "10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." +
         std::to_string(i & 255);
}

Lines managedBlock(int lines) {
  Lines block;
  block.reserve(static_cast<size_t>(lines));
  for (int i = 0; i < lines; ++i)
    block.push_back(address(i) + "\tkeep" + std::to_string(i) + ".bench.test");
  return block;
}

std::vector<DNSEntry> newEntries(int names) {
  std::vector<DNSEntry> entries;
  for (int i = 0; i < names; ++i)
    entries.push_back({address(i), "New" + std::to_string(i) + ".Bench.Test"});
  return entries;
}

// The names as the delete command gets them: another letter case than the lines hold.
std::vector<std::string> namesOf(const std::vector<DNSEntry>& entries) {
  std::vector<std::string> names;
  for (const DNSEntry& e : entries) names.push_back("new" + e.Hostname.substr(3));
  return names;
}

void setSize(benchmark::State& state, int lines, int names, const char* floor) {
  state.SetComplexityN(lines + names);
  state.SetItemsProcessed(state.iterations() * (lines + names));
  state.SetLabel(std::string("floor=") + floor);
}

// Floor of every edit: one copy of the block as it stands after the add, which any edit that
// returns a new block must at least make.
void BM_EditFloor(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const int names = lines / kLinesPerName;
  Lines block = AddEntries(managedBlock(lines), newEntries(names));
  for (auto _ : state) {
    Lines copy = block;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetComplexityN(lines + names);
  state.SetItemsProcessed(state.iterations() * (lines + names));
}

// `add` with lines/10 new names: every line is matched against the set of names, and the
// result is de-duplicated.
void BM_AddNames(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const int names = lines / kLinesPerName;
  const Lines block = managedBlock(lines);
  const std::vector<DNSEntry> entries = newEntries(names);
  for (auto _ : state) {
    Lines added = AddEntries(block, entries);
    if (added.size() != block.size() + entries.size()) state.SkipWithError("wrong line count");
    benchmark::DoNotOptimize(added.data());
  }
  setSize(state, lines, names, "BM_EditFloor");
}

// `delete -host` of the names just added, as the command does it: the count per name for its
// report, then the removal.
void BM_DeleteNames(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const int names = lines / kLinesPerName;
  const std::vector<DNSEntry> entries = newEntries(names);
  const Lines block = AddEntries(managedBlock(lines), entries);
  const std::vector<std::string> hostnames = namesOf(entries);
  for (auto _ : state) {
    std::vector<size_t> counts = CountMatchesByHostname(block, hostnames);
    Lines kept = RemoveByHostname(block, hostnames);
    if (counts.back() != 1 || kept.size() != static_cast<size_t>(lines)) {
      state.SkipWithError("wrong counts or lines");
    }
    benchmark::DoNotOptimize(kept.data());
  }
  setSize(state, lines, names, "BM_EditFloor");
}

// 1,000 names on a block of 10,000 lines in the middle, five doublings of lines plus names.
#define EDIT_SIZES Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Complexity()
BENCHMARK(BM_EditFloor)->EDIT_SIZES;
BENCHMARK(BM_AddNames)->EDIT_SIZES;
BENCHMARK(BM_DeleteNames)->EDIT_SIZES;

// A blocklist-like hosts file of `lines` lines with a small managed block in the middle.
class BlocklistFile {
 public:
  explicit BlocklistFile(int lines) : path_(dir_.File("hosts")) {
    std::string text = "127.0.0.1 localhost\n";
    for (int i = 1; i < lines - 3; ++i) {
      if (i == lines / 2) {
        text += std::string(kStartMarker) + "\n10.99.0.1\tbench-target.test\n" +
                std::string(kEndMarker) + "\n";
      }
      text += "0.0.0.0 ads" + std::to_string(i) + ".tracker" + std::to_string(i % 977) +
              ".example.com\n";
    }
    test::WriteTestFile(path_, text);
    bytes_ = text.size();
  }
  const std::string& path() const { return path_; }
  size_t bytes() const { return bytes_; }

 private:
  test::ScopedTempDir dir_;
  std::string path_;
  size_t bytes_ = 0;
};

// Floor of reading: one search of the file for the marker text, where the file lies in the
// page cache (mapped), nothing else.
void BM_ScanFloor(benchmark::State& state) {
  BlocklistFile file(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int fd = ::open(file.path().c_str(), O_RDONLY);
    void* map = ::mmap(nullptr, file.bytes(), PROT_READ, MAP_SHARED, fd, 0);
    std::string_view text(static_cast<const char*>(map), file.bytes());
    size_t hits = 0;
    for (size_t at = 0; (at = text.find("Hostwarden <", at)) != std::string_view::npos; ++at) {
      ++hits;
    }
    ::munmap(map, file.bytes());
    ::close(fd);
    if (hits != 2) state.SkipWithError("markers not found");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes()));
}

// Read of the manager: the scan for the marker lines and the CRs, and the block read; the
// file is never taken into memory.
void BM_ReadHostsFile(benchmark::State& state) {
  BlocklistFile file(static_cast<int>(state.range(0)));
  OSFileSystem fs;
  Manager manager(fs);
  for (auto _ : state) {
    Result<HostsFile> read = manager.Read(file.path());
    if (!read || read->ManagedContent.size() != 1) return state.SkipWithError("read failed");
    benchmark::DoNotOptimize(read->PostfixContent.begin());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes()));
  state.SetLabel("floor=BM_ScanFloor");
}

// The two ways of copying a range of a file into another: the kernel's copy_file_range and
// a window of memory (pread and write through 1 MiB). Argument 0 copies from the start of a
// page into the start of a page, 1 from inside one into inside another, as the postfix of a
// block that changed size is copied. 64 MiB each time, into a new file.
constexpr size_t kCopyBytes = size_t{64} << 20;

class CopyFiles {
 public:
  explicit CopyFiles(bool inside) : inside_(inside) {
    test::WriteTestFile(dir_.File("from"), std::string(kCopyBytes + 65536, 'x'));
    from_ = ::open(dir_.File("from").c_str(), O_RDONLY);
  }
  ~CopyFiles() { ::close(from_); }
  // A new destination, already holding the bytes before the copy's start.
  int fresh() {
    int to = ::open(dir_.File("to").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (inside_) (void)!::write(to, "x", 1);
    return to;
  }
  off_t start() const { return inside_ ? 12345 : 0; }
  int from() const { return from_; }

 private:
  test::ScopedTempDir dir_;
  bool inside_;
  int from_;
};

void BM_KernelCopy(benchmark::State& state) {
  CopyFiles files(state.range(0) != 0);
  for (auto _ : state) {
    int to = files.fresh();
    off_t at = files.start();
    for (size_t left = kCopyBytes; left > 0;) {
      ssize_t n = ::copy_file_range(files.from(), &at, to, nullptr, left, 0);
      if (n <= 0) return state.SkipWithError("copy_file_range failed");
      left -= static_cast<size_t>(n);
    }
    ::close(to);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCopyBytes));
}

void BM_WindowCopy(benchmark::State& state) {
  CopyFiles files(state.range(0) != 0);
  std::vector<char> window(size_t{1} << 20);
  for (auto _ : state) {
    int to = files.fresh();
    off_t at = files.start();
    for (size_t left = kCopyBytes; left > 0;) {
      ssize_t n = ::pread(files.from(), window.data(), std::min(left, window.size()), at);
      if (n <= 0 || ::write(to, window.data(), static_cast<size_t>(n)) != n) {
        return state.SkipWithError("copy through memory failed");
      }
      at += n;
      left -= static_cast<size_t>(n);
    }
    ::close(to);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCopyBytes));
  state.SetLabel("floor=BM_KernelCopy");
}

BENCHMARK(BM_KernelCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#define FILE_SIZES Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ScanFloor)->FILE_SIZES;
BENCHMARK(BM_ReadHostsFile)->FILE_SIZES;

}  // namespace
}  // namespace tavik

int main(int argc, char** argv) {
  // Freed memory stays with the allocator between iterations: otherwise every iteration of a
  // large case would pay again for the page faults of memory handed back to the system, a
  // cost that depends on the machine far more than on the code measured.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
