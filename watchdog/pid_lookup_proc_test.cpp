// The lookup over this machine's own /proc, with a child process whose task
// name holds a newline: the kernel writes that name unescaped into both the
// comm file and the stat line, whose first line then ends inside the name.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "fake/fake.h"
#include "watchdog/pid_lookup.h"

namespace {

std::string read_file(const std::string &path) {
    std::string text;
    if (FILE *file = fopen(path.c_str(), "r")) {
        char buffer[512];
        const size_t got = fread(buffer, 1, sizeof buffer, file);
        text.assign(buffer, got);
        fclose(file);
    }
    return text;
}

TEST(PidLookupProc, TaskNameWithANewlineIsMatchedAsItsStatLineReads) {
    fake::reset();
    // Unique on this machine: the stat line's other fields hold no letters.
    const std::string digits = std::to_string(1000000 + getpid() % 1000000).substr(1);
    const std::string before = "q" + digits;
    const std::string after = "r" + digits;
    const std::string name = before + "\n" + after;  // 15 characters, the longest a task takes

    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        prctl(PR_SET_NAME, name.c_str());
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        // Held until the parent closes its end.
        while (read(release[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    const std::string dir = "/proc/" + std::to_string(child);
    EXPECT_EQ(read_file(dir + "/comm"), name + "\n");
    EXPECT_EQ(read_file(dir + "/stat").rfind(std::to_string(child) + " (" + name + ") ", 0), 0u);
    // The part before the newline is on the stat file's first line, the part
    // after it is not.
    EXPECT_EQ(find_pid_by_name(before.c_str()), child);
    EXPECT_EQ(find_pid_by_name(after.c_str()), -1);

    close(release[1]);
    close(ready[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fake::trace().empty());
}

}  // namespace
