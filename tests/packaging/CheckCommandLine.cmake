# Fremora --version and --help answer without a display (none is set) and exit 0; the help
# names the manual as Help > Manual finds it, here beside the executable in the build.
# FREMORA: the executable; VERSION: the project's version.

function(run_fremora out)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
                ${FREMORA} ${ARGN}
        RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr TIMEOUT 30)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "Fremora ${ARGN}: exit status ${status}, standard error: ${stderr}")
    endif()
    set(${out} "${stdout}" PARENT_SCOPE)
endfunction()

run_fremora(version --version)
if(NOT version STREQUAL "Fremora ${VERSION}\n")
    message(FATAL_ERROR "Fremora --version printed \"${version}\", not \"Fremora ${VERSION}\"")
endif()

get_filename_component(bindir ${FREMORA} DIRECTORY)
foreach(option --help -h)
    # Qt's own options before it are still allowed.
    foreach(args "${option}" "-style;fusion;${option}")
        run_fremora(help ${args})
        foreach(expected "Usage: Fremora [OPTION] [FILE]" "--version" "--help" "Fremora.conf"
                         "Manual:   ${bindir}/fremora.pdf\n")
            string(FIND "${help}" "${expected}" at)
            if(at EQUAL -1)
                message(FATAL_ERROR "Fremora ${args} does not print \"${expected}\":\n${help}")
            endif()
        endforeach()
    endforeach()
endforeach()
