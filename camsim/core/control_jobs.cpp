/*
 * Turns bytes from a control channel into shell jobs and their answer files. control_read gathers
 * whole lines; run_line splits one and answers it at once, calls quit or has start_job spawn the
 * script, and the jobs table then ties the child's pid to its id. The status comes later, when
 * whoever reaps the child passes its pid to control_job_ended, which writes it and frees the slot.
 * The table has no lock, so these calls belong on one thread.
 */
#include "camsim/core/control_jobs.h"

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "camsim/core/events.h"
#include "camsim/core/io.h"
#include "camsim/core/run_paths.h"

namespace {

constexpr char kCtlScriptName[] = "/device/ctl.sh";
constexpr const char *kCtlScript = run_paths::Joined<run_paths::kSrc, kCtlScriptName>::kPath;
constexpr const char *kCtlOutDir = run_paths::kCtlOut;
constexpr int kUsageStatus = 2;
// No room for another job: the shell's "cannot run".
constexpr int kBusyStatus = 125;
constexpr std::size_t kMaxJobs = 64;

struct Job {
    pid_t pid;
    char id[kControlIdBytes];
};

// A pid of 0 marks a free slot.
std::array<Job, kMaxJobs> jobs{};

// The id becomes a file name under kCtlOutDir, so it may hold no slash and not start with a dot,
// which also rules out "..". At most 31 characters pass, leaving room for the terminator in
// Job::id.
bool valid_id(std::string_view id) {
    if (id.empty() || id.size() >= kControlIdBytes) return false;
    for (const char c : id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) return false;
    }
    return id.front() != '.';
}

void output_path(char (&path)[128], const char *id, const char *suffix) {
    snprintf(path, sizeof path, "%s/%s.%s", kCtlOutDir, id, suffix);
}

// The id of a line cut short: its first word, if it is whole and valid.
bool leading_id(const char *line, std::size_t length, char (&id)[kControlIdBytes]) {
    std::size_t end = 0;
    while (end < length && end < sizeof id && line[end] != ' ' && line[end] != '\t') ++end;
    // Without a blank after it the word itself may be cut, and the answer would go to another id's
    // files.
    if (end == length || end == sizeof id) return false;
    memcpy(id, line, end);
    id[end] = '\0';
    return valid_id(id);
}

void start_job(const char *id, char **words, std::size_t count, const ControlReader &reader) {
    Job *slot = nullptr;
    for (Job &job : jobs)
        if (job.pid == 0) slot = &job;
    if (slot == nullptr) {
        char text[128];
        snprintf(text, sizeof text, "%s: too many control commands at once\n", reader.program);
        control_answer(id, text, kBusyStatus);
        return;
    }
    // Room for the shell, the script, the words and a closing null: with 128 words the last of the
    // 131 entries stays null from the initialisation, which ends the list.
    std::array<char *, kMaxControlWords + 3> argv{};
    argv[0] = const_cast<char *>("/bin/sh");
    argv[1] = const_cast<char *>(kCtlScript);
    for (std::size_t i = 0; i < count; ++i) argv[2 + i] = words[i];
    char output[128];
    output_path(output, id, "out");
    const pid_t pid = camsim_spawn("/bin/sh", argv.data(), output, *reader.blocked);
    if (pid < 0) return;
    slot->pid = pid;
    snprintf(slot->id, sizeof slot->id, "%s", id);
}

void run_line(char *line, const ControlReader &reader) {
    // The id and the words after it.
    std::array<char *, kMaxControlWords + 1> words{};
    std::size_t count = 0;
    bool too_many = false;
    char *save = nullptr;
    for (char *word = strtok_r(line, " \t\r", &save); word != nullptr; word = strtok_r(nullptr, " \t\r", &save)) {
        // The array holds the id and 128 words, so it is the 130th word that makes the line too
        // long.
        if (count == words.size()) {
            too_many = true;
            break;
        }
        words[count++] = word;
    }
    if (count == 0) return;
    const char *id = words[0];
    // A bad id cannot name an answer file, so an event is the one trace of the line.
    if (!valid_id(id)) {
        camsim_event("control", "line\twith a bad id ignored");
        return;
    }
    if (too_many) {
        char text[128];
        snprintf(text, sizeof text, "%s: a control line holds at most %zu words after its id\n", reader.program,
                 kMaxControlWords);
        control_answer(id, text, kUsageStatus);
        return;
    }
    if (count > 1 && strcmp(words[1], "quit") == 0) {
        reader.quit(id);
        return;
    }
    // The words point into the reader's pending buffer, which control_read shifts once this
    // returns, so they are good for the spawn alone.
    start_job(id, words.data() + 1, count - 1, reader);
}

