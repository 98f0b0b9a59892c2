# Both programs started for a window where there is no display: one line on standard error
# saying so, nothing of Qt's, exit status 1. FREMORA, TAVISCO: the executables.

function(expect_no_display program line)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
                ${program} ${ARGN}
        RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr TIMEOUT 30)
    if(NOT status EQUAL 1)
        message(FATAL_ERROR "${program} ${ARGN}: exit status ${status}, not 1; standard error: ${stderr}")
    endif()
    if(NOT stderr STREQUAL "${line}\n" OR NOT stdout STREQUAL "")
        message(FATAL_ERROR "${program} ${ARGN} printed \"${stdout}\" and \"${stderr}\", not \"${line}\"")
    endif()
endfunction()

set(fremora_line "Fremora needs a display (DISPLAY or WAYLAND_DISPLAY is not set)")
expect_no_display(${FREMORA} "${fremora_line}")
expect_no_display(${FREMORA} "${fremora_line}" picture.dcm)
expect_no_display(${FREMORA} "${fremora_line}" -platform xcb)
expect_no_display(${TAVISCO}
    "Tavisco needs a display (DISPLAY or WAYLAND_DISPLAY is not set); give a FOLDER to filter without a window")
