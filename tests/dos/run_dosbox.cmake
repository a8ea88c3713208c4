# Runs a batch file in DOSBox, headless, and compares OUT.TXT, which the
# batch file writes, with the expected bytes.
#
#   cmake -DDOSBOX=dosbox -DMKFS_VFAT=mkfs.vfat -DMCOPY=mcopy -DMATTRIB=mattrib
#         -DMDIR=mdir -DWORK=dir -DFILES="a;b" -DMADE="F.DAT:10" -DBATCH=test.bat
#         -DEXPECTED=test.expected [-DFLOPPY=ON -DFLOPPY_FILES="c;d"
#         -DFLOPPY_MADE="E.DAT:1000" -DREAD_ONLY="D" -DFLOPPY_NAMES="D;E.DAT"
#         -DFLOPPY_UNCHANGED="E.DAT" -DFLOPPY_PADDED="E.DAT:2000:00"]
#         [-DDATED="F.DAT:202001010000" -DFLOPPY_HIDDEN="E.DAT"
#         -DFLOPPY_ATTRIBUTES="E.DAT:SH"]
#         [-DSPARSE="H.DAT:2147483648:XYZ" -DSIZES="H.DAT:3;H.BAK:2147483648"]
#         -P run_dosbox.cmake
#
# The FILES (the batch file and the programs it runs) are put on drive C:,
# a fresh directory WORK/C, under their names in capitals, and for each
# NAME:SIZE of MADE a file of SIZE bytes of letters and digits. With FLOPPY, a
# 360 KiB FAT floppy image is drive A:, holding the FLOPPY_FILES, again in
# capitals, and the files of FLOPPY_MADE, made as MADE's are; those named in READ_ONLY have the read-only attribute
# (a directory of the machine's own as C: keeps no such attribute). After
# the run the floppy must hold exactly FLOPPY_NAMES, when given, and the
# FLOPPY_UNCHANGED, among the FLOPPY_MADE, as they were put there, and each
# NAME:LENGTH:BYTE of FLOPPY_PADDED as it was put there, then the byte (two
# hexadecimal digits) up to LENGTH bytes. Each NAME:SIZE:TAIL of SPARSE is a
# file on C: of SIZE bytes that ends in TAIL and is a hole before it, so
# that files of gigabytes cost nothing; after the run each NAME:SIZE of
# SIZES on C: must be SIZE bytes long, or missing where SIZE is "-". Each
# NAME:TIME of DATED is given that time (touch -t) once made. The files of
# FLOPPY_HIDDEN get the hidden and system attributes, and afterwards each
# NAME:LETTERS of FLOPPY_ATTRIBUTES must have exactly those of R, H and S. The banner's build time in
# OUT.TXT reads "(build time)", as it does in EXPECTED.
cmake_minimum_required(VERSION 3.20)
if(NOT DOSBOX)
  message("DOSBox is not installed: nothing to run the DOS programs in")
  return()
endif()

include("${CMAKE_CURRENT_LIST_DIR}/dos_test_helpers.cmake")

file(REMOVE_RECURSE "${WORK}")
set(drive_c "${WORK}/C")
file(MAKE_DIRECTORY "${drive_c}")
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  string(TOUPPER "${name}" dos_name)
  file(COPY_FILE "${file}" "${drive_c}/${dos_name}")
