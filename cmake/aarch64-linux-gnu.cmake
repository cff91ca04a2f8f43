# Cross build for AArch64 with Debian's cross toolchain (crossbuild-essential-arm64) and the arm64 libraries
# installed beside the host's through multiarch (dpkg --add-architecture arm64). No sysroot: the arm64 libraries
# live in /usr/lib/aarch64-linux-gnu, which the cross compiler and CMake search by the library architecture, and
# the architecture-independent headers (nlohmann JSON, Asio) are the host's own.
#
# Programs of the build run under qemu-aarch64 (Debian's qemu-user): CTest starts the tests through it, and the
# tests start the programs they exercise through it too (FLASHTALLY_PROGRAM_EMULATOR).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# pkgconf's personality for the triplet searches the arm64 .pc files only.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for the target")

# Libraries, headers and CMake packages of the target only; programs (tshark, dlt-daemon, python3) of the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The emulator runs the programs with the target's own loader and libraries: the multiarch arm64 packages
# (/lib/ld-linux-aarch64.so.1, /usr/lib/aarch64-linux-gnu), what a Debian arm64 board has. The cross toolchain's
# copies under /usr/aarch64-linux-gnu are only for linking; they come from another build of the C library, whose
# loader must not be mixed with the multiarch libc.
find_program(FLASHTALLY_QEMU_AARCH64 qemu-aarch64)
if(FLASHTALLY_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FLASHTALLY_QEMU_AARCH64} -L /)
endif()

# The Debian packages (cpack -G DEB) are for arm64.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
