# Cross build for 64-bit Arm (Debian arm64) on an x86-64 Debian host.
#
# Debian's multiarch layout holds the arm64 libraries beside the host's
# (/usr/lib/aarch64-linux-gnu, headers shared under /usr/include), so no
# sysroot is set: CMAKE_LIBRARY_ARCHITECTURE makes find_package() and
# find_library() look in the arm64 folder, and the arm64 pkg-config reads
# the arm64 .pc files (the host's pkg-config would hand out x86-64 paths).
# scripts/bootstrap-arm64 installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The dashboard is embedded with an assembler file (.incbin).
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)

set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "arm64 pkg-config")

# Test executables run under qemu: ctest and gtest_discover_tests (which
# lists each test binary's cases at build time) go through this. The tests
# themselves also exec the arm64 hub and simulator, which needs qemu
# registered with binfmt_misc (scripts/binfmt-arm64).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
