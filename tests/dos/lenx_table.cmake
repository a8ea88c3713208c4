# The commands that LENX.COM must answer as the Linux build does, read by
# run_lenx_table.cmake: lenx_case("OPERANDS" [DOS "OPERANDS"] [FILE NAME
# CONTENTS]...). Names are 8.3 and in capitals, as DOS shows them; where a
# case types one otherwise on DOS, DOS gives that command line.

# count bytes of letters and digits, in a pattern that shows where a block
# boundary went wrong.
function(lenx_text variable count)
  set(pattern "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
  math(EXPR copies "${count} / 62 + 1")
  string(REPEAT "${pattern}" ${copies} text)
  string(SUBSTRING "${text}" 0 ${count} text)
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

set(ten "0123456789")
lenx_text(big 25000)  # four blocks of 8192, the last one short
lenx_text(block 8192)

# Usage, switches and refusals.
lenx_case("")
lenx_case("-cb")
lenx_case("-cb DATA.TXT" FILE DATA.TXT "${ten}")
lenx_case("-fe DATA.TXT 20" FILE DATA.TXT "${ten}")
lenx_case("-xb DATA.TXT 5" FILE DATA.TXT "${ten}")
lenx_case("cb DATA.TXT 5" FILE DATA.TXT "${ten}")
lenx_case("-cb DATA.TXT 10" FILE DATA.TXT "${ten}")
lenx_case("-ce DATA.TXT 11" FILE DATA.TXT "${ten}")
lenx_case("-fb DATA.TXT 10 32" FILE DATA.TXT "${ten}")
lenx_case("-fe DATA.TXT 9 32" FILE DATA.TXT "${ten}")
# Options, wherever they go, and the end of them.
lenx_case("--xyz -cb DATA.TXT 6" FILE DATA.TXT "${ten}")
lenx_case("-cb DATA.TXT 6 --quiet" FILE DATA.TXT "${ten}")
lenx_case("--quiet -cb DATA.TXT" FILE DATA.TXT "${ten}")
lenx_case("-cb -- DATA.TXT 6" FILE DATA.TXT "${ten}")
lenx_case("-cb DATA.TXT 6 EXTRA.TXT 9" FILE DATA.TXT "${ten}")
lenx_case("-ce DATA.TXT 9 --whole-lines" FILE DATA.TXT "one\r\ntwo\r\nthree\r\n")
lenx_case("--whole-lines -cb DATA.TXT 9" FILE DATA.TXT "one\r\ntwo\r\nthree\r\n")
lenx_case("-ce DATA.TXT 3 --whole-lines" FILE DATA.TXT "one\r\ntwo\r\nthree\r\n")
lenx_case("--whole-lines -fe DATA.TXT 20 32" FILE DATA.TXT "${ten}")
lenx_case("-cb MISSING.TXT 5")
lenx_case("-fe MISSING.TXT 50 32")

# Cuts and pads, small.
lenx_case("-cb DATA.TXT 6" FILE DATA.TXT "${ten}")
lenx_case("-ce DATA.TXT 6" FILE DATA.TXT "${ten}")
lenx_case("-c DATA.TXT 3" FILE DATA.TXT "${ten}")
lenx_case("-CB DATA.TXT 4" FILE DATA.TXT "${ten}")
lenx_case("-cb DATA.TXT 0" FILE DATA.TXT "${ten}")
lenx_case("-fb DATA.TXT 16 42" FILE DATA.TXT "${ten}")
lenx_case("-fe DATA.TXT 16 0" FILE DATA.TXT "${ten}")
lenx_case("-fe DATA.TXT 16 255" FILE DATA.TXT "${ten}")
lenx_case("-FE DATA.TXT 12 65" FILE DATA.TXT "${ten}")
lenx_case("-fe EMPTY.DAT 5 120" FILE EMPTY.DAT "")

# Blocks of 8192 bytes crossed, and exactly one block.
lenx_case("-cb BIG.DAT 12000" FILE BIG.DAT "${big}")
lenx_case("-ce BIG.DAT 16385" FILE BIG.DAT "${big}")
lenx_case("-cb BIG.DAT 8192" FILE BIG.DAT "${big}")
lenx_case("-fb DATA.TXT 25000 46" FILE DATA.TXT "${ten}")
lenx_case("-fe BLOCK.DAT 16384 45" FILE BLOCK.DAT "${block}")

# The backup: an older one replaced, a name without an extension, the file
# that is its own backup.
lenx_case("-cb DATA.TXT 4" FILE DATA.TXT "${ten}" FILE DATA.BAK "older")
lenx_case("-ce DATA 4" FILE DATA "${ten}")
lenx_case("-ce DATA.BAK 4" FILE DATA.BAK "${ten}")

# Numbers: signs, a suffix, wrapped fill bytes, a negative cut.
lenx_case("-cb DATA.TXT +7" FILE DATA.TXT "${ten}")
lenx_case("-cb DATA.TXT 7k" FILE DATA.TXT "${ten}")
lenx_case("-cb DATA.TXT -5" FILE DATA.TXT "${ten}")
lenx_case("-cb DATA.TXT 0x6" FILE DATA.TXT "${ten}")
lenx_case("-fe DATA.TXT 0X1a 0xff" FILE DATA.TXT "${ten}")
lenx_case("-cb DATA.TXT 0x" FILE DATA.TXT "${ten}")
lenx_case("-cb DATA.TXT 0x6k" FILE DATA.TXT "${ten}")
lenx_case("-fe DATA.TXT 12 321" FILE DATA.TXT "${ten}")
lenx_case("-fe DATA.TXT 12 -1" FILE DATA.TXT "${ten}")
lenx_case("-fe DATA.TXT 12 x" FILE DATA.TXT "${ten}")
lenx_case("-fe DATA.TXT 12" FILE DATA.TXT "${ten}")
# The ends of DOS's 32-bit lengths, which both builds read.
lenx_case("-cb DATA.TXT 2147483647" FILE DATA.TXT "${ten}")
lenx_case("-fe DATA.TXT -2147483648 32" FILE DATA.TXT "${ten}")
lenx_case("-cb DATA.TXT 0x7FFFFFFF" FILE DATA.TXT "${ten}")

# Typed in lower case on DOS, where names are not case-sensitive.
lenx_case("-cb DATA.TXT 5" DOS "-cb data.txt 5" FILE DATA.TXT "${ten}")
lenx_case("-fe DATA.TXT 12 35" DOS "-fe Data.Txt 12 35" FILE DATA.TXT "${ten}")

# The longest command lines DOS passes, each of which once took more heap
# than the DOS program had.
include("${CMAKE_CURRENT_LIST_DIR}/long_lines.cmake")
lenx_long_lines(long_lines)
foreach(line IN LISTS long_lines)
  string(REPLACE "|" ";" line "${line}")
  list(GET line 0 linux_operands)
  list(GET line 1 dos_operands)
  list(GET line 2 file)
  if(file STREQUAL "")
    lenx_case("${linux_operands}" DOS "${dos_operands}")
  else()
    lenx_case("${linux_operands}" DOS "${dos_operands}" FILE "${file}" "${ten}")
  endif()
endforeach()
