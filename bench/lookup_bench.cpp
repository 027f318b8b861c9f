// The /proc lookup over synthetic trees laid out like /proc (100, 1000 and
// 10000 entries, each with a stat line and a comm file as the kernel writes
// them, the name held by the last entry in directory order) and over this
// machine's, or this PID namespace's, own /proc. The lookup runs twice: on the
// name itself (its comm path) and on the name in parentheses, which only the
// stat line holds (its stat-line path, same entry).
//
// Counters: `entries` scanned per lookup, `per_entry` time, `allocs` per
// lookup (every heap allocation in the process, the C library's included).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/alloc_count.h"
#include "bench/stdio_lookup.h"
#include "watchdog/pid_lookup.h"

namespace {

constexpr const char *kTargetName = "streamcast";

// A tree of `entries` numeric directories, each with a stat line as the kernel
// writes it for a sleeping process; the last one in directory order holds the
// target name, so a lookup reads every entry.
struct Tree {
    std::string root;
    int32_t target_pid = -1;
};

void write_stat(const std::string &dir, const std::string &pid, const char *command) {
    const std::string path = dir + "/stat";
    FILE *file = fopen(path.c_str(), "w");
    if (file == nullptr) {
        perror(path.c_str());
        std::exit(1);
    }
    fprintf(file,
            "%s (%s) S 1 %s %s 0 -1 4194560 101 0 0 0 0 0 0 0 20 0 1 0 1337 5758976 224 "
            "18446744073709551615 94371311538176 94371311554577 140726153466288 0 0 0 0 0 0 1 0 0 17 "
            "3 0 0 0 0 0 94371311568592 94371311569920 94371337826304 140726153473723 "
            "140726153473743 140726153473743 140726153478123 0\n",
            pid.c_str(), command, pid.c_str(), pid.c_str());
    fclose(file);
    const std::string comm = dir + "/comm";
    file = fopen(comm.c_str(), "w");
    if (file == nullptr) {
        perror(comm.c_str());
        std::exit(1);
    }
    fprintf(file, "%s\n", command);
    fclose(file);
}

Tree make_tree(int entries) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/lookup_bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        perror("mkdtemp");
        std::exit(1);
    }
    Tree tree{pattern, -1};
    // A few named entries first, as /proc has them; never opened.
    for (const char *name : {"self", "sys", "net"}) mkdir((tree.root + "/" + name).c_str(), 0755);
    for (int pid = 100; pid < 100 + entries; ++pid) {
        const std::string name = std::to_string(pid);
        const std::string dir = tree.root + "/" + name;
        mkdir(dir.c_str(), 0755);
        write_stat(dir, name, "sleep");
    }
    std::string last;
    DIR *dir = opendir(tree.root.c_str());
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') last = entry->d_name;
    closedir(dir);
    write_stat(tree.root + "/" + last, last, kTargetName);
    tree.target_pid = static_cast<int32_t>(std::atol(last.c_str()));
    return tree;
}

std::map<int, Tree> &trees() {
    static std::map<int, Tree> made;
    return made;
}

const Tree &tree_of(int entries) {
    auto found = trees().find(entries);
    if (found == trees().end()) found = trees().emplace(entries, make_tree(entries)).first;
    return found->second;
}

void remove_trees() {
    for (const auto &[entries, tree] : trees()) {
        std::error_code error;
        std::filesystem::remove_all(tree.root, error);
        if (error) fprintf(stderr, "could not remove %s\n", tree.root.c_str());
    }
}

int numeric_entries(const char *root) {
    int count = 0;
    DIR *dir = opendir(root);
    if (dir == nullptr) return 0;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ++count;
    closedir(dir);
    return count;
}

void set_counters(benchmark::State &state, int entries, unsigned long allocations) {
    state.counters["entries"] = entries;
    state.counters["per_entry"] = benchmark::Counter(
        entries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// The name in parentheses: only a stat line holds it, so the lookup reads the
// stat files; it finds the same entry.
int32_t stat_line_lookup(const char *root, const char *name) {
    char bracketed[64];
    snprintf(bracketed, sizeof bracketed, "(%s)", name);
    return find_pid_under(root, bracketed);
}

template <int32_t (*Lookup)(const char *, const char *)>
void synthetic(benchmark::State &state) {
    const int entries = static_cast<int>(state.range(0));
    const Tree &tree = tree_of(entries);
    int32_t found = -1;
    unsigned long allocations = 0;
    for (auto _ : state) {
        const unsigned long before = alloc_count::calls();
        found = Lookup(tree.root.c_str(), kTargetName);
        allocations += alloc_count::calls() - before;
        benchmark::DoNotOptimize(found);
    }
    if (found != tree.target_pid) state.SkipWithError("the lookup found the wrong entry");
    set_counters(state, entries, allocations);
}

// The real /proc, looking for a name that no process carries (so every entry
// is read) unless LOOKUP_BENCH_NAME names one.
template <int32_t (*Lookup)(const char *, const char *)>
void proc(benchmark::State &state) {
    const char *name = std::getenv("LOOKUP_BENCH_NAME");
    if (name == nullptr) name = "no-such-program-here";
    const int entries = numeric_entries("/proc");
    int32_t found = -1;
    unsigned long allocations = 0;
    for (auto _ : state) {
        const unsigned long before = alloc_count::calls();
        found = Lookup("/proc", name);
        allocations += alloc_count::calls() - before;
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
    set_counters(state, entries, allocations);
}

BENCHMARK(synthetic<find_pid_under>)->Name("Lookup/synthetic")->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(synthetic<stat_line_lookup>)->Name("LookupStatLine/synthetic")->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(synthetic<stdio_find_pid_under>)->Name("StdioScan/synthetic")->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(proc<find_pid_under>)->Name("Lookup/proc");
BENCHMARK(proc<stat_line_lookup>)->Name("LookupStatLine/proc");
BENCHMARK(proc<stdio_find_pid_under>)->Name("StdioScan/proc");

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    remove_trees();
    return 0;
}
