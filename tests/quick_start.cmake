# The quick start on a machine without GoogleTest: configures the source
# tree as the default preset does, with GoogleTest made impossible to find,
# builds lenx alone, runs it and installs it, then makes sure that the test
# run fails and says what is missing rather than passing without the tests.
#
#   cmake -DSOURCE=dir -DWORK=dir -DGENERATOR=name -P quick_start.cmake
file(REMOVE_RECURSE "${WORK}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(status "${status}" PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
endfunction()

run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/build" -G "${GENERATOR}"
    -DBUILD_TESTING=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring without GoogleTest failed:\n${output}")
endif()
if(NOT output MATCHES "libgtest-dev")
  message(FATAL_ERROR "configuring without GoogleTest did not say what to "
          "install:\n${output}")
endif()

run("${CMAKE_COMMAND}" --build "${WORK}/build" --target lenx)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building lenx without GoogleTest failed:\n${output}")
endif()

run("${WORK}/build/lenx" --version)
if(NOT status EQUAL 0 OR NOT output MATCHES "^lenx [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "lenx --version gave status ${status}:\n${output}")
endif()

# What the install section of the README lists, right after the quick start.
run("${CMAKE_COMMAND}" --install "${WORK}/build" --prefix "${WORK}/prefix")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installing after the quick start failed:\n${output}")
endif()
foreach(file bin/lenx share/man/man1/lenx.1.gz
             share/bash-completion/completions/lenx
             share/doc/lenx/changelog.gz share/doc/lenx/copyright)
  if(NOT EXISTS "${WORK}/prefix/${file}")
    message(FATAL_ERROR "the install left out ${file}")
  endif()
endforeach()

run("${CMAKE_CTEST_COMMAND}" --test-dir "${WORK}/build" --output-on-failure
    -R "^GoogleTest\\.")
if(status EQUAL 0 OR NOT output MATCHES "libgtest-dev")
  message(FATAL_ERROR "without GoogleTest the tests did not fail and say "
          "why:\n${output}")
endif()
file(REMOVE_RECURSE "${WORK}")
