// The mirror's scanner on a directory of this machine: each step changes the
// files as the camera's programs do, and the frames of the scan after it
// are compared, in order, with what the host must be sent.
#include "camsim/remote/mirror_scan.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Runs the scanner on a real temporary tree and turns the bytes it writes back into short strings
// that a test can compare. The scanner keeps its root and its table of sent files in globals, so a
// test calls scan_start before its first scan(); that call also drops what an earlier test left
// there. The helpers then change files under chosen modification times, and scan() runs scan_send
// into a temporary file and parses the result. What one scan records decides the next one's
// frames, so the order of the changes matters.
class MirrorScan : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mirror_scan.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The stream goes to a file outside root_, so the scanner never finds its own output among
        // the files it mirrors.
        char frames[] = "/tmp/mirror_frames.XXXXXX";
        out_ = mkstemp(frames);
        ASSERT_GE(out_, 0);
        // The open descriptor keeps the file usable without its name, and its space is freed when
        // TearDown closes it.
        unlink(frames);
    }
    void TearDown() override {
        close(out_);
        std::error_code failed;
        std::filesystem::remove_all(root_, failed);
        ASSERT_FALSE(failed) << failed.message();
    }

    std::string at(const std::string &path) const { return root_ + "/" + path; }

    // Writes text at offset (creating the file), then gives it the time
    // second: the scan tells changes apart by the time, whatever the file
    // system's clock granularity.
    void put(const std::string &path, const std::string &text, off_t offset, int flags, int second) const {
        // With O_TRUNC the old content goes; with 0 the inode stays, and so do bytes outside the
        // written range.
        const int fd = open(at(path).c_str(), O_WRONLY | O_CREAT | flags, 0644);
        // A failed ASSERT leaves this helper only, and the calling test runs on.
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(pwrite(fd, text.data(), text.size(), offset), static_cast<ssize_t>(text.size()));
        close(fd);
        // The write sets the modification time to the present, so the stamp has to follow it.
        stamp(path, second);
    }
    void write_file(const std::string &path, const std::string &text, int second) const {
        put(path, text, 0, O_TRUNC, second);
    }
    void append(const std::string &path, const std::string &text, int second) const {
        struct stat status {};
        ASSERT_EQ(stat(at(path).c_str(), &status), 0);
        put(path, text, status.st_size, 0, second);
    }
    void stamp(const std::string &path, int second) const {
        // Whole seconds with zero nanoseconds let two files tie exactly, which the step with
        // c3.out and c3.rc needs.
        const timespec times[2] = {{1700000000 + second, 0}, {1700000000 + second, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, at(path).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    // The frames of one scan, each as "W path content", "A offset path
    // content" or "D path"; the sizes checked against the contents.
    std::vector<std::string> scan() {
        EXPECT_EQ(ftruncate(out_, 0), 0);
        // ftruncate leaves the file offset where it was; without the seek the next frames would
        // land after a gap of zero bytes.
        EXPECT_EQ(lseek(out_, 0, SEEK_SET), 0);
        EXPECT_TRUE(scan_send(out_));
        std::string stream;
        char chunk[65536];
        ssize_t got = 0;
        off_t from = 0;
        while ((got = pread(out_, chunk, sizeof chunk, from)) > 0) {
            stream.append(chunk, static_cast<std::size_t>(got));
            from += got;
        }
        std::vector<std::string> frames;
        std::size_t pos = 0;
        while (pos < stream.size()) {
            // A newline ends only the header. Content may hold newlines too, so it is cut by the
            // header's size: "A 7 8 log/events" is followed by the 8 bytes of "2\tstart\n".
            const std::size_t newline = stream.find('\n', pos);
            if (newline == std::string::npos) {
                ADD_FAILURE() << "a frame without its newline: " << stream.substr(pos);
                break;
            }
            const std::string header = stream.substr(pos, newline - pos);
            pos = newline + 1;
            char path[512] = {};
            long long offset = 0;
            std::size_t size = 0;
            if (header[0] == 'W' && sscanf(header.c_str(), "W %zu %511s", &size, path) == 2) {
                frames.push_back(std::string("W ") + path + " " + stream.substr(pos, size));
            } else if (header[0] == 'A' && sscanf(header.c_str(), "A %lld %zu %511s", &offset, &size, path) == 3) {
                frames.push_back("A " + std::to_string(offset) + " " + path + " " + stream.substr(pos, size));
            } else if (header[0] == 'D' && sscanf(header.c_str(), "D %511s", path) == 1) {
                frames.push_back(std::string("D ") + path);
            } else {
                ADD_FAILURE() << "not a frame: " << header;
                break;
            }
            EXPECT_TRUE(scan_path_allowed(path)) << path;
            EXPECT_LE(size, kFrameBytes);
            // substr shortens content that runs past the end without complaint, so a cut-off frame
            // is caught here.
            EXPECT_LE(pos + size, stream.size()) << header;
            // A D frame leaves size at 0, so the next header starts right after its newline.
            pos += size;
        }
        return frames;
    }

    std::string root_;
    int out_ = -1;
};

// One change and the exact frames the next scan must give; an empty list means that nothing may be
// sent.
struct Step {
    const char *what;
    std::function<void()> change;
    std::vector<std::string> frames;
};

TEST_F(MirrorScan, EachChangeIsSentAsTheHostMustApplyIt) {
    ASSERT_EQ(mkdir(at("log").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("ctl").c_str(), 0755), 0);
    write_file("log/events", "1\tboot\n", 1);
    write_file("state", "on\n", 1);
    ASSERT_EQ(mkfifo(at("ctl/fifo").c_str(), 0600), 0);
    // The snapshot comes after the first files are written, so they count as sent: log/events is
    // known with 7 bytes, and the first append starts at offset 7.
    ASSERT_TRUE(scan_start(root_.c_str()));

    const std::vector<Step> steps = {
        {"the uploaded files, unchanged", [] {}, {}},
        {"an append", [&] { append("log/events", "2\tstart\n", 2); }, {"A 7 log/events 2\tstart\n"}},
        {"a file rewritten in place at the same size", [&] { put("state", "of\n", 0, 0, 3); }, {"W state of\n"}},
        {"nothing changed", [] {}, {}},
        {"a new file in a new directory",
         [&] {
             ASSERT_EQ(mkdir(at("ctl/out").c_str(), 0755), 0);
             write_file("ctl/out/c1.out", "ok\n", 4);
         },
         {"W ctl/out/c1.out ok\n"}},
        {"renamed over: a new inode, the same size",
         [&] {
             // No scan runs between the write and the rename, so state.new itself never appears in
             // a frame.
             write_file("state.new", "on\n", 5);
             ASSERT_EQ(rename(at("state.new").c_str(), at("state").c_str()), 0);
         },
         {"W state on\n"}},
        {"larger, but the bytes before the old end changed",
         [&] { put("log/events", "X\tboot\n2\tstart\n3\n", 0, 0, 6); },
         {"W log/events X\tboot\n2\tstart\n3\n"}},
        {"truncated",
         [&] {
             // Size 0 is not larger than the old size, so a W frame with no content goes out. It
             // leaves an empty tail, which is why the next growth passes as an append at offset 0.
             ASSERT_EQ(truncate(at("log/events").c_str(), 0), 0);
             stamp("log/events", 7);
         },
         {"W log/events "}},
        {"an empty file grows", [&] { append("log/events", "4\n", 8); }, {"A 0 log/events 4\n"}},
        {"removed", [&] { ASSERT_EQ(unlink(at("ctl/out/c1.out").c_str()), 0); }, {"D ctl/out/c1.out"}},
        {"oldest change first, removals last",
         [&] {
             // Written newest first, so the expected order can't come from the order of creation.
             // The .rc file also sets off a second walk, which must not queue a file twice.
             write_file("ctl/out/c2.rc", "0\n", 12);
             write_file("ctl/out/c2.out", "done\n", 11);
             append("log/events", "5\n", 10);
             ASSERT_EQ(unlink(at("state").c_str()), 0);
         },
         {"A 2 log/events 5\n", "W ctl/out/c2.out done\n", "W ctl/out/c2.rc 0\n", "D state"}},
        {"a job's status last: after its output of the same tick, and after what came later",
         [&] {
             // By time alone log/events, at 15, would come last; the status at 14 still follows
             // it. The append starts at 4, after "4\n5\n".
             write_file("ctl/out/c3.out", "too long\n", 14);
             write_file("ctl/out/c3.rc", "2\n", 14);
             append("log/events", "6\n", 15);
         },
         {"W ctl/out/c3.out too long\n", "A 4 log/events 6\n", "W ctl/out/c3.rc 2\n"}},
        {"links, FIFOs and names a frame cannot carry are left out",
         [&] {
             // The link points to a mirrored regular file, but the walk looks at the link itself
             // and passes it over.
             ASSERT_EQ(symlink("c2.rc", at("ctl/out/link").c_str()), 0);
             write_file("ctl/out/a b", "x\n", 13);
             ASSERT_EQ(mkfifo(at("ctl/pipe").c_str(), 0600), 0);
         },
         {}},
    };
    // The steps share one tree and one scanner state, so a failed step can make later ones fail as
    // well.
    for (const Step &step : steps) {
        step.change();
        EXPECT_EQ(scan(), step.frames) << step.what;
    }
}

TEST_F(MirrorScan, ALargeFileGoesInFramesOfAtMostTheLimit) {
    ASSERT_TRUE(scan_start(root_.c_str()));
    std::string big(kFrameBytes + 10, 'a');
    // The differing last byte shows that the second frame carries the file's real end, not a
    // repeat of the first bytes.
    big.back() = 'z';
    write_file("big", big, 1);
    EXPECT_EQ(scan(),
              (std::vector<std::string>{"W big " + big.substr(0, kFrameBytes),
                                        "A " + std::to_string(kFrameBytes) + " big " + big.substr(kFrameBytes)}));
    // The A frame held just 10 bytes, so the remembered tail joins 54 bytes of the first frame to
    // them. This append is recognised only if that joined tail matches the file.
    append("big", "tail", 2);
    EXPECT_EQ(scan(), (std::vector<std::string>{"A " + std::to_string(big.size()) + " big tail"}));
}

TEST(MirrorScanPath, OnlyPlainRelativePathsMayBeNamed) {
    struct Case {
        const char *path;
        bool allowed;
    };
    // The limit is inclusive: 255 characters pass and 256 fail.
    const std::string longest(kFramePathBytes, 'a');
    const std::string too_long(kFramePathBytes + 1, 'a');
    // "log/" fails because its last component is empty. A space or a newline would break the
    // header, where a space parts the fields and a newline ends the line.
    const Case cases[] = {
        {"log/events", true},
        {"ctl/out/c-1.out", true},
        {longest.c_str(), true},
        {too_long.c_str(), false},
        {"", false},
        {"/log/events", false},
        {"log//events", false},
        {"log/./events", false},
        {"log/../events", false},
        {"log/", false},
        {"a b", false},
        {"log/ev\nents", false},
    };
    for (const Case &c : cases) EXPECT_EQ(scan_path_allowed(c.path), c.allowed) << c.path;
}

}  // namespace