void refuse_long_line(const ControlInput &input, const ControlReader &reader) {
    char id[kControlIdBytes];
    if (leading_id(input.pending, input.used, id)) {
        char text[128];
        snprintf(text, sizeof text, "%s: control line too long (at most %zu bytes)\n", reader.program,
                 kControlLineBytes);
        control_answer(id, text, kUsageStatus);
    } else {
        camsim_event("control", "line\ttoo long, without an id: ignored");
    }
}

}  // namespace

void control_answer(const char *id, const char *text, int status) {
    char path[128];
    if (text != nullptr) {
        output_path(path, id, "out");
        camsim_write_whole(path, text);
    }
    // The status goes last, so whoever waits for ID.rc finds the text already in ID.out.
    output_path(path, id, "rc");
    camsim_write_number(path, status);
}

// A line longer than kControlLineBytes runs nothing, not even its tail: it
// is answered when it overflows and dropped up to its newline.
void control_read(int fd, ControlInput &input, const ControlReader &reader) {
    for (;;) {
        // The size asked for is never 0, because a full buffer is emptied below before the next
        // read; a read of 0 bytes would return 0 and end the loop.
        const ssize_t got = read(fd, input.pending + input.used, sizeof input.pending - input.used);
        if (got <= 0) return;
        input.used += static_cast<std::size_t>(got);
        for (;;) {
            char *newline = static_cast<char *>(memchr(input.pending, '\n', input.used));
            if (newline == nullptr) break;
            *newline = '\0';
            if (!input.dropping) run_line(input.pending, reader);
            input.dropping = false;
            // With "a ls\nb" pending, the newline is at 4, so 5 bytes are consumed and "b" moves
            // to the front with used at 1.
            const std::size_t consumed = static_cast<std::size_t>(newline - input.pending) + 1;
            memmove(input.pending, input.pending + consumed, input.used - consumed);
            input.used -= consumed;
        }
        // Reached with 4096 bytes and no newline among them. Emptying the buffer makes room for
        // the tail, and dropping keeps that tail from running as a line of its own.
        if (input.used == sizeof input.pending) {
            if (!input.dropping) refuse_long_line(input, reader);
            input.dropping = true;
            input.used = 0;
        }
    }
}

bool control_job_ended(pid_t pid, int wait_status) {
    for (Job &job : jobs) {
        // The pid must be a real child's: 0 would match a free slot.
        if (job.pid != pid) continue;
        control_answer(job.id, nullptr, camsim_status_code(wait_status));
        job.pid = 0;
        return true;
    }
    return false;
}

void control_jobs_end_all(int status) {
    for (Job &job : jobs) {
        if (job.pid == 0) continue;
        control_answer(job.id, nullptr, status);
        // Freeing the slot keeps a later reaping of the same pid from overwriting the status just
        // written.
        job.pid = 0;
    }
}

// Jobs of the boot before that never ended: the reset or power-off ended them.
void control_jobs_close_last_boot() {
    DIR *dir = opendir(kCtlOutDir);
    if (dir == nullptr) return;
    while (const dirent *entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        // The length test skips a bare ".out", which has no id; "7.out" passes and is looked up as
        // "7.rc".
        if (name.size() <= 4 || name.substr(name.size() - 4) != ".out") continue;
        char path[256];
        snprintf(path, sizeof path, "%s/%.*s.rc", kCtlOutDir, static_cast<int>(name.size() - 4), name.data());
        if (access(path, F_OK) != 0) camsim_write_number(path, kKilledJobStatus);
    }
    closedir(dir);
}
