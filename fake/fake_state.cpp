/*
 * Holds the trace and the scripted answers that the faked system and platform calls share. Tests
 * script answers through the setters; each faked call appends its line with record and looks its
 * answer up, and trace hands back a copy of the lines. The functions here lock the state's mutex,
 * except for state itself and the atomic sleep switch. The mutex is not recursive, so the locking
 * ones must not be called with it held.
 */
#include "fake/fake_state.h"

namespace fake {

State &state() {
    static State instance;
    return instance;
}

Trace trace() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().trace;
}

void record(const std::string &line) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().trace.push_back(line);
}

void clear_trace() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().trace.clear();
}

void reset() {
    // Cleared field by field, since a State holding a mutex cannot be assigned afresh; a new field
    // needs its own line here.
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.trace.clear();
    s.files.clear();
    s.now = 0;
    s.system_hook = nullptr;
    s.system_results.clear();
    s.sleep_hook = nullptr;
    s.real_sleeps = false;
    s.results.clear();
    s.gpio_script.clear();
    s.gpio_level.clear();
    for (unsigned char &byte : s.mac) byte = 0;
    s.sysinfo = SysInfo{};
}

void set_exists(const std::string &path, bool exists) {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (exists)
        state().files.insert(path);
    else
        state().files.erase(path);
}

bool exists(const std::string &path) {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().files.count(path) != 0;
}

void set_now(time_t now) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().now = now;
}

void on_system(std::function<void(const std::string &)> hook) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().system_hook = std::move(hook);
}

void set_system_result(const std::string &command, int result) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().system_results[command] = result;
}

void on_sleep(std::function<void(unsigned)> hook) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().sleep_hook = std::move(hook);
}

void real_sleeps(bool on) { state().real_sleeps = on; }

}  // namespace fake
