# What the DOSBox tests' scripts share: running DOSBox on a batch file,
# reading errorlevels back, and showing DOS output in a test log.

# Runs BATCH in DOSBox, headless, with WORK/C as drive C: and, when FLOPPY
# names an image, that image as drive A:; ends with FATAL_ERROR when DOSBox
# fails or takes more than TIMEOUT seconds. What DOSBox printed is left in
# lenx_dos_log.
function(lenx_dos_run work batch floppy timeout)
  set(mount_floppy "")
  if(NOT floppy STREQUAL "")
    set(mount_floppy "imgmount a \"${floppy}\" -t floppy")
  endif()
  # Only what the runs need: no sound, no joystick, no keyboard layout, and
  # the fastest the machine can go.
  file(WRITE "${work}/dosbox.conf" "[sdl]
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
mount c \"${work}/C\"
${mount_floppy}
c:
call ${batch}
exit
")
  # HOME in the work directory, so that DOSBox keeps its own files there.
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env SDL_VIDEODRIVER=dummy
            SDL_AUDIODRIVER=dummy "HOME=${work}"
            "${DOSBOX}" -conf "${work}/dosbox.conf" -noconsole
    WORKING_DIRECTORY "${work}"
    OUTPUT_VARIABLE log
    ERROR_VARIABLE log
    RESULT_VARIABLE status
    TIMEOUT ${timeout})
  set(lenx_dos_log "${log}" PARENT_SCOPE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "DOSBox ended with ${status}:\n${log}")
  endif()
endfunction()

# Writes a batch file that appends "errorlevel N" to the file its operand
# names, N being the exact errorlevel the program before it left. "if
# errorlevel N" holds for N and all above, so the last of 256 tests that
# holds is the one; DOSBox's shell has no FOR to loop with.
function(lenx_dos_write_level_batch path)
  set(batch "@echo off\r\n")
  foreach(level RANGE 0 255)
    string(APPEND batch "if errorlevel ${level} set LEVEL=${level}\r\n")
  endforeach()
  string(APPEND batch "echo errorlevel %LEVEL%>> %1\r\n")
  file(WRITE "${path}" "${batch}")
endfunction()

# The errorlevel that the batch file above wrote to path, or "none".
function(lenx_dos_read_level path result)
  set(level none)
  if(EXISTS "${path}")
    file(READ "${path}" text)
    if(text MATCHES "errorlevel ([0-9]+)")
      set(level ${CMAKE_MATCH_1})
    endif()
  endif()
  set(${result} ${level} PARENT_SCOPE)
endfunction()

# T001, T002...: a directory name that DOS takes as it is.
function(lenx_dos_case_directory number result)
  string(LENGTH "${number}" digits)
  set(name "${number}")
  while(digits LESS 3)
    set(name "0${name}")
    math(EXPR digits "${digits} + 1")
  endwhile()
  set(${result} "T${name}" PARENT_SCOPE)
endfunction()

# The bytes of path in hexadecimal, the banner's build date and time made
# "(build time)", so that one build's output can stand for another's. The
# bytes are read as hexadecimal because file(READ) would drop the CR of
# every CR LF. __DATE__ and __TIME__ are always 11 and 8 characters.
function(lenx_dos_read_output path result)
  file(READ "${path}" bytes HEX)
  string(REPEAT "[0-9a-f]" 44 date_and_time)
  # "[DOS] :: ", then "Mmm dd yyyy @ hh:mm:ss"; "(build time)".
  string(REGEX REPLACE "(5b444f535d203a3a20)${date_and_time}"
         "\\1286275696c642074696d6529" bytes "${bytes}")
  set(${result} "${bytes}" PARENT_SCOPE)
endfunction()

# Where two byte strings in hexadecimal first differ, as a byte offset.
function(lenx_dos_first_difference first second result)
  string(LENGTH "${first}" first_length)
  string(LENGTH "${second}" second_length)
  set(offset 0)
  while(offset LESS first_length AND offset LESS second_length)
    string(SUBSTRING "${first}" ${offset} 2 a)
    string(SUBSTRING "${second}" ${offset} 2 b)
    if(NOT a STREQUAL b)
      break()
    endif()
    math(EXPR offset "${offset} + 2")
  endwhile()
  math(EXPR offset "${offset} / 2")
  set(${result} ${offset} PARENT_SCOPE)
endfunction()

# DOS output for a test log, each line indented. (Read as text, which has
# lost its CRs; lenx_dos_first_difference finds a difference in them.)
function(lenx_dos_shown variable result)
  string(REPLACE "\r\n" "\n    " text "    ${${variable}}")
  string(REPLACE "\r" "<CR>" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()
