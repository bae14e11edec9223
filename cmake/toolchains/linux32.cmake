# linux32.cmake - a 32-bit x86 Linux build with the host's multilib GCC.
# Everything (plug-in, host library, tests, tools) is compiled and linked
# with -m32; libraries are looked up in the i386 multiarch directories so a
# 64-bit one is never picked up by mistake.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_LIBRARY_PATH /usr/lib/i386-linux-gnu /usr/lib32)
set(FIND_LIBRARY_USE_LIB32_PATHS ON)
