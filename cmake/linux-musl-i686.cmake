# Cross-building for Linux on i686 with musl's C library (zig-musl.cmake).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(tarrowen_zig_target x86-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig-musl.cmake)
