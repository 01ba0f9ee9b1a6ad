# Cross build for 64-bit ARM Debian (a Raspberry Pi 3, 4 or 5 running the
# arm64 port): Debian's aarch64 cross compiler, and the arm64 -dev packages
# installed beside the machine's own through multiarch, so every library is
# found under /usr/lib/aarch64-linux-gnu and the headers are shared.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Tests and test discovery run the arm64 binaries through qemu-user; the
# arm64 dynamic loader and libraries come from the multiarch packages.
find_program(VISTAMAT_QEMU_AARCH64 qemu-aarch64)
if(VISTAMAT_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VISTAMAT_QEMU_AARCH64})
endif()

# pkg-config must read the arm64 .pc files only, never the machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Programs (code generators, gzip) are the machine's; libraries and headers
# are the target's, found through the multiarch folders of the same root.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The Debian architecture the package is made for.
set(VISTAMAT_DEB_ARCHITECTURE arm64)
