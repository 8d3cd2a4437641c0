# Read by cpack before it packages: a Debian package of a statically linked command would
# never get the C library's security fixes.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_TARROWEN_STATIC)
  message(FATAL_ERROR "The Debian package wants a dynamically linked command: configure "
                      "the build with -DTARROWEN_STATIC=OFF, build it, and run cpack again.")
endif()
