#include "platform/DisplayCheck.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

bool IsSet(const char* pszValue)
{
    return pszValue && *pszValue;
}

/// Whether one platform of a list such as "wayland;xcb" (arguments after ':' ignored) needs a
/// desktop display server.
bool NeedsDisplayServer(std::string_view name)
{
    name = name.substr(0, name.find(':'));
    return name.empty() || name.starts_with("xcb") || name.starts_with("wayland");
}

/// False as soon as one platform of the list draws without a display server.
bool ListNeedsDisplayServer(std::string_view list)
{
    while (true) {
        const std::size_t end = list.find(';');
        if (!NeedsDisplayServer(list.substr(0, end)))
            return false;
        if (end == std::string_view::npos)
            return true;
        list.remove_prefix(end + 1);
    }
}

/// The value of -platform NAME, --platform NAME or -platform=NAME; null without one. The last
/// one given wins, as in Qt.
const char* PlatformArgument(int argc, char* const argv[])
{
    const char* pszPlatform = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--"))
            arg.remove_prefix(1);
        if (arg == "-platform" && i + 1 < argc)
            pszPlatform = argv[++i];
        else if (arg.starts_with("-platform="))
            pszPlatform = std::strchr(argv[i], '=') + 1;
    }
    return pszPlatform;
}

} // namespace

DisplayEnvironment CurrentDisplayEnvironment()
{
    return {std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("QT_QPA_PLATFORM")};
}

bool DisplayMissing(int argc, char* const argv[], const DisplayEnvironment& env)
{
    if (IsSet(env.pszDisplay) || IsSet(env.pszWaylandDisplay))
        return false;
    const char* pszPlatform = PlatformArgument(argc, argv);
    if (!pszPlatform)
        pszPlatform = env.pszQtPlatform;
    return ListNeedsDisplayServer(pszPlatform ? pszPlatform : "");
}
