// camsim-event: one record of the events file (events.h) for the device's
// scripts and the host's launcher, one argument a field:
//
//     camsim-event [--root DIR] [--at STAMP] CLASS FIELD...
//
// --root DIR: the run's files under DIR (the host's view of a run); --at
// STAMP: the record's time, "<epoch seconds>.<ms>", taken before whatever
// came between (else now). A TAB or newline in a field becomes a space. A
// class the events file does not have, or another number of fields, is
// refused with status 2 and nothing written; status 1 when the record
// cannot be written.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "camsim/core/events.h"

namespace {

constexpr char kUsage[] = "usage: camsim-event [--root DIR] [--at STAMP] CLASS FIELD...";

int refuse(const char *what, std::string_view detail) {
    fprintf(stderr, "camsim-event: %s%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    int next = 1;
    timespec when{};
    bool at_given = false;
    for (; next + 1 < argc; next += 2) {
        const std::string_view option = argv[next];
        if (option == "--root") {
            camsim_records_root(argv[next + 1]);
        } else if (option == "--at") {
            if (!camsim_parse_stamp(argv[next + 1], when)) return refuse("not a time stamp: ", argv[next + 1]);
            at_given = true;
        } else {
            break;
        }
    }
    if (next >= argc) return refuse(kUsage, "");
    const std::string_view name = argv[next++];
    const RecordClass *klass = camsim_record_class(name);
    if (klass == nullptr || klass->stamped) return refuse("no class of the events file named ", name);
    const int given = argc - next;
    if (given != klass->fields) {
        fprintf(stderr, "camsim-event: %.*s takes %d field%s, not %d\n", static_cast<int>(name.size()), name.data(),
                klass->fields, klass->fields == 1 ? "" : "s", given);
        return 2;
    }
    char fields[kRecordBytes];
    std::size_t used = 0;
    for (int i = next; i < argc && used < sizeof fields - 1; ++i) {
        if (i > next) fields[used++] = '\t';
        used += camsim_field(fields + used, sizeof fields - used, argv[i]);
    }
    if (!at_given) when = camsim_now();
    return camsim_event_fields(when, name, std::string_view(fields, used)) ? 0 : 1;
}
