# How lenx is installed and packaged: the binary, its manual page, its bash
# completion, the licence and changelog in the doc directory, the checks of
# the manual page and the completion, and the Debian package that CPack
# makes of all that (cpack -G DEB).

include(GNUInstallDirs)

set(LENX_MAINTAINER
    "the lenx authors <maintainers@users.noreply.c-seed-28618803.example>")
set(lenx_man_page "${PROJECT_SOURCE_DIR}/man/lenx.1")
set(lenx_changelog "${PROJECT_SOURCE_DIR}/packaging/changelog")
set(lenx_bash_completion "${PROJECT_SOURCE_DIR}/completion/lenx.bash")

# The manual page and the changelog name the version they describe; a release
# that forgot either would ship a page or a changelog that lies about it.
file(STRINGS "${lenx_man_page}" lenx_man_title REGEX "^\\.TH ")
file(STRINGS "${lenx_changelog}" lenx_changelog_top LIMIT_COUNT 1)
string(REPLACE "." "\\." lenx_version_pattern "${PROJECT_VERSION}")
if(NOT lenx_man_title MATCHES "\"lenx ${lenx_version_pattern}\"")
  message(FATAL_ERROR "man/lenx.1 does not say lenx ${PROJECT_VERSION} in .TH")
endif()
if(NOT lenx_changelog_top MATCHES "^lenx \\(${lenx_version_pattern}\\) ")
  message(FATAL_ERROR
          "packaging/changelog does not open with lenx ${PROJECT_VERSION}")
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Full RELRO: the dynamic linker resolves every symbol at start-up and then
  # makes the relocation tables read-only. Debian's tools expect it of a
  # packaged binary.
  target_link_options(lenx PRIVATE "LINKER:-z,relro,-z,now")
endif()

# Debian's policy wants manual pages and changelogs compressed at the highest
# level and without a name or timestamp, so that two builds give the same
# bytes.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
function(lenx_gzip source output)
  get_filename_component(uncompressed "${output}" NAME_WLE)
  set(copy "${CMAKE_CURRENT_BINARY_DIR}/gzip/${uncompressed}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${source}" "${copy}"
    COMMAND "${GZIP_EXECUTABLE}" -9nf "${copy}"
    COMMAND "${CMAKE_COMMAND}" -E rename "${copy}.gz" "${output}"
    DEPENDS "${source}"
    VERBATIM)
endfunction()
lenx_gzip("${lenx_man_page}" "${CMAKE_CURRENT_BINARY_DIR}/lenx.1.gz")
lenx_gzip("${lenx_changelog}" "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz")
add_custom_target(lenx_docs ALL
  DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/lenx.1.gz"
          "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz")
# Built with lenx, so that building lenx alone leaves everything that
# cmake --install installs.
add_dependencies(lenx lenx_docs)

install(TARGETS lenx RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/lenx.1.gz"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
# bash-completion looks for a command's completion under the command's own
# name in this directory, and loads it the first time that command is
# completed.
install(FILES "${lenx_bash_completion}"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
        RENAME lenx)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright"
              "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The manual page is checked wherever the tools are at hand: mandoc -Tlint
# fails on any message, style included; lexgrog is what man-db indexes the
# page with, so its reading of NAME is what whatis and apropos will show.
if(BUILD_TESTING)
  find_program(MANDOC_EXECUTABLE mandoc)
  find_program(LEXGROG_EXECUTABLE lexgrog)
  if(MANDOC_EXECUTABLE)
    add_test(NAME man_page.mandoc_lint
             COMMAND "${MANDOC_EXECUTABLE}" -Tlint "${lenx_man_page}")
  endif()
  if(LEXGROG_EXECUTABLE)
    add_test(NAME man_page.lexgrog
             COMMAND "${LEXGROG_EXECUTABLE}" "${lenx_man_page}")
    set_tests_properties(man_page.lexgrog PROPERTIES PASS_REGULAR_EXPRESSION
      ": \"lenx - bring a file to an exact length in bytes\"")
  endif()
  find_program(BASH_EXECUTABLE bash)
  if(BASH_EXECUTABLE)
    # lenx itself says which options there are: its --help.
    add_test(NAME bash_completion.switches_then_file_names
             COMMAND "${BASH_EXECUTABLE}"
                     "${PROJECT_SOURCE_DIR}/tests/bash_completion_test.sh"
                     "${lenx_bash_completion}"
                     ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:lenx>")
  endif()
endif()

set(CPACK_PACKAGE_NAME lenx)
set(CPACK_PACKAGE_VENDOR "the lenx authors")
set(CPACK_PACKAGE_CONTACT "${LENX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bring a file to an exact length in bytes")
set(CPACK_PACKAGE_DESCRIPTION
    "lenx cuts bytes off the start or the end of one file, or pads it with a
fill byte before or after its contents, until the file is exactly as long as
asked. It never edits the file in place: it writes the new contents into a
new file beside it, and only once that file is whole and on the disk does it
switch the names, so that the file's name holds the new contents and the old
ones become the backup, with the extension .BAK. A kill, a crash or a full
disk at any moment loses nothing. Every outcome is an exit status that a
shell script can test.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
# Packaged directories are 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LENX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(LENX_STATIC)
  # lintian takes any static binary for a mistake; the package's overrides
  # say why this one is static. A static binary needs no shared library, so
  # dpkg-shlibdeps finds nothing and the package depends on nothing.
  set(lenx_lintian_script "${CMAKE_CURRENT_BINARY_DIR}/LintianOverrides.cmake")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/LintianOverrides.cmake.in"
                 "${lenx_lintian_script}" @ONLY)
  set(CPACK_INSTALL_SCRIPTS "${lenx_lintian_script}")
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
endif()

include(CPack)
