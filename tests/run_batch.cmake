# Runs errorlevel.bat with cmd in a fresh directory beside a copy of lenx.exe
# and compares what the batch file printed, line by line, with what the
# errorlevels must make it print.
#
#   cmake -DEMULATOR=wine -DLENX=lenx.exe -DBATCH=errorlevel.bat -DWORK=dir
#         -P run_batch.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${LENX}" DESTINATION "${WORK}")
get_filename_component(lenx_name "${LENX}" NAME)
if(NOT lenx_name STREQUAL "lenx.exe")
  file(RENAME "${WORK}/${lenx_name}" "${WORK}/lenx.exe")
endif()
file(COPY "${BATCH}" DESTINATION "${WORK}")
# For the loop at the end of the batch file. Pa.log is what the ANSI code
# page would make of Pā.log, so a name bent on its way would cut it twice.
set(loop_names "Pā.log" "Pa.log" "P名前.log")
foreach(name IN LISTS loop_names)
  file(WRITE "${WORK}/${name}" "0123456789")
endforeach()
get_filename_component(batch_name "${BATCH}" NAME)

execute_process(
  COMMAND ${EMULATOR} cmd /c "${batch_name}"
  WORKING_DIRECTORY "${WORK}"
  OUTPUT_VARIABLE output
  RESULT_VARIABLE status
  TIMEOUT 60)
string(REPLACE "\r\n" "\n" output "${output}")

set(expected
  "cut: rewritten\n"
  "cut left 6789\n"
  "refusal: nothing to do\n"
  "missing: file failure\n"
  "usage: usage shown\n"
  "loop: rewritten\n"
  "loop: rewritten\n"
  "loop: rewritten\n")
string(CONCAT expected ${expected})
if(NOT status EQUAL 0 OR NOT output STREQUAL expected)
  message(FATAL_ERROR "cmd exited with ${status} and printed:\n${output}"
          "where it should have printed:\n${expected}")
endif()
foreach(name IN LISTS loop_names)
  string(REGEX REPLACE "\\.log$" ".BAK" backup "${name}")
  file(READ "${WORK}/${name}" contents)
  set(backup_contents "<missing>")
  if(EXISTS "${WORK}/${backup}")
    file(READ "${WORK}/${backup}" backup_contents)
  endif()
  if(NOT contents STREQUAL "6789" OR NOT backup_contents STREQUAL "0123456789")
    message(FATAL_ERROR "after the loop ${name} holds \"${contents}\" and "
            "${backup} \"${backup_contents}\"")
  endif()
endforeach()
