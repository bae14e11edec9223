# i686-w64-mingw32.cmake - cross build of the 32-bit Windows DLL and of
# every test and tool as Windows programs, run under wine by ctest.
#
# The posix threading variant of the compilers is used: the win32 variant's
# libstdc++ has no std::mutex or std::thread. Everything is linked -static so
# the DLL and the programs import only KERNEL32 and the C runtime DLL
# (-static-libgcc/-static-libstdc++ alone still pull in libwinpthread-1.dll).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(EML_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${EML_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EML_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${EML_MINGW_PREFIX}-windres)
set(CMAKE_AR ${EML_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${EML_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_NM ${EML_MINGW_PREFIX}-nm CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${EML_MINGW_PREFIX}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${EML_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# ctest (and test discovery) start every Windows program through this.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../wine-run.sh")
