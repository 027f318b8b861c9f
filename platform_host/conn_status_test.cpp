// The driver's connection status text, and Wifi_ConnStatus_Parse on files.
#include "platform_host/conn_status.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/device_platform.h"
#include "platform_host/test_state_dir.h"

namespace {

// The first status line decides, so "Connected" in a later one does not count; the word must match
// in case and be followed by a blank, a line end or the end of the text.
TEST(ConnStatus, ParsesTheStatusLine) {
    struct Case {
        std::string text;
        int connected;
    };
    // The row with an embedded NUL gives its length, 23, because the constructor would otherwise
    // stop at the NUL; that byte is no blank, so the word after it is not found.
    const Case cases[] = {
        {"connStatus: Connected", 1},
        {"connStatus: Connected\n", 1},
        {"connStatus: Connected\r\n", 1},
        {"connStatus:Connected", 1},
        {"  connStatus:\tConnected (ra0)\n", 1},
        {"other line\nconnStatus: Connected\n", 1},
        {"connStatus: Disconnected\n", 0},
        {"connStatus: ConnectedNot\n", 0},
        {"connStatus: connected\n", 0},
        {"connStatus: Connec", 0},
        {"connStatus:\n", 0},
        {"Connected\n", 0},
        {"xconnStatus: Connected\n", 0},
        {"status connStatus: Connected\n", 0},
        {"connStatus: Disconnected\nconnStatus: Connected\n", 0},
        {"", 0},
        {"a last line that is no status line", 0},
        {std::string("connStatus: \0Connected\n", 23), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_conn_status(c.text.data(), c.text.size()), c.connected);
    }
}

TEST(ConnStatus, ReadsNoFurtherThanTheLength) {
    const std::string text = "connStatus: Connected";
    // Of the 21 characters 20 are passed, so the parser sees "Connecte" and must not look at the
    // final d.
    EXPECT_EQ(parse_conn_status(text.data(), text.size() - 1), 0);
    EXPECT_EQ(parse_conn_status(text.data(), 0), 0);
    EXPECT_EQ(parse_conn_status(nullptr, 5), 0);
}

using ConnStatusFile = StateDirTest;

// A text that names no connection gives 0; a path that cannot be read, or a null one, gives -1.
TEST_F(ConnStatusFile, FileSaysConnectedOtherwiseOrCannotBeRead) {
    write("wifiStatus", "connStatus: Connected\n");
    EXPECT_EQ(Wifi_ConnStatus_Parse(path("wifiStatus").c_str()), 1);
    write("wifiStatus", "connStatus: Disconnected\n");
    EXPECT_EQ(Wifi_ConnStatus_Parse(path("wifiStatus").c_str()), 0);
    write("wifiStatus", "");
    EXPECT_EQ(Wifi_ConnStatus_Parse(path("wifiStatus").c_str()), 0);
    EXPECT_EQ(Wifi_ConnStatus_Parse(path("missing").c_str()), -1);
    EXPECT_EQ(Wifi_ConnStatus_Parse(dir.c_str()), -1);  // a directory
    EXPECT_EQ(Wifi_ConnStatus_Parse(nullptr), -1);
}

TEST_F(ConnStatusFile, LongFileIsJudgedByItsStart) {
    // 4000 blanks, a newline, 21 characters and a newline make 4023, so the status line lies whole
    // within the first 4096 bytes.
    write("wifiStatus", std::string(4000, ' ') + "\nconnStatus: Connected\n" + std::string(10000, 'x'));
    EXPECT_EQ(Wifi_ConnStatus_Parse(path("wifiStatus").c_str()), 1);
    // Exactly the first 4096 bytes: the word ends the text read, and the
    // byte after it is not read.
    const std::string line = "\nconnStatus: Connected";
    // The line with its newline is 22 characters, so 4074 blanks put the x at offset 4096; if it
    // were read too, "Connectedx" would give 0.
    write("wifiStatus", std::string(4096 - line.size(), ' ') + line + "x");
    EXPECT_EQ(Wifi_ConnStatus_Parse(path("wifiStatus").c_str()), 1);
}

}  // namespace
