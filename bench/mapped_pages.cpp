// mapped_pages LIBRARY BASE_PID PID...: how many pages of a shared library
// each process has in its page tables (from /proc/PID/pagemap, so resident and
// mapped, which is what VmRSS counts), and which of them the base process
// does not have, by 64 KiB window of the file. LIBRARY is the end of the path
// /proc/PID/maps shows, such as "/libc.so.6". One line each:
//   pages PID COUNT
//   not_in_base PID COUNT OFFSET:PAGES ...   (OFFSET of the window in the file, hex)
// Run inside the device sandbox on the idle programs, against runsv.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace {

constexpr uint64_t kPresent = 1ULL << 63;
constexpr uint64_t kWindowBytes = 64 * 1024;

bool ends_with(const char *text, const char *tail) {
    const size_t n = strlen(text), m = strlen(tail);
    return n >= m && strcmp(text + n - m, tail) == 0;
}

// File page numbers of LIBRARY that the process has mapped; false when its
// maps or pagemap cannot be read.
bool mapped_file_pages(long pid, const char *library, std::set<uint64_t> &pages) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/maps", pid);
    FILE *maps = fopen(path, "r");
    if (maps == nullptr) return false;
    snprintf(path, sizeof path, "/proc/%ld/pagemap", pid);
    const int pagemap = open(path, O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) {
        fclose(maps);
        return false;
    }
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    char line[4352];
    bool ok = true;
    while (ok && fgets(line, sizeof line, maps) != nullptr) {
        uint64_t low = 0, high = 0, offset = 0;
        char file[4096] = "";
        if (sscanf(line, "%" SCNx64 "-%" SCNx64 " %*s %" SCNx64 " %*s %*s %4095[^\n]", &low, &high, &offset, file) < 3)
            continue;
        if (!ends_with(file, library)) continue;
        for (uint64_t address = low; address < high; address += page) {
            uint64_t entry = 0;
            const off_t at = static_cast<off_t>(address / page * sizeof entry);
            if (pread(pagemap, &entry, sizeof entry, at) != static_cast<ssize_t>(sizeof entry)) {
                ok = false;
                break;
            }
            if ((entry & kPresent) != 0) pages.insert((offset + (address - low)) / page);
        }
    }
    close(pagemap);
    fclose(maps);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        fputs("usage: mapped_pages LIBRARY BASE_PID PID...\n", stderr);
        return 2;
    }
    const char *library = argv[1];
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    std::set<uint64_t> base;
    const long base_pid = strtol(argv[2], nullptr, 10);
    if (!mapped_file_pages(base_pid, library, base)) {
        fprintf(stderr, "mapped_pages: cannot read the pages of process %ld\n", base_pid);
        return 1;
    }
    printf("pages %ld %zu\n", base_pid, base.size());
    for (int i = 3; i < argc; ++i) {
        const long pid = strtol(argv[i], nullptr, 10);
        std::set<uint64_t> pages;
        if (!mapped_file_pages(pid, library, pages)) {
            fprintf(stderr, "mapped_pages: cannot read the pages of process %ld\n", pid);
            return 1;
        }
        std::map<uint64_t, int> windows;
        for (const uint64_t p : pages)
            if (base.count(p) == 0) ++windows[p * page / kWindowBytes * kWindowBytes];
        int extra = 0;
        for (const auto &[offset, count] : windows) extra += count;
        printf("pages %ld %zu\nnot_in_base %ld %d", pid, pages.size(), pid, extra);
        for (const auto &[offset, count] : windows) printf(" %" PRIx64 ":%d", offset, count);
        putchar('\n');
    }
    return 0;
}
