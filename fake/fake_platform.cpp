// Recording fake of platform/device_platform.h.
#include <cstring>
#include <string>

#include "fake/fake_state.h"
#include "platform/device_platform.h"
#include "platform_host/call_text.h"

using fake::state;

namespace {

// A function with no scripted result succeeds with 0. This takes the state's mutex itself, so a
// caller must not be holding it.
int result_of(const char *function) {
    std::lock_guard<std::mutex> lock(state().mutex);
    const auto found = state().results.find(function);
    return found == state().results.end() ? 0 : found->second;
}

// The line is recorded before the result is looked up, so a call scripted to fail is in the trace
// too. The lock is taken twice, once for each step, and another thread's line may come between
// them.
int call(const std::string &line, const char *function) {
    fake::record(line);
    return result_of(function);
}

// Building a std::string from a null pointer is undefined, so a null argument is spelled out in
// the trace instead.
std::string text(const char *s) { return s == nullptr ? "(null)" : s; }

}  // namespace

namespace fake {

void set_result(const std::string &function, int result) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().results[function] = result;
}

void script_gpio(int line, std::vector<int> levels) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().gpio_script[line] = std::move(levels);
}

// The level last stored by setGpioValue, or 0 for a line never set. A script for the line is
// neither consulted nor advanced, unlike in getGpioValue.
int gpio(int line) {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().gpio_level[line];
}

void set_mac(const unsigned char mac[6]) {
    std::lock_guard<std::mutex> lock(state().mutex);
    memcpy(state().mac, mac, 6);
}

// The very object GetSysInfo points to, so a field changed through this reference is what the code
// under test reads. reset() assigns over it in place, and the reference stays valid.
SysInfo &sysinfo() { return state().sysinfo; }

}  // namespace fake

extern "C" {

int SysDrvInit(int arg) { return call("SysDrvInit " + std::to_string(arg), "SysDrvInit"); }

int SysDrvExit(void) { return call("SysDrvExit", "SysDrvExit"); }

int InitFileMsgDrv(int key, int arg) {
    return call("InitFileMsgDrv " + std::to_string(key) + " " + std::to_string(arg), "InitFileMsgDrv");
}

int CleanupFileMsgDrv(void) { return call("CleanupFileMsgDrv", "CleanupFileMsgDrv"); }

// Only a negative result gives null; 0, the default, and positive ones give the shared record.
SysInfo *GetSysInfo(void) { return call("GetSysInfo", "GetSysInfo") < 0 ? nullptr : &state().sysinfo; }

int getGpioValue(int line) {
    fake::record("getGpioValue " + std::to_string(line));
    std::lock_guard<std::mutex> lock(state().mutex);
    auto script = state().gpio_script.find(line);
    if (script != state().gpio_script.end() && !script->second.empty()) {
        const int level = script->second.front();
        // The last level is never removed, so it repeats: a script of {1, 0} reads 1, then 0, then
        // 0 again for as long as it stands. An empty script counts as none and falls through to
        // the stored level.
        if (script->second.size() > 1) script->second.erase(script->second.begin());
        return level;
    }
    return state().gpio_level[line];
}

int setGpioValue(int line, int value) {
    fake::record("setGpioValue " + std::to_string(line) + " " + std::to_string(value));
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // The level is stored even when the scripted result is a failure. While the line has a
        // script, getGpioValue goes on answering from that and not from this level.
        state().gpio_level[line] = value;
    }
    // Outside the block above, because result_of locks the same mutex.
    return result_of("setGpioValue");
}

int delSystemCfgFile(int which) { return call("delSystemCfgFile " + std::to_string(which), "delSystemCfgFile"); }

int check_wifi_scan_result(int a, int b) {
    return call("check_wifi_scan_result " + std::to_string(a) + " " + std::to_string(b), "check_wifi_scan_result");
}

int Wifi_ConnStatus_Parse(const char *path) {
    return call("Wifi_ConnStatus_Parse " + text(path), "Wifi_ConnStatus_Parse");
}

int CreateNetDeviceConfig(const char *ifname) {
    return call("CreateNetDeviceConfig " + text(ifname), "CreateNetDeviceConfig");
}

int get_mac_addr(const char *ifname, unsigned char mac[6]) {
    const int result = call("get_mac_addr " + text(ifname), "get_mac_addr");
    // A failing call leaves the caller's buffer as it was.
    if (result >= 0) {
        std::lock_guard<std::mutex> lock(state().mutex);
        memcpy(mac, state().mac, 6);
    }
    return result;
}

int QvControlSystemData(int item, const void *data, int length) {
    char line[512];
    format_system_data_call(line, sizeof line, item, data, length);
    return call(line, "QvControlSystemData");
}

int SystemCmd(const char *command) { return call("SystemCmd " + text(command), "SystemCmd"); }

}  // extern "C"
