// State shared by the two halves of the fake; not for tests.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fake/fake.h"

namespace fake {

struct State {
    std::mutex mutex;
    std::vector<std::string> trace;
    std::set<std::string> files;
    time_t now = 0;
    std::function<void(const std::string &)> system_hook;
    std::map<std::string, int> system_results;
    std::function<void(unsigned)> sleep_hook;
    std::atomic<bool> real_sleeps{false};
    std::map<std::string, int> results;
    std::map<int, std::vector<int>> gpio_script;
    std::map<int, int> gpio_level;
    unsigned char mac[6] = {};
    SysInfo sysinfo = {};
};

State &state();

}  // namespace fake
