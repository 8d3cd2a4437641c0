# The pty harness, tests/pty-harness.cc: the command on a real pseudo-terminal, with keys
# typed at chosen moments, and a small job-control shell. Built once, for the terminal
# tests, the random schedules, the wine tests and the benchmark; each binary names the
# command it drives with pty_harness_drives().
if(TARGET tarrowen_pty_harness)
  return()
endif()
include(${PROJECT_SOURCE_DIR}/cmake/openpty.cmake)
add_library(tarrowen_pty_harness STATIC ${PROJECT_SOURCE_DIR}/tests/pty-harness.cc)
target_include_directories(tarrowen_pty_harness PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tarrowen_pty_harness PUBLIC openpty)

# pty_harness_drives(TARGET COMMAND): TARGET links the harness, which runs COMMAND (a path,
# or a generator expression that gives one) unless TARROWEN_UNDER_TEST names another.
function(pty_harness_drives target command)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/built-command.cc)
  target_compile_definitions(${target} PRIVATE TARROWEN_COMMAND="${command}")
  target_link_libraries(${target} PRIVATE tarrowen_pty_harness)
endfunction()
