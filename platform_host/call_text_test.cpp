// How a QvControlSystemData call is written, in buffers of every size that
// matters: the header cut, the data cut with its "..." mark, an exact fit.
#include "platform_host/call_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(CallText, SystemDataCallInBuffersOfEverySize) {
    // The header "QvControlSystemData 0x2005 5 " is 29 characters; each data
    // byte takes two, and a cut keeps room for "..." and the terminator.
    const char data[] = "hello";
    struct Case {
        size_t size;
        std::string text;
        int length = 5;  // of the data
    };
    const Case cases[] = {
        {0, ""},
        {1, ""},
        {29, "QvControlSystemData 0x2005 5"},
        {29, "QvControlSystemData 0x2005 0", 0},
        {30, "QvControlSystemData 0x2005 5 "},
        {32, "QvControlSystemData 0x2005 5 .."},
        {33, "QvControlSystemData 0x2005 5 ..."},
        {34, "QvControlSystemData 0x2005 5 ..."},
        {35, "QvControlSystemData 0x2005 5 68..."},
        {42, "QvControlSystemData 0x2005 5 68656C6C..."},
        {43, "QvControlSystemData 0x2005 5 68656C6C6F"},
        {64, "QvControlSystemData 0x2005 5 68656C6C6F"},
    };
    constexpr size_t kGuard = 8;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, " << c.length << " of data");
        std::vector<char> buffer(kGuard + c.size + kGuard, '#');
        char *out = buffer.data() + kGuard;
        const int length = format_system_data_call(out, c.size, 0x2005, data, c.length);
        EXPECT_EQ(length, static_cast<int>(c.text.size()));
        if (c.size > 0) {
            EXPECT_EQ(std::string(out), c.text);
        }
        for (size_t i = 0; i < kGuard; ++i) {
            EXPECT_EQ(buffer[i], '#') << "wrote before the buffer";
            EXPECT_EQ(buffer[kGuard + c.size + i], '#') << "wrote past the buffer";
        }
    }
}

}  // namespace
