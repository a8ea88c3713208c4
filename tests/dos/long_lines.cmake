# The longest command lines DOS passes, 126 characters of command tail, with
# the operands that lenx shows or keeps the longest: a bad fill or length
# after a path near DOS's longest, and after the shortest; a missing file
# named by nearly all of it; extra operands by the score.

# A path of 53 characters, five directories deep: DATA.TXT's path on Linux,
# and as typed on DOS, where from a test's directory C:\T001 its full path
# is 61 characters, inside DOS's 64.
function(lenx_long_path linux_result dos_result)
  string(REPEAT "ABCDEFGH/" 5 directories)
  set(linux "${directories}DATA.TXT")
  string(REPLACE "/" "\\" dos "${linux}")
  set(${linux_result} "${linux}" PARENT_SCOPE)
  set(${dos_result} "${dos}" PARENT_SCOPE)
endfunction()

# The lines, each "LINUX|DOS|FILE": the operands on Linux, the tail as typed
# on DOS, and the file that must exist beside them ("" for none), which
# holds ten bytes.
function(lenx_long_lines result)
  lenx_long_path(deep_linux deep_dos)
  set(lines "")
  foreach(path_pair IN ITEMS "${deep_linux}|${deep_dos}" "D|D")
    string(REPLACE "|" ";" path_pair "${path_pair}")
    list(GET path_pair 0 linux_path)
    list(GET path_pair 1 dos_path)
    foreach(shape IN ITEMS "-fe PATH 12 |x" "-ce PATH |9" "-fe PATH 12 1|1")
      string(REPLACE "|" ";" shape "${shape}")
      list(GET shape 0 prefix)
      list(GET shape 1 character)
      string(REPLACE "PATH" "${dos_path}" dos_prefix "${prefix}")
      string(LENGTH "${dos_prefix}" used)
      math(EXPR count "126 - ${used}")
      string(REPEAT "${character}" ${count} padding)
      string(REPLACE "PATH" "${linux_path}" linux_prefix "${prefix}")
      list(APPEND lines
           "${linux_prefix}${padding}|${dos_prefix}${padding}|${linux_path}")
    endforeach()
  endforeach()
  string(REPEAT "N" 122 missing)
  list(APPEND lines "-cb ${missing}|-cb ${missing}|")
  string(REPEAT " y" 59 extra)
  list(APPEND lines "-cb D 5${extra}|-cb D 5${extra}|D")
  string(REPEAT " y" 62 extra)
  list(APPEND lines "-x${extra}|-x${extra}|")
  set(${result} "${lines}" PARENT_SCOPE)
endfunction()
