# Cross-building for macOS with Zig's C++ compiler (zig.cmake), whose linker writes
# Mach-O. Included by macos-x86_64.cmake and macos-arm64.cmake, which set
# tarrowen_zig_target.
set(CMAKE_SYSTEM_NAME Darwin)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/zig-macos-rules.cmake")
# CMake wants a tool to rewrite install names in shared libraries; the project makes none,
# so LLVM's is taken where it is installed and a no-op otherwise.
find_program(CMAKE_INSTALL_NAME_TOOL NAMES llvm-install-name-tool llvm-install-name-tool-14 true)
