# Runs a table of lenx commands twice: with the Linux build, each in a
# directory of its own, and with LENX.COM in DOSBox, from one batch file
# that goes into the same directories on drive C:. Then holds each DOS run
# against its Linux run: the standard output byte for byte (the banner's
# build time aside), the status against the errorlevel, and every file the
# directory holds afterwards, the file and its backup among them, byte for
# byte.
#
#   cmake -DDOSBOX=dosbox -DLENX_COM=LENX.COM -DLINUX_LENX=lenx
#         -DTABLE=lenx_table.cmake -DWORK=dir -P run_lenx_table.cmake
#
# TABLE calls lenx_case() once per case; see that file.
cmake_minimum_required(VERSION 3.20)
if(NOT DOSBOX)
  message("DOSBox is not installed: nothing to run LENX.COM in")
  return()
endif()
foreach(program IN ITEMS "${LENX_COM}" "${LINUX_LENX}")
  if(NOT EXISTS "${program}")
    message(FATAL_ERROR "${program} is missing: build the dos preset first")
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/dos_test_helpers.cmake")

set(case_count 0)
# lenx_case("OPERANDS" [DOS "OPERANDS"] [FILE NAME CONTENTS]...): one run of
# lenx with OPERANDS, in a directory that holds the files given. DOS is the
# command line as typed on DOS where it differs (a name in lower case, which
# the Linux build would not find). CONTENTS may hold no semicolon.
function(lenx_case operands)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DOS" "FILE")
  math(EXPR number "${case_count} + 1")
  set(case_count ${number} PARENT_SCOPE)
  set(case_${number}_operands "${operands}" PARENT_SCOPE)
  if(DEFINED arg_DOS)
    set(case_${number}_dos "${arg_DOS}" PARENT_SCOPE)
  else()
    set(case_${number}_dos "${operands}" PARENT_SCOPE)
  endif()
  set(case_${number}_files "${arg_FILE}" PARENT_SCOPE)
endfunction()

include("${TABLE}")

file(REMOVE_RECURSE "${WORK}")
set(linux "${WORK}/linux")
set(drive_c "${WORK}/C")
file(MAKE_DIRECTORY "${linux}" "${drive_c}/RESULTS")
file(COPY_FILE "${LENX_COM}" "${drive_c}/LENX.COM")
lenx_dos_write_level_batch("${drive_c}/LEVEL.BAT")

set(batch "@echo off\r\n")
foreach(number RANGE 1 ${case_count})
  lenx_dos_case_directory(${number} directory)
  file(MAKE_DIRECTORY "${linux}/${directory}" "${drive_c}/${directory}")
  # NAME CONTENTS pairs.
  set(files "${case_${number}_files}")
  list(LENGTH files length)
  if(length GREATER 0)
    math(EXPR last "${length} - 1")
    foreach(index RANGE 0 ${last} 2)
      math(EXPR contents_index "${index} + 1")
      list(GET files ${index} name)
      list(GET files ${contents_index} contents)
      file(WRITE "${linux}/${directory}/${name}" "${contents}")
      file(WRITE "${drive_c}/${directory}/${name}" "${contents}")
    endforeach()
  endif()

  separate_arguments(arguments UNIX_COMMAND "${case_${number}_operands}")
  execute_process(COMMAND "${LINUX_LENX}" ${arguments}
                  WORKING_DIRECTORY "${linux}/${directory}"
                  OUTPUT_FILE "${linux}/${directory}.out"
                  ERROR_QUIET
                  RESULT_VARIABLE status
                  TIMEOUT 20)
  set(case_${number}_linux_status "${status}")

  string(APPEND batch "cd \\${directory}\r\n"
         "C:\\LENX.COM ${case_${number}_dos} > C:\\RESULTS\\${directory}.OUT\r\n"
         "call C:\\LEVEL.BAT C:\\RESULTS\\${directory}.LVL\r\n"
         "cd \\\r\n")
endforeach()
string(APPEND batch "echo done> C:\\RESULTS\\DONE.TXT\r\n")
file(WRITE "${drive_c}/TABLE.BAT" "${batch}")

lenx_dos_run("${WORK}" TABLE.BAT "" 120)
if(NOT EXISTS "${drive_c}/RESULTS/DONE.TXT")
  message(FATAL_ERROR "TABLE.BAT did not get to its end; DOSBox said:\n"
          "${lenx_dos_log}")
endif()

set(failures "")
foreach(number RANGE 1 ${case_count})
  lenx_dos_case_directory(${number} directory)
  set(problems "")

  lenx_dos_read_output("${linux}/${directory}.out" linux_output)
  lenx_dos_read_output("${drive_c}/RESULTS/${directory}.OUT" dos_output)
  if(NOT dos_output STREQUAL linux_output)
    lenx_dos_first_difference("${dos_output}" "${linux_output}" offset)
    file(READ "${linux}/${directory}.out" linux_text)
    file(READ "${drive_c}/RESULTS/${directory}.OUT" dos_text)
    lenx_dos_shown(linux_text linux_shown)
    lenx_dos_shown(dos_text dos_shown)
    string(APPEND problems "  standard output differs from byte ${offset} on; "
           "on DOS:\n${dos_shown}\n  on Linux:\n${linux_shown}\n")
  endif()

  lenx_dos_read_level("${drive_c}/RESULTS/${directory}.LVL" level)
  if(NOT level STREQUAL case_${number}_linux_status)
    string(APPEND problems "  errorlevel ${level}, "
           "Linux status ${case_${number}_linux_status}\n")
  endif()

  file(GLOB_RECURSE linux_names RELATIVE "${linux}/${directory}"
       "${linux}/${directory}/*")
  file(GLOB_RECURSE dos_names RELATIVE "${drive_c}/${directory}"
       "${drive_c}/${directory}/*")
  list(SORT linux_names)
  list(SORT dos_names)
  if(NOT dos_names STREQUAL linux_names)
    string(APPEND problems "  files on DOS: ${dos_names}; "
           "on Linux: ${linux_names}\n")
  else()
    foreach(name IN LISTS linux_names)
      file(READ "${linux}/${directory}/${name}" linux_bytes HEX)
      file(READ "${drive_c}/${directory}/${name}" dos_bytes HEX)
      if(NOT dos_bytes STREQUAL linux_bytes)
        string(LENGTH "${linux_bytes}" linux_length)
        string(LENGTH "${dos_bytes}" dos_length)
        math(EXPR linux_length "${linux_length} / 2")
        math(EXPR dos_length "${dos_length} / 2")
        string(APPEND problems "  ${name} differs: ${dos_length} bytes on "
               "DOS, ${linux_length} on Linux\n")
      endif()
    endforeach()
  endif()

  if(NOT problems STREQUAL "")
    string(APPEND failures "${directory}: lenx ${case_${number}_dos}\n"
           "${problems}")
  endif()
endforeach()
if(NOT failures STREQUAL "")
  # Printed as it is; a FATAL_ERROR's text would be reflowed.
  message("${failures}")
  message(FATAL_ERROR "LENX.COM and the Linux build disagree")
endif()
message(STATUS "${case_count} cases alike on DOS and Linux")
