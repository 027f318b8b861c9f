// The paths of a run (camsim/core/run_paths) against their C++ constants
// (run_paths.h), and against the literals kept by the scripts that run at
// every call or before the reader is there, which cannot source paths.sh
// cheaply: a path moved in the table and not in one of them fails here.
// CAMSIM_RUN_PATHS names another table.
#include "camsim/core/run_paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// NAME -> DEVICE_PATH of every row; a line that is no row, nor a comment
// or blank, fails: the shell sources the table as commands.
std::map<std::string, std::string> table() {
    const char *path = std::getenv("CAMSIM_RUN_PATHS");
    std::ifstream in(path != nullptr ? path : RUN_PATHS_PATH);
    EXPECT_TRUE(in.is_open()) << "cannot read the table";
    const std::regex row("path ([A-Z][A-Z_]*) (/[A-Za-z0-9_./-]*[A-Za-z0-9_-])");
    std::map<std::string, std::string> rows;
    std::set<std::string> paths;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::smatch match;
        if (!std::regex_match(line, match, row)) {
            ADD_FAILURE() << "line " << number << " is no row: " << line;
            continue;
        }
        EXPECT_TRUE(rows.emplace(match[1], match[2]).second) << "a second " << match[1];
        EXPECT_TRUE(paths.insert(match[2]).second) << "a second row for " << match[2];
    }
    EXPECT_FALSE(rows.empty());
    return rows;
}

TEST(RunPaths, HeaderConstantsAreTheTablesPaths) {
    const auto rows = table();
    for (const run_paths::Named &constant : run_paths::kAll) {
        const auto row = rows.find(std::string(constant.name));
        ASSERT_NE(row, rows.end()) << "no row " << constant.name;
        EXPECT_EQ(row->second, constant.path) << constant.name;
    }
    // A joined path holds both parts whole (the tools join kSrc and a script).
    using Both = run_paths::Joined<run_paths::kSrc, run_paths::kStamped>;
    EXPECT_EQ(std::string(Both::kPath), rows.at("SRC") + rows.at("STAMPED"));
}

// The files that keep device paths as literals: the shims and the programs'
// stand-ins run at every call, the NAND's seed lives on the NAND, the
// board's init scripts and the self-checks run before or apart from the
// sourced reader, and the readers and the boot find the table where it lies.
const char *const kKeepingLiterals[] = {
    "core/device/shims", "core/device/programs", "core/seed",           "board/rootfs",  "namespace/selfcheck.sh",
    "core/facts.sh",     "core/paths.sh",        "core/device/boot.sh", "remote/device",
};
// Paths only one of them has: the share itself, the board's start-up log and
// its preloaded recorder.
const std::set<std::string> kOwnPaths = {"/sim", "/sim/log/board.log", "/usr/local/camsim/lib/camsim-shell-record.so"};

// Whether a literal is a row's path, its temporary sibling (PATH.new), or a
// file in a row's directory that has no rows of its own below it (a GPIO
// line, a toolfail list).
bool in_table(const std::string &literal, const std::map<std::string, std::string> &rows) {
    std::set<std::string> paths;
    for (const auto &[name, path] : rows) paths.insert(path);
    if (paths.count(literal) != 0 || kOwnPaths.count(literal) != 0) return true;
    const std::string suffix = ".new";
    if (literal.size() > suffix.size() && literal.compare(literal.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        paths.count(literal.substr(0, literal.size() - suffix.size())) != 0)
        return true;
    const std::string parent = literal.substr(0, literal.rfind('/'));
    if (paths.count(parent) == 0) return false;
    for (const std::string &path : paths)
        if (path.rfind(parent + "/", 0) == 0) return false;
    return true;
}

TEST(RunPaths, KeptLiteralsAreTheTablesPaths) {
    const auto rows = table();
    const std::regex literal("/(sim|opt/camsim|usr/local/camsim)(/[A-Za-z0-9_.-]+)*");
    std::size_t files = 0;
    for (const char *kept : kKeepingLiterals) {
        const fs::path root = fs::path(CAMSIM_SOURCE_DIR) / kept;
        ASSERT_TRUE(fs::exists(root)) << root;
        std::vector<fs::path> paths;
        if (fs::is_directory(root)) {
            for (const auto &entry : fs::recursive_directory_iterator(root))
                if (entry.is_regular_file()) paths.push_back(entry.path());
        } else {
            paths.push_back(root);
        }
        for (const fs::path &path : paths) {
            ++files;
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            const std::string body = text.str();
            for (std::sregex_iterator match(body.begin(), body.end(), literal), end; match != end; ++match) {
                std::string found = match->str();
                while (found.back() == '.' || found.back() == '/') found.pop_back();
                EXPECT_TRUE(in_table(found, rows)) << path << " keeps " << found << ", which the table does not have";
            }
        }
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
