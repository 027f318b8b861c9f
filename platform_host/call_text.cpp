#include "platform_host/call_text.h"

#include <cstdio>

int format_system_data_call(char *out, size_t size, int item, const void *data, int length) {
    if (size == 0) return 0;
    int used = snprintf(out, size, "QvControlSystemData 0x%04X %d ", static_cast<unsigned>(item), length);
    if (used < 0 || static_cast<size_t>(used) >= size) {
        out[size - 1] = '\0';
        return static_cast<int>(size - 1);
    }
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (int i = 0; bytes != nullptr && i < length; ++i) {
        // Two hex digits, and room kept for "..." and the terminator.
        if (static_cast<size_t>(used) + 2 + 4 > size) {
            used += snprintf(out + used, size - static_cast<size_t>(used), "...");
            // Just past the header there may be no room for the whole mark.
            return static_cast<size_t>(used) < size ? used : static_cast<int>(size - 1);
        }
        used += snprintf(out + used, size - static_cast<size_t>(used), "%02X", bytes[i]);
    }
    return used;
}
