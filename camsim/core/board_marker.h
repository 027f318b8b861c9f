// The word only the emulated board's kernel is started with (camsim/board/launch.sh).
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr std::string_view kBoardMarker = "camsim.board=1";

// True when the kernel command line holds the marker as a word of its own.
inline bool has_board_marker(std::string_view cmdline) {
    for (std::size_t start = 0; start < cmdline.size();) {
        std::size_t end = cmdline.find(' ', start);
        if (end == std::string_view::npos) end = cmdline.size();
        if (cmdline.substr(start, end - start) == kBoardMarker) return true;
        start = end + 1;
    }
    return false;
}