endforeach()
# Makes NAME of NAME:SIZE in directory: SIZE bytes of letters and digits,
# starting 0123456789.
function(make_file name_and_size directory name_result)
  string(REPLACE ":" ";" name_and_size "${name_and_size}")
  list(GET name_and_size 0 name)
  list(GET name_and_size 1 size)
  set(pattern "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
  math(EXPR copies "${size} / 62 + 1")
  string(REPEAT "${pattern}" ${copies} contents)
  string(SUBSTRING "${contents}" 0 ${size} contents)
  file(WRITE "${directory}/${name}" "${contents}")
  set(${name_result} "${name}" PARENT_SCOPE)
endfunction()

foreach(made IN LISTS MADE)
  make_file("${made}" "${drive_c}" name)
endforeach()
foreach(dated IN LISTS DATED)
  string(REPLACE ":" ";" dated "${dated}")
  list(GET dated 0 name)
  list(GET dated 1 time)
  execute_process(COMMAND touch -t ${time} "${drive_c}/${name}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
foreach(sparse IN LISTS SPARSE)
  string(REPLACE ":" ";" sparse "${sparse}")
  list(GET sparse 0 name)
  list(GET sparse 1 size)
  list(GET sparse 2 tail)
  string(LENGTH "${tail}" tail_length)
  math(EXPR tail_start "${size} - ${tail_length}")
  file(WRITE "${WORK}/tail" "${tail}")
  execute_process(COMMAND truncate -s ${size} "${drive_c}/${name}"
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dd "if=${WORK}/tail" "of=${drive_c}/${name}"
                          bs=1 seek=${tail_start} conv=notrunc status=none
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(MAKE_DIRECTORY "${WORK}/made")

get_filename_component(batch "${BATCH}" NAME)
string(TOUPPER "${batch}" batch)

set(floppy "")
if(FLOPPY)
  if(NOT MKFS_VFAT OR NOT MCOPY OR NOT MATTRIB)
    message(FATAL_ERROR "the floppy needs mkfs.vfat (dosfstools), mcopy and "
            "mattrib (mtools)")
  endif()
  set(floppy "${WORK}/FLOPPY.IMG")
  execute_process(COMMAND "${MKFS_VFAT}" -C "${floppy}" 360
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE why)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "mkfs.vfat failed: ${why}")
  endif()
  foreach(file IN LISTS FLOPPY_FILES)
    get_filename_component(name "${file}" NAME)
    string(TOUPPER "${name}" dos_name)
    execute_process(COMMAND "${MCOPY}" -i "${floppy}" "${file}" "::${dos_name}"
                    RESULT_VARIABLE status ERROR_VARIABLE why)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "mcopy of ${file} failed: ${why}")
    endif()
  endforeach()
  foreach(made IN LISTS FLOPPY_MADE)
    make_file("${made}" "${WORK}/made" dos_name)
    execute_process(COMMAND "${MCOPY}" -i "${floppy}" "${WORK}/made/${dos_name}"
                            "::${dos_name}"
                    RESULT_VARIABLE status ERROR_VARIABLE why)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "mcopy of ${dos_name} failed: ${why}")
    endif()
  endforeach()
  foreach(dos_name IN LISTS FLOPPY_HIDDEN)
    execute_process(COMMAND "${MATTRIB}" -i "${floppy}" +h +s "::${dos_name}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  foreach(dos_name IN LISTS READ_ONLY)
    execute_process(COMMAND "${MATTRIB}" -i "${floppy}" +r "::${dos_name}"
                    RESULT_VARIABLE status ERROR_VARIABLE why)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "mattrib of ${dos_name} failed: ${why}")
    endif()
  endforeach()
endif()

lenx_dos_run("${WORK}" "${batch}" "${floppy}" 60)

set(output_file "${drive_c}/OUT.TXT")
if(NOT EXISTS "${output_file}")
  message(FATAL_ERROR "${batch} wrote no OUT.TXT; DOSBox said:\n"
          "${lenx_dos_log}")
endif()
lenx_dos_read_output("${output_file}" output)
file(READ "${EXPECTED}" expected HEX)
if(NOT output STREQUAL expected)
  lenx_dos_first_difference("${output}" "${expected}" offset)
  file(READ "${output_file}" output_text)
  file(READ "${EXPECTED}" expected_text)
  lenx_dos_shown(output_text output_text)
  lenx_dos_shown(expected_text expected_text)
  # Printed as it is; a FATAL_ERROR's text would be reflowed.
  message("OUT.TXT holds:\n${output_text}\nwhere it should hold:\n"
          "${expected_text}")
  message(FATAL_ERROR "OUT.TXT differs from ${EXPECTED} from byte ${offset} on")
endif()

