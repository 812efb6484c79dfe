// The device list and the hotplug watch over a device tree made by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <unistd.h>

#include "net/SerialDevices.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary directory that stands in for /dev; its path is handed to the
// listing or to the monitor, so the machine's real devices play no part.
class SerialDeviceTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/nv34-devXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }
    // Plain files play the devices, so the tests that use them rest on names, not on file types.
    void touch(const std::string &name) { std::ofstream(root + "/" + name).put('\0'); }
    // Whether the monitor's descriptor turns readable and Drain says something changed.
    static bool changeSeen(SerialMonitor &monitor)
    {
        bool changed = false;
        // Up to 20 waits of 250 ms, about 5 s in all. A wake-up for which Drain reports no change
        // does not end the loop, so a false answer can take the whole time.
        for (int i = 0; i < 20 && !changed; ++i) {
            pollfd p{monitor.fd(), POLLIN, 0};
            if (::poll(&p, 1, 250) == 1)
                changed = monitor.Drain();
        }
        return changed;
    }
    std::string root;
};

// Kinds come in the order USB, ACM, AMA, S, and by number within a kind: ttyS2 precedes ttyS10,
// which plain text order would reverse. The by-id links follow as entries of their own, so ttyUSB2
// is both entry 0 and the target of entry 7.
TEST_F(SerialDeviceTree, ListsSerialKindsInOrderWithByIdLinks)
{
    for (const char *name : {"ttyS10", "ttyS2", "ttyUSB10", "ttyUSB2", "ttyACM0", "ttyAMA0", "tty0", "tty", "ttyprintk",
                             "ttyUSB", "ttyUSBx", "console", "ttyS0"})
        touch(name);
    fs::create_directories(root + "/serial/by-id");
    fs::create_symlink("../../ttyUSB2", root + "/serial/by-id/usb-Maker_Cable_A1-if00-port0");
    // ttyGone9 is never created, so this link dangles.
    fs::create_symlink("../../ttyGone9", root + "/serial/by-id/usb-Stale-if00");

    std::vector<std::string> paths, targets;
    for (const SerialDeviceInfo &device : ListSerialDevices(root)) {
        paths.push_back(device.path.substr(root.size() + 1));
        // The directory name differs on each run, so it is cut off before comparing; a target
        // outside it is kept whole.
        targets.push_back(device.target.substr(0, root.size()) == root ? device.target.substr(root.size() + 1)
                                                                       : device.target);
    }
    const std::vector<std::string> expected = {"ttyUSB2",
                                               "ttyUSB10",
                                               "ttyACM0",
                                               "ttyAMA0",
                                               "ttyS0",
                                               "ttyS2",
                                               "ttyS10",
                                               "serial/by-id/usb-Maker_Cable_A1-if00-port0",
                                               "serial/by-id/usb-Stale-if00"};
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(targets[7], "ttyUSB2");
    EXPECT_EQ(targets[8], "serial/by-id/usb-Stale-if00") << "a dangling link stays itself";
}

// An arrow with the target's last name appears only where path and target differ, and empty fields
// leave out their part: the link has ids but no maker, product or serial number, so just
// "(2e8a:000a)" follows.
TEST(SerialDeviceInfoTest, DescribesWhatUdevKnows)
{
    SerialDeviceInfo plain{"/dev/ttyS0", "/dev/ttyS0", "", "", "", "", ""};
    EXPECT_EQ(plain.describe(), "/dev/ttyS0");
    SerialDeviceInfo usb{"/dev/ttyUSB0", "/dev/ttyUSB0", "0403", "6001", "FTDI", "FT232R USB UART", "A10K1234"};
    EXPECT_EQ(usb.describe(), "/dev/ttyUSB0  FTDI FT232R USB UART (0403:6001) SN A10K1234");
    SerialDeviceInfo link{"/dev/serial/by-id/usb-X", "/dev/ttyACM1", "2e8a", "000a", "", "", ""};
    EXPECT_EQ(link.describe(), "/dev/serial/by-id/usb-X -> ttyACM1  (2e8a:000a)");
}

// A known prefix must be followed by digits up to the end: "ttyUSB1a" fails on its last letter,
// and "ttyS1234567" fails although it has only digits.
TEST(SerialDeviceInfoTest, NamesOfSerialKinds)
{
    for (const char *yes : {"ttyS0", "ttyUSB12", "ttyACM3", "ttyAMA0"})
        EXPECT_TRUE(IsSerialDeviceName(yes)) << yes;
    for (const char *no : {"tty", "tty0", "ttyS", "ttyUSB", "ttyUSB1a", "ttyprintk", "pts", "ttyS1234567", "sda"})
        EXPECT_FALSE(IsSerialDeviceName(no)) << no;
}

// A device that comes while the page is open, one that goes, and an adapter's by-id link are
// each seen; other names in /dev are not worth a new list.
TEST_F(SerialDeviceTree, MonitorSeesDevicesComeAndGo)
{
    SerialMonitor monitor(root);
    // poll skips a negative descriptor, so without this check a failed watch would only show as
    // time-outs.
    ASSERT_GE(monitor.fd(), 0);
    touch("ttyACM4");
    EXPECT_TRUE(changeSeen(monitor));
    touch("sda1");
    EXPECT_FALSE(changeSeen(monitor));
    fs::remove(root + "/ttyACM4");
    EXPECT_TRUE(changeSeen(monitor));
    // Checking the new directories separately uses up their events, so the next check has to see
    // the link itself.
    fs::create_directories(root + "/serial/by-id");
    EXPECT_TRUE(changeSeen(monitor));
    fs::create_symlink("../../ttyUSB0", root + "/serial/by-id/usb-New-if00");
    EXPECT_TRUE(changeSeen(monitor));
}

// The machine's own list: whatever is there, each entry opens the way its path says.
TEST(SerialDeviceInfoTest, MachineListIsWellFormed)
{
    // The list may be empty, and the test then passes.
    for (const SerialDeviceInfo &device : ListSerialDevices()) {
        EXPECT_EQ(device.path.rfind("/dev/", 0), 0u) << device.path;
        EXPECT_FALSE(device.target.empty());
    }
}

}  // namespace
