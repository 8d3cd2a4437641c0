# Cross-building for Linux on x86_64 with musl's C library (zig-musl.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(tarrowen_zig_target x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig-musl.cmake)
