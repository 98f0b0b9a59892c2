# cmake --install into a fresh prefix lays the programs out as a Linux desktop program's:
# programs in bin, desktop entries, icons, AppStream files, manual pages that man reads without
# a warning, and the manual in share/doc/fremora, where the installed Fremora finds it.
# BUILD_DIR: the built project; PREFIX: a folder to install into (emptied first);
# VERSION: the project's version.

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE stderr)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${stderr}")
endif()

set(expected
    bin/Fremora
    bin/Tavisco
    share/applications/example.quorvalen.fremora.desktop
    share/applications/example.quorvalen.tavisco.desktop
    share/metainfo/example.quorvalen.fremora.metainfo.xml
    share/metainfo/example.quorvalen.tavisco.metainfo.xml
    share/man/man1/fremora.1.gz
    share/man/man1/tavisco.1.gz
    share/man/man1/Fremora.1.gz
    share/man/man1/Tavisco.1.gz
    share/doc/fremora/fremora.pdf
    share/doc/fremora/copyright
    share/doc/fremora/changelog.gz)
foreach(size 16 22 24 32 48 64 128 256)
    list(APPEND expected share/icons/hicolor/${size}x${size}/apps/example.quorvalen.fremora.png
                         share/icons/hicolor/${size}x${size}/apps/example.quorvalen.tavisco.png)
endforeach()
foreach(path ${expected})
    if(NOT EXISTS ${PREFIX}/${path})
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
# Nothing but the programs in bin: the manual left it.
file(GLOB bin RELATIVE ${PREFIX}/bin ${PREFIX}/bin/*)
list(SORT bin)
if(NOT bin STREQUAL "Fremora;Tavisco")
    message(FATAL_ERROR "bin holds ${bin}")
endif()

# An icon is a PNG of the size its folder names: the 256 one, 256 x 256 (PNG: width and height
# at bytes 16 and 20, big-endian).
file(READ ${PREFIX}/share/icons/hicolor/256x256/apps/example.quorvalen.fremora.png header LIMIT 24 HEX)
if(NOT header MATCHES "^89504e470d0a1a0a0000000d4948445200000100" OR NOT header MATCHES "00000100$")
    message(FATAL_ERROR "the 256 x 256 icon is not a PNG of that size: ${header}")
endif()

# The installed Fremora, with no display, names the installed manual as the one Help > Manual opens.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
            ${PREFIX}/bin/Fremora --help
    RESULT_VARIABLE status OUTPUT_VARIABLE help ERROR_VARIABLE stderr TIMEOUT 30)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "installed Fremora --help: exit status ${status}: ${stderr}")
endif()
string(FIND "${help}" "Manual:   ${PREFIX}/share/doc/fremora/fremora.pdf\n" at)
if(at EQUAL -1)
    message(FATAL_ERROR "installed Fremora does not find its manual in share/doc/fremora:\n${help}")
endif()

# The manual pages: formatted without a single warning, and naming the version.
find_program(MAN man)
if(NOT MAN)
    message(FATAL_ERROR "man (package man-db) is needed")
endif()
foreach(page fremora tavisco)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80
                ${MAN} --warnings -E UTF-8 -l ${PREFIX}/share/man/man1/${page}.1.gz
        RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
        message(FATAL_ERROR "man --warnings ${page}.1: status ${status}\n${warnings}")
    endif()
    if(NOT text MATCHES "EXIT STATUS" OR NOT text MATCHES " ${VERSION} ")
        message(FATAL_ERROR "${page}.1 has no EXIT STATUS or does not name version ${VERSION}:\n${text}")
    endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
