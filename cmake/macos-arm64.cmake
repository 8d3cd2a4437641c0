# Cross-building for macOS on Apple's own processors with Zig's compiler (see
# zig-macos.cmake).
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(tarrowen_zig_target aarch64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
