# Cross-building for Linux with musl's C library, statically, with Zig's C++ compiler
# (zig.cmake), which carries musl for every processor it builds for. Included by the
# linux-musl-*.cmake files, which set tarrowen_zig_target; what it builds runs under the
# emulator that they name, where there is one.
set(CMAKE_SYSTEM_NAME Linux)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
# Stripped as it is linked, as a release ships it: zig has no strip of its own.
set(CMAKE_EXE_LINKER_FLAGS_INIT -s)
