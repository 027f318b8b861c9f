// The paths of a run as the device sees them, for the simulator's C++ tools:
// the rows of camsim/core/run_paths, which camera_facts_tests holds these to.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace run_paths {

inline constexpr char kEvents[] = "/sim/log/events";
inline constexpr char kConsoleLog[] = "/sim/log/console.log";
inline constexpr char kStamped[] = "/sim/log/stamped";
inline constexpr char kSelfcheckLog[] = "/sim/log/selfcheck.log";
inline constexpr char kPowerLog[] = "/sim/log/power.log";
inline constexpr char kDropCaches[] = "/sim/log/drop_caches";
inline constexpr char kClock[] = "/sim/state/clock";
inline constexpr char kPower[] = "/sim/state/power";
inline constexpr char kBoots[] = "/sim/state/boots";
inline constexpr char kGpio[] = "/sim/platform/gpio";
inline constexpr char kCtlFifo[] = "/sim/ctl/fifo";
inline constexpr char kCtlOut[] = "/sim/ctl/out";
inline constexpr char kNostart[] = "/sim/ctl/nostart";
// The records' counter (events.h), the device's own.
inline constexpr char kSequence[] = "/run/camsim/sequence";
// The device's clock ahead of the host's, in milliseconds (events.h).
inline constexpr char kClockSkew[] = "/run/camsim/clock-skew";
inline constexpr char kSrc[] = "/opt/camsim/src";
inline constexpr char kBackendSrc[] = "/opt/camsim/backend";

// A path and a file under it, joined at compile time: Joined<kSrc, kName>.
template <const char *Dir, const char *Name>
struct Joined {
    static constexpr std::size_t kDir = std::string_view(Dir).size();
    static constexpr std::size_t kName = std::string_view(Name).size();
    static constexpr std::array<char, kDir + kName + 1> kText = [] {
        std::array<char, kDir + kName + 1> text{};
        for (std::size_t i = 0; i < kDir; ++i) text[i] = Dir[i];
        for (std::size_t i = 0; i < kName; ++i) text[kDir + i] = Name[i];
        return text;
    }();
    static constexpr const char *kPath = kText.data();
};

// Every constant with its row's name, for the test against the table.
struct Named {
    std::string_view name;
    std::string_view path;
};
inline constexpr Named kAll[] = {
    {"EVENTS", kEvents},
    {"CONSOLE_LOG", kConsoleLog},
    {"STAMPED", kStamped},
    {"SELFCHECK_LOG", kSelfcheckLog},
    {"POWER_LOG", kPowerLog},
    {"DROP_CACHES", kDropCaches},
    {"CLOCK", kClock},
    {"POWER", kPower},
    {"BOOTS", kBoots},
    {"GPIO", kGpio},
    {"CTL_FIFO", kCtlFifo},
    {"CTL_OUT", kCtlOut},
    {"NOSTART", kNostart},
    {"SEQUENCE", kSequence},
    {"CLOCK_SKEW", kClockSkew},
    {"SRC", kSrc},
    {"BACKEND_SRC", kBackendSrc},
};

}  // namespace run_paths
