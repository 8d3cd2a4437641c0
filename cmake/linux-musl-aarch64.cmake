# Cross-building for Linux on aarch64 with musl's C library (zig-musl.cmake), and running
# what it builds under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(tarrowen_zig_target aarch64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig-musl.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
