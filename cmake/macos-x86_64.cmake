# Cross-building for macOS on Intel processors with Zig's compiler (see zig-macos.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(tarrowen_zig_target x86_64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
