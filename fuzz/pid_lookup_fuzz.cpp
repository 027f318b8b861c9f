// Fuzzes the /proc lookup over generated trees laid out like /proc, against a
// plain reference of the stat-line rule written with stdio. Besides files of
// any content, entries can be tasks as the kernel writes them: a stat line
// "PID (NAME) S F F ..." and a comm file holding the same NAME, so the lookup's
// comm path is checked against the stat-line rule as well.
//
// Input layout (every field optional; the input simply ends):
//   byte   flags: bits 0-4 name length, bit 7 the root is missing
//   bytes  the name looked for (cut at its first NUL, as a C string is)
//   then entries, each:
//     byte   bits 0-1 kind (0 stat file, 1 no stat file: the process vanished
//            between listing and opening, 2 stat is a directory, 3 the entry
//            is a plain file), bits 2-7 entry name length (at least 1)
//     bytes  entry name ('/' and NUL replaced, "." and ".." prefixed)
//     kind 0 only: u16 little-endian field. Bit 11 clear: a stat file of any
//            content and no comm file; bits 0-9 padding length, bit 10 the
//            name follows the padding; then a padding byte, a literal length
//            byte, the literal bytes.
//            Bit 11 set: a task; bits 0-5 the number of numeric fields after
//            the state, bit 10 the name follows the task name's first part,
//            bits 12-13 the comm file (0 NAME and a newline, 1 none, 2 empty,
//            3 a directory); then u32 little-endian PID, a length byte and
//            the task name's first part, a length byte and its last part, a
//            state byte, and an i16 little-endian per numeric field.
// So a name can be put across the 255-character cut with one two-byte field.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fake/fake.h"
#include "watchdog/pid_lookup.h"

namespace {

constexpr size_t kMaxEntries = 24;

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string bytes(size_t n) {
        const size_t take = n < size - at ? n : size - at;
        std::string out(reinterpret_cast<const char *>(data + at), take);
        at += take;
        return out;
    }
};

void remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *dir = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (const dirent *e = readdir(dir))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            closedir(dir);
            for (const std::string &name : names) remove_tree(path + "/" + name);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// One temporary root for the whole run, emptied between inputs.
const std::string &base_dir() {
    // Never destroyed: the clean-up at exit still needs it.
    static const std::string &dir = *new std::string([] {
        // Both patterns give an 18-character base, so a root of 20 and the
        // 64-byte path cut falls between entry names of 37 and 38 characters.
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/pl.XXXXXX" : "/tmp/pl.XXXXXXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) abort();
        atexit([] { remove_tree(base_dir()); });
        return pattern;
    }());
    return dir;
}

void write_file(const std::string &path, const std::string &content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) abort();
    if (!content.empty() && write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) abort();
    close(fd);
}

std::string entry_name(std::string raw) {
    for (char &c : raw) {
        if (c == '\0') c = '1';
        if (c == '/') c = '2';
    }
    if (raw == "." || raw == "..") raw = "9" + raw;
    return raw;
}

enum class CommFile { kNone, kName, kEmpty, kDirectory };

struct Task {
    std::string stat;
    std::string name;
    CommFile comm = CommFile::kNone;
};

// A task's stat line as the kernel prints it ("%d (%s) %c" and numbers) and
// the form of its comm file.
Task read_task(Reader &in, unsigned field, const std::string &looked_for) {
    Task task;
    static constexpr CommFile kForms[] = {CommFile::kName, CommFile::kNone, CommFile::kEmpty, CommFile::kDirectory};
    task.comm = kForms[(field >> 12) & 3u];
    uint32_t pid = 0;
    for (int shift = 0; shift < 32; shift += 8) pid |= static_cast<uint32_t>(in.byte()) << shift;
    task.name = in.bytes(in.byte());
    if ((field & 0x400u) != 0) task.name += looked_for;
    task.name += in.bytes(in.byte());
    static constexpr char kStates[] = "RSDTtXZPI";
    const char state = kStates[in.byte() % (sizeof kStates - 1)];
    task.stat = std::to_string(pid) + " (" + task.name + ") " + state;
    for (unsigned i = 0; i < (field & 0x3fu); ++i) {
        const auto number = static_cast<int16_t>(in.byte() | (static_cast<unsigned>(in.byte()) << 8));
        task.stat += " " + std::to_string(number);
    }
    task.stat += "\n";
    return task;
}

