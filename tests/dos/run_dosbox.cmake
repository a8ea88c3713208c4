# Runs a batch file in DOSBox, headless, and compares OUT.TXT, which the
# batch file writes, with the expected bytes.
#
#   cmake -DDOSBOX=dosbox -DMKFS_VFAT=mkfs.vfat -DMCOPY=mcopy -DMATTRIB=mattrib
#         -DWORK=dir -DFILES="a;b" -DBATCH=test.bat -DEXPECTED=test.expected
#         [-DFLOPPY=ON -DFLOPPY_FILES="c;d" -DREAD_ONLY="D"] -P run_dosbox.cmake
#
# The FILES (the batch file and the programs it runs) are put on drive C:,
# a fresh directory WORK/C, under their names in capitals. With FLOPPY, a
# 360 KiB FAT floppy image is drive A:, holding the FLOPPY_FILES, again in
# capitals, of which those named in READ_ONLY have the read-only attribute:
# a directory of the machine's own as C: keeps no such attribute.
if(NOT DOSBOX)
  message("DOSBox is not installed: nothing to run the DOS programs in")
  return()
endif()

file(REMOVE_RECURSE "${WORK}")
set(drive_c "${WORK}/C")
file(MAKE_DIRECTORY "${drive_c}")
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  string(TOUPPER "${name}" dos_name)
  file(COPY_FILE "${file}" "${drive_c}/${dos_name}")
endforeach()
get_filename_component(batch "${BATCH}" NAME)
string(TOUPPER "${batch}" batch)

set(mount_floppy "")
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
  foreach(dos_name IN LISTS READ_ONLY)
    execute_process(COMMAND "${MATTRIB}" -i "${floppy}" +r "::${dos_name}"
                    RESULT_VARIABLE status ERROR_VARIABLE why)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "mattrib of ${dos_name} failed: ${why}")
    endif()
  endforeach()
  set(mount_floppy "imgmount a \"${floppy}\" -t floppy")
endif()

# Only what the runs need: no sound, no joystick, no keyboard layout, and
# the fastest the machine can go.
file(WRITE "${WORK}/dosbox.conf" "[sdl]
fullscreen=false
output=surface
[dosbox]
memsize=16
[cpu]
core=auto
cycles=max
[mixer]
nosound=true
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[dos]
keyboardlayout=none
[autoexec]
mount c \"${drive_c}\"
${mount_floppy}
c:
call ${batch}
exit
")

# HOME in the work directory, so that DOSBox keeps its own files there.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
          "HOME=${WORK}" "${DOSBOX}" -conf "${WORK}/dosbox.conf" -noconsole
  WORKING_DIRECTORY "${WORK}"
  OUTPUT_VARIABLE log
  ERROR_VARIABLE log
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "DOSBox ended with ${status}:\n${log}")
endif()

set(output_file "${drive_c}/OUT.TXT")
if(NOT EXISTS "${output_file}")
  message(FATAL_ERROR "${batch} wrote no OUT.TXT; DOSBox said:\n${log}")
endif()
file(READ "${output_file}" output HEX)
file(READ "${EXPECTED}" expected HEX)
if(NOT output STREQUAL expected)
  # Shown with LF line ends, which the test log would otherwise double.
  file(READ "${output_file}" output_text)
  file(READ "${EXPECTED}" expected_text)
  string(REPLACE "\r\n" "\n" output_text "${output_text}")
  string(REPLACE "\r\n" "\n" expected_text "${expected_text}")
  message(FATAL_ERROR "OUT.TXT differs from ${EXPECTED}. It holds:\n"
          "${output_text}\nwhere it should hold:\n${expected_text}")
endif()
