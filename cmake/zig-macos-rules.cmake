# Read after CMake's own rules for Apple's compilers: zig's linker takes no -v, which
# CMake passes when it asks the compiler what it links by default.
set(CMAKE_C_VERBOSE_FLAG "-v")
set(CMAKE_CXX_VERBOSE_FLAG "-v")
