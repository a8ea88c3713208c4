# Builds LENX.COM, a DOS .COM program, with the system's own g++: -m16 makes
# 16-bit real-mode code (32-bit operations carry size prefixes, so it needs a
# 386), and src/dos supplies the start-up, the DOS calls and the few pieces of
# a C and C++ runtime that lenx uses. Debian's g++-multilib is all it takes;
# the tests run the program in DOSBox.
#
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos-i386.cmake
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
# What the top-level CMakeLists.txt asks to build the DOS program instead.
set(LENX_DOS ON)

set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)

# -march=i386: anything later lets g++ use cmov, which DOSBox does not run
# (the program hangs there).
# -mpreferred-stack-boundary=2: no 16-byte stack alignment to pay for on a
# 64 KiB stack with no SSE to use it.
# Sections per function and object, so that the link keeps only what is used.
set(lenx_dos_flags
    "-m16 -march=i386 -ffreestanding -fno-pic -fno-exceptions -fno-rtti \
-fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-stack-protector \
-mpreferred-stack-boundary=2 -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "${lenx_dos_flags}")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")
# No C library, start files or libgcc of the build machine's: they are 32-bit
# protected-mode code. The linker script under src/dos lays out the .COM.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-m16 -nostdlib -static -Wl,--gc-sections -Wl,--build-id=none \
-Wl,--no-warn-rwx-segments")

# The compiler checks cannot link a program before the start-up exists.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
