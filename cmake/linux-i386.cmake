# Linux i386 programs from an x86_64 Debian (g++-multilib, lib32z1-dev), run through user-mode
# emulation (qemu-i386 from qemu-user): 32-bit pointers and size_t against 64-bit file offsets and
# times. ISA-L has no 32-bit library here: configure with -DKAVREK_ISAL=OFF.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(KV_I386_FLAGS "-m32 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_C_FLAGS_INIT "${KV_I386_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KV_I386_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ZLIB_LIBRARY /usr/lib32/libz.so CACHE FILEPATH "")
set(ZLIB_INCLUDE_DIR /usr/include CACHE PATH "")
# ctest runs the test programs through the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386 -cpu max)
