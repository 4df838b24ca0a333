# Runs the native and the Windows build on the same input and checks that
# their page and console bytes are the same, the failure report's module name
# and address aside.
#   cmake -DNATIVE=... -DWINDOWS=... -DEMULATOR=... -DEXAMPLES=... -DWORK=... -P parity.cmake
if(NOT NATIVE OR NOT EXISTS "${NATIVE}")
  message("skipped: no native build at '${NATIVE}' (run the test workflow first)")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(COPY ${EXAMPLES}/ DESTINATION ${WORK})

function(run_both filespec)
  foreach(build native windows)
    if(build STREQUAL native)
      set(command ${NATIVE})
    else()
      set(command ${EMULATOR} ${WINDOWS})
    endif()
    execute_process(COMMAND ${command} ${filespec} WORKING_DIRECTORY ${WORK}
                    OUTPUT_VARIABLE output RESULT_VARIABLE status)
    string(REGEX REPLACE "in module [^ ]+ at [0-9A-F]+\\." "in module M at X." output "${output}")
    set(${build}_output "${output}" PARENT_SCOPE)
    set(${build}_status "${status}" PARENT_SCOPE)
    if(EXISTS ${WORK}/downloads.html)
      file(RENAME ${WORK}/downloads.html ${WORK}/${build}.html)
    endif()
  endforeach()
endfunction()

run_both(filespec.txt)
if(NOT native_output STREQUAL windows_output OR NOT native_status EQUAL windows_status)
  message(FATAL_ERROR "console differs:\nnative (${native_status}):\n${native_output}\n"
                      "windows (${windows_status}):\n${windows_output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/native.html ${WORK}/windows.html
                RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "pages differ: ${WORK}/native.html ${WORK}/windows.html")
endif()

file(WRITE ${WORK}/broken.txt "[options]\ntemplate=template.htm\npage=no-folder/page.htm\ntargetdir=files\n")
run_both(broken.txt)
if(NOT native_output STREQUAL windows_output OR NOT native_status EQUAL 1)
  message(FATAL_ERROR "failure reports differ:\n${native_output}\n${windows_output}")
endif()
message(STATUS "native and Windows builds agree")