// The rule, step by step as written for the device: fgets of at most 255
// characters into a buffer cleared once, substring test, atol of the name.
int32_t reference_lookup(const std::string &root, const char *name) {
    char path[64] = {};
    char line[256] = {};
    DIR *dir = opendir(root.c_str());
    if (dir == nullptr) return -1;
    while (const dirent *e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string full = root + "/" + e->d_name + "/stat";
        if (full.size() >= sizeof path) continue;
        snprintf(path, sizeof path, "%s", full.c_str());
        FILE *file = fopen(path, "r");
        if (file == nullptr) continue;
        if (fgets(line, sizeof line, file) == nullptr) {
            // Nothing read: the buffer holds what it held.
        }
        fclose(file);
        if (strstr(line, name) != nullptr) {
            const long pid = atol(e->d_name);  // before closedir frees the entry
            closedir(dir);
            return static_cast<int32_t>(pid);
        }
    }
    closedir(dir);
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size};
    const uint8_t flags = in.byte();
    std::string name = in.bytes(flags & 0x1f);
    name = name.c_str();
    const bool root_missing = (flags & 0x80) != 0;

    const std::string root = base_dir() + "/p";
    remove_tree(root);
    if (!root_missing) {
        if (mkdir(root.c_str(), 0755) != 0) abort();
        std::set<std::string> made;
        while (in.more() && made.size() < kMaxEntries) {
            const uint8_t head = in.byte();
            const unsigned kind = head & 3u;
            size_t length = head >> 2;
            if (length == 0) length = 1;
            const std::string entry = entry_name(in.bytes(length));
            std::string content;
            Task task;
            if (kind == 0) {
                const unsigned field = in.byte() | (static_cast<unsigned>(in.byte()) << 8);
                if ((field & 0x800u) != 0) {
                    task = read_task(in, field, name);
                    content = task.stat;
                } else {
                    const char pad = static_cast<char>(in.byte());
                    content.assign(field & 0x3ffu, pad);
                    if ((field & 0x400u) != 0) content += name;
                    content += in.bytes(in.byte());
                }
            }
            if (entry.empty() || !made.insert(entry).second) continue;
            const std::string dir = root + "/" + entry;
            if (kind == 3) {
                write_file(dir, content);
                continue;
            }
            if (mkdir(dir.c_str(), 0755) != 0) abort();
            if (kind == 0) write_file(dir + "/stat", content);
            if (kind == 2 && mkdir((dir + "/stat").c_str(), 0755) != 0) abort();
            if (task.comm == CommFile::kName) write_file(dir + "/comm", task.name + "\n");
            if (task.comm == CommFile::kEmpty) write_file(dir + "/comm", "");
            if (task.comm == CommFile::kDirectory && mkdir((dir + "/comm").c_str(), 0755) != 0) abort();
        }
    }

    fake::reset();
    const int32_t got = find_pid_under(root.c_str(), name.c_str());
    const int32_t want = reference_lookup(root, name.c_str());
    if (got != want) {
        fprintf(stderr, "lookup of '%s' gave %d, the rule gives %d\n", name.c_str(), got, want);
        abort();
    }
    // The only console line the lookup ever writes is its /proc message.
    const std::vector<std::string> trace = fake::trace();
    const size_t lines = root_missing ? 1 : 0;
    if (trace.size() != lines) abort();
    if (root_missing && trace[0] != "stderr can't find the '/proc' dir!\n: No such file or directory\n") abort();
    return 0;
}
