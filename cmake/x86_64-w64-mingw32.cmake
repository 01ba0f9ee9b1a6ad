# Cross build for Windows x86-64: Debian's MinGW-w64 compiler with the
# posix thread model (std::thread, std::mutex and Asio need it), and the
# libraries built from Debian's source packages into the prefix named by
# VISTAMAT_WIN64_PREFIX (scripts/win64-prefix.sh). The same file builds
# that prefix, with no prefix set.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(VISTAMAT_WIN64_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VISTAMAT_WIN64_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VISTAMAT_WIN64_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable that carries the compiler's own runtime: it imports
# system DLLs only, so it runs where it is copied.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
