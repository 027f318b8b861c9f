// System-data items: journaled with their bytes, which is all the stand-in
// does with them. An unknown item or a length that does not fit its item is
// refused loudly: on the board it would reach other programs garbled.
#include "platform/device_platform.h"
#include "platform_host/call_text.h"
#include "platform_host/faults.h"
#include "platform_host/journal.h"

namespace {

// The length an item's data must have; -1: any text length.
struct ItemShape {
    int item;
    int length;
};

constexpr ItemShape kItems[] = {
    {SYSDATA_WIFI_STATION, 1},
    {SYSDATA_NET_UP, 4},
    {SYSDATA_SNAP, 4},
    {SYSDATA_TEXT, -1},
};

bool fits_its_item(int item, const void *data, int length) {
    if (length < 0 || (data == nullptr && length > 0)) return false;
    for (const ItemShape &shape : kItems)
        if (shape.item == item) return shape.length < 0 || shape.length == length;
    return false;
}

}  // namespace

extern "C" int QvControlSystemData(int item, const void *data, int length) {
    char line[kJournalLineBytes];
    format_system_data_call(line, sizeof line, item, data, length);
    journal_append(line);
    if (call_fails("QvControlSystemData")) return journal_result(-1);
    if (!fits_its_item(item, data, length)) {
        complain("QvControlSystemData: item 0x%04X with %d bytes is not known", static_cast<unsigned>(item), length);
        return journal_result(-1);
    }
    return journal_result(0);
}
