# Runs LENXM.COM, LENX.COM over the runtime that measures, in DOSBox on the
# longest command lines and on a cut of a file, and holds the most heap and
# stack each run took against what the program has: every run must leave
# HEAP_ROOM bytes of heap and STACK_ROOM of stack unused, so that what
# lenx's command line grows by finds room too. Says the largest figures.
#
#   cmake -DDOSBOX=dosbox -DLENXM_COM=LENXM.COM -DWORK=dir -DHEAP_ROOM=16384
#         -DSTACK_ROOM=2048 -P run_measures.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT DOSBOX)
  message("DOSBox is not installed: nothing to run LENXM.COM in")
  return()
endif()
include("${CMAKE_CURRENT_LIST_DIR}/dos_test_helpers.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/long_lines.cmake")

file(REMOVE_RECURSE "${WORK}")
set(drive_c "${WORK}/C")
file(MAKE_DIRECTORY "${drive_c}")
file(COPY_FILE "${LENXM_COM}" "${drive_c}/LENXM.COM")
lenx_long_lines(lines)
# The usage text, the help and a cut, whose file and backup have the
# longest names too.
lenx_long_path(deep_linux deep_dos)
list(APPEND lines "||" "|/?|" "|-cb ${deep_dos} 5|${deep_linux}")
set(batch "@echo off\r\n")
set(count 0)
foreach(line IN LISTS lines)
  string(REPLACE "|" ";" line "${line}")
  list(GET line 1 dos_operands)
  list(GET line 2 file)
  if(NOT file STREQUAL "")
    file(WRITE "${drive_c}/${file}" "0123456789")
  endif()
  string(APPEND batch "LENXM.COM ${dos_operands} >> OUT.TXT\r\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE "${drive_c}/MEASURE.BAT" "${batch}")

lenx_dos_run("${WORK}" MEASURE.BAT "" 60)
if(NOT EXISTS "${drive_c}/OUT.TXT")
  message(FATAL_ERROR "MEASURE.BAT wrote no OUT.TXT; DOSBox said:\n"
          "${lenx_dos_log}")
endif()
file(STRINGS "${drive_c}/OUT.TXT" measures
     REGEX "^heap [0-9]+ of [0-9]+, stack [0-9]+ of [0-9]+")
list(LENGTH measures measured)
if(NOT measured EQUAL count)
  message(FATAL_ERROR "${measured} of the ${count} runs said what they took")
endif()
set(most_heap 0)
set(most_stack 0)
foreach(measure IN LISTS measures)
  string(REGEX MATCH "^heap ([0-9]+) of ([0-9]+), stack ([0-9]+) of ([0-9]+)"
         measure "${measure}")
  set(heap ${CMAKE_MATCH_1})
  set(heap_size ${CMAKE_MATCH_2})
  set(stack ${CMAKE_MATCH_3})
  set(stack_size ${CMAKE_MATCH_4})
  if(heap GREATER most_heap)
    set(most_heap ${heap})
  endif()
  if(stack GREATER most_stack)
    set(most_stack ${stack})
  endif()
endforeach()
message(STATUS "the most heap a run took: ${most_heap} of ${heap_size} "
        "bytes; the most stack: ${most_stack} of ${stack_size}")
math(EXPR heap_left "${heap_size} - ${most_heap}")
math(EXPR stack_left "${stack_size} - ${most_stack}")
if(heap_left LESS HEAP_ROOM OR stack_left LESS STACK_ROOM)
  message(FATAL_ERROR "a run left ${heap_left} bytes of heap and "
          "${stack_left} of stack unused, less than ${HEAP_ROOM} and "
          "${STACK_ROOM}")
endif()
