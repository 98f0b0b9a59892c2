/*
 * Runs DisplayMissing over a table of cases. Each case's arguments are put behind a program name
 * and passed as a null-ended argv, and the result is compared with the case's expected flag.
 */
#include "platform/DisplayCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DisplayCase
{
    const char* name;
    std::vector<std::string> args; ///< after the program's name
    // Three values, set or nullptr. By the cases these are the X11 display, the Wayland display
    // and the platform name; empty strings count as unset.
    DisplayEnvironment env;
    bool missing;
};

} // namespace

// Only a desktop platform with no display server named is refused; a display of either kind or a
// platform that draws without one lets the program start.
TEST(DisplayCheckTest, DesktopPlatformWithoutDisplayIsMissing)
{
    // By these cases, a platform list passes if any entry draws without a display, the last
    // -platform argument overrides the environment, and a -platform with no value leaves the
    // environment's choice.
    const DisplayCase cases[] = {
        {"NothingSet", {}, {}, true},
        {"EmptyValues", {}, {"", "", ""}, true},
        {"FileArgument", {"image.dcm"}, {}, true},
        {"X11", {}, {":0", nullptr, nullptr}, false},
        {"Wayland", {}, {nullptr, "wayland-0", nullptr}, false},
        {"OffscreenByEnvironment", {}, {nullptr, nullptr, "offscreen"}, false},
        {"XcbByEnvironment", {}, {nullptr, nullptr, "xcb"}, true},
        {"WaylandListByEnvironment", {}, {nullptr, nullptr, "wayland;xcb"}, true},
        {"ListWithOffscreen", {}, {nullptr, nullptr, "xcb;offscreen"}, false},
        {"VncWithArguments", {}, {nullptr, nullptr, "vnc:size=800x600"}, false},
        {"OffscreenArgument", {"-platform", "offscreen"}, {}, false},
        {"DoubleDashArgument", {"--platform", "minimal", "x.png"}, {}, false},
        {"ArgumentWithEquals", {"-platform=offscreen"}, {}, false},
        {"ArgumentOverridesEnvironment", {"-platform", "xcb"}, {nullptr, nullptr, "offscreen"}, true},
        {"LastArgumentWins", {"-platform", "offscreen", "-platform", "xcb"}, {}, true},
        {"PlatformWithoutValue", {"-platform"}, {nullptr, nullptr, "offscreen"}, false},
    };
    for (const DisplayCase& c : cases) {
        // The strings own the text and the argv entries point into them, so the strings must not
        // grow once the pointers are taken.
        std::vector<std::string> storage{"Program"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& arg : storage)
            argv.push_back(arg.data());
        // The terminating nullptr sits past argc, as a real argv has it.
        argv.push_back(nullptr);
        EXPECT_EQ(DisplayMissing(static_cast<int>(storage.size()), argv.data(), c.env), c.missing) << c.name;
    }
}
