# The notes that skipped tests leave (see test_main.cc), in one place:
#
#   cmake -DACTION=clear -DNOTES=dir -P skipped_tests.cmake
#     empties the directory before the tests run;
#   cmake -DACTION=print -DNOTES=dir -P skipped_tests.cmake
#     prints each skipped test with its reason once they have run.
if(ACTION STREQUAL "clear")
  file(REMOVE_RECURSE "${NOTES}")
  file(MAKE_DIRECTORY "${NOTES}")
elseif(ACTION STREQUAL "print")
  file(GLOB notes "${NOTES}/*")
  list(SORT notes)
  list(LENGTH notes count)
  if(count EQUAL 0)
    message("No test was skipped.")
  else()
    set(text "${count} skipped, and why:\n")
    foreach(note IN LISTS notes)
      file(READ "${note}" reason)
      string(APPEND text "  ${reason}")
    endforeach()
    message("${text}")
  endif()
else()
  message(FATAL_ERROR "ACTION must be clear or print, not '${ACTION}'")
endif()
