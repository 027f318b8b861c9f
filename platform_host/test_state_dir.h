// Fixture for the stand-in's tests: a fresh state directory per test.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/process.h"

class StateDirTest : public ::testing::Test {
protected:
    std::string dir;
    // Off in a test that journals without a platform call, or that makes the
    // records themselves fail.
    bool calls_paired = true;

    void SetUp() override {
        char name[] = "/tmp/platform_host_test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        setenv("PLATFORM_STATE_DIR", dir.c_str(), 1);
    }

    void TearDown() override {
        if (calls_paired && !::testing::Test::HasFailure()) expect_every_call_has_its_result();
        unsetenv("PLATFORM_STATE_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // text with each '@' replaced by the state directory.
    std::string in_state_dir(const std::string &text) const {
        std::string out;
        for (const char c : text) out += c == '@' ? dir : std::string(1, c);
        return out;
    }

    bool exists(const std::string &name) const { return access(path(name).c_str(), F_OK) == 0; }

    std::string read(const std::string &name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void write(const std::string &name, const std::string &text) const {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        write_file(path(name), text);
    }

    static void write_file(const std::string &file, const std::string &text) {
        std::ofstream(file, std::ios::binary) << text;
    }

    // While on, the named call fails.
    void fail(const std::string &function, bool on) const {
        if (on)
            write("fail/" + function, "");
        else
            std::filesystem::remove(path("fail/" + function));
    }

    std::vector<std::string> journal() const { return lines("journal"); }

    // The calls record pairs each journal line, in order, with its result
    // ("LINE = RESULT"; a command also "LINE = ..." before it runs), so a
    // call that leaves its result out on any path a test takes fails here.
    void expect_every_call_has_its_result() const {
        std::vector<std::string> results;
        for (const std::string &line : lines("calls"))
            if (line.size() < 6 || line.compare(line.size() - 6, 6, " = ...") != 0) results.push_back(line);
        const std::vector<std::string> journaled = journal();
        ASSERT_EQ(results.size(), journaled.size()) << "calls with a result against journal lines";
        for (std::size_t i = 0; i < journaled.size(); ++i)
            EXPECT_EQ(results[i].rfind(journaled[i] + " = ", 0), 0U) << results[i] << " for " << journaled[i];
    }

    std::vector<std::string> lines(const std::string &name) const {
        std::vector<std::string> lines;
        std::istringstream in(read(name));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

using test_support::in_child;