foreach(sized IN LISTS SIZES)
  string(REPLACE ":" ";" sized "${sized}")
  list(GET sized 0 name)
  list(GET sized 1 size)
  if(size STREQUAL "-")
    if(EXISTS "${drive_c}/${name}")
      message(FATAL_ERROR "${name} is on C:, where nothing should be")
    endif()
    continue()
  endif()
  if(NOT EXISTS "${drive_c}/${name}")
    message(FATAL_ERROR "${name} is missing from C:")
  endif()
  file(SIZE "${drive_c}/${name}" actual)
  if(NOT actual EQUAL size)
    message(FATAL_ERROR "${name} is ${actual} bytes, not ${size}")
  endif()
endforeach()

if(FLOPPY AND NOT FLOPPY_NAMES STREQUAL "")
  execute_process(COMMAND "${MDIR}" -a -i "${floppy}" -b "::"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  string(REGEX REPLACE "::/" "" listing "${listing}")
  string(STRIP "${listing}" listing)
  string(REGEX REPLACE "[\r\n]+" ";" names "${listing}")
  list(SORT names)
  set(expected_names ${FLOPPY_NAMES})
  list(SORT expected_names)
  if(NOT names STREQUAL expected_names)
    message(FATAL_ERROR "the floppy holds ${names}, not ${expected_names}")
  endif()
endif()
foreach(attributed IN LISTS FLOPPY_ATTRIBUTES)
  string(REPLACE ":" ";" attributed "${attributed}")
  list(GET attributed 0 dos_name)
  list(GET attributed 1 letters)
  execute_process(COMMAND "${MATTRIB}" -i "${floppy}" "::${dos_name}"
                  OUTPUT_VARIABLE shown COMMAND_ERROR_IS_FATAL ANY)
  # mattrib shows A, S, H and R in columns before the name.
  string(REGEX REPLACE "::.*" "" shown "${shown}")
  set(found "")
  foreach(letter IN ITEMS R H S)
    if(shown MATCHES "${letter}")
      string(APPEND found "${letter}")
    endif()
  endforeach()
  set(wanted "")
  foreach(letter IN ITEMS R H S)
    if(letters MATCHES "${letter}")
      string(APPEND wanted "${letter}")
    endif()
  endforeach()
  if(NOT found STREQUAL wanted)
    message(FATAL_ERROR "${dos_name} on the floppy has the attributes "
            "\"${found}\", not \"${wanted}\"")
  endif()
endforeach()

# The bytes of the floppy's file dos_name, in hexadecimal.
function(read_from_floppy dos_name result)
  file(REMOVE "${WORK}/after")
  execute_process(COMMAND "${MCOPY}" -n -i "${floppy}" "::${dos_name}"
                          "${WORK}/after"
                  RESULT_VARIABLE status ERROR_VARIABLE why)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "mcopy of ${dos_name} from the floppy failed: ${why}")
  endif()
  file(READ "${WORK}/after" bytes HEX)
  set(${result} "${bytes}" PARENT_SCOPE)
endfunction()

foreach(dos_name IN LISTS FLOPPY_UNCHANGED)
  read_from_floppy("${dos_name}" after)
  file(READ "${WORK}/made/${dos_name}" before HEX)
  if(NOT after STREQUAL before)
    message(FATAL_ERROR "${dos_name} on the floppy changed")
  endif()
endforeach()
foreach(padded IN LISTS FLOPPY_PADDED)
  string(REPLACE ":" ";" padded "${padded}")
  list(GET padded 0 dos_name)
  list(GET padded 1 length)
  list(GET padded 2 byte)
  read_from_floppy("${dos_name}" after)
  file(READ "${WORK}/made/${dos_name}" expected HEX)
  string(LENGTH "${expected}" digits)
  math(EXPR fill_count "${length} - ${digits} / 2")
  string(REPEAT "${byte}" ${fill_count} fill)
  string(APPEND expected "${fill}")
  if(NOT after STREQUAL expected)
    message(FATAL_ERROR "${dos_name} on the floppy is not padded to "
            "${length} bytes with ${byte}")
  endif()
endforeach()
