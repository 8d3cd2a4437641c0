# Installing and packaging: what `cmake --install` puts where, the CPack packages (the
# Windows zip, and a Debian and an RPM package of a build linked with the shared C
# library), and the files that distributions build their own packages with: an RPM spec
# (tarrowen.spec) and a debian/ folder, both written into the build folder with this
# version, date and maintainer. packaging/README.md says how each is built.

# The release date, TARROWEN_DATE (YYYY-MM-DD), as the Debian changelog writes it (RFC 5322,
# at noon UTC) and as an RPM changelog does, so that it is written by hand in one place.
string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" date_parts "${TARROWEN_DATE}")
if(NOT date_parts)
  message(FATAL_ERROR "TARROWEN_DATE is not a date as YYYY-MM-DD: ${TARROWEN_DATE}")
endif()
math(EXPR year "${CMAKE_MATCH_1}")
math(EXPR month "${CMAKE_MATCH_2}")
math(EXPR day "${CMAKE_MATCH_3}")
# Days since 1970-01-01, a Thursday, by the civil calendar (a year taken to begin in March,
# so that February's leap day falls at its end).
if(month LESS_EQUAL 2)
  math(EXPR march_year "${year} - 1")
  math(EXPR march_month "${month} + 9")
else()
  set(march_year ${year})
  math(EXPR march_month "${month} - 3")
endif()
math(EXPR days "${march_year} * 365 + ${march_year} / 4 - ${march_year} / 100 + ${march_year} / 400 + (153 * ${march_month} + 2) / 5 + ${day} - 1 - 719468")
math(EXPR weekday "(${days} + 4) % 7")
math(EXPR month_index "${month} - 1")
set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
list(GET weekday_names ${weekday} weekday_name)
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET month_names ${month_index} month_name)
set(TARROWEN_DATE_DEBIAN "${weekday_name}, ${CMAKE_MATCH_3} ${month_name} ${year} 12:00:00 +0000")
set(TARROWEN_DATE_RPM "${weekday_name} ${month_name} ${CMAKE_MATCH_3} ${year}")

# The home page in the packages' fields, only where there is one.
set(TARROWEN_HOMEPAGE_FIELD "")
set(TARROWEN_RPM_URL_FIELD "")
set(TARROWEN_RPM_SOURCE "%{name}-%{version}.tar.gz")
if(TARROWEN_URL)
  set(TARROWEN_HOMEPAGE_FIELD "\nHomepage: ${TARROWEN_URL}")
  set(TARROWEN_RPM_URL_FIELD "\nURL:            ${TARROWEN_URL}")
  set(TARROWEN_RPM_SOURCE "%{url}releases/%{name}-%{version}.tar.gz")
endif()

# The manual page with the project's version and date.
configure_file(src/tarrowen.1.in tarrowen.1 @ONLY)

# New folders that an install makes are 0755 whatever the umask, as the files are 0644 and
# 0755: one made under umask 077 would hide the command from every other user.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # What the Windows zip holds, side by side: the command, the README and the licence.
  # packaging/release zips what this installs.
  install(TARGETS tarrowen RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
else()
  # The command, its manual page and, where Debian looks for them, the copyright and the
  # changelog, the latter two pages compressed as Debian wants them. A distribution's own
  # tools put the copyright and changelog in place themselves, and turn the documents off.
  option(TARROWEN_INSTALL_DOCS "Install the copyright and the changelog under share/doc" ON)
  include(GNUInstallDirs)
  install(TARGETS tarrowen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(packaging/copyright.in copyright @ONLY)
  configure_file(packaging/changelog.in changelog @ONLY)
  set(pages ${CMAKE_CURRENT_BINARY_DIR}/tarrowen.1)
  if(TARROWEN_INSTALL_DOCS)
    list(APPEND pages ${CMAKE_CURRENT_BINARY_DIR}/changelog)
  endif()
  find_program(TARROWEN_GZIP gzip)
  if(TARROWEN_GZIP)
    set(compressed)
    foreach(page ${pages})
      get_filename_component(name ${page} NAME)
      add_custom_command(OUTPUT compressed/${name}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${page} compressed/${name}
        COMMAND ${TARROWEN_GZIP} -9nf compressed/${name}
        DEPENDS ${page} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} VERBATIM)
      list(APPEND compressed ${CMAKE_CURRENT_BINARY_DIR}/compressed/${name}.gz)
    endforeach()
    add_custom_target(compressed_pages ALL DEPENDS ${compressed})
    set(pages ${compressed})
  endif()
  list(GET pages 0 manual_page)
  install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(TARROWEN_INSTALL_DOCS)
    list(GET pages 1 changelog)
    install(FILES ${changelog} ${CMAKE_CURRENT_BINARY_DIR}/copyright
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()

  # A Debian package: cpack -G DEB in the folder of a build configured with
  # -DTARROWEN_STATIC=OFF, since Debian wants programs linked with the shared C library, so
  # that its security fixes reach them.
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARROWEN_MAINTAINER}")
  # dpkg-shlibdeps works out the dependencies from the binary itself.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_TARROWEN_STATIC ${TARROWEN_STATIC})
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/cpack-checks.cmake)

  # An RPM package of the same build, for Fedora, RHEL and openSUSE: cpack -G RPM, with
  # rpmbuild installed (Debian's rpm package has it). The same bytes from every build of a
  # commit: the build time is the commit's (SOURCE_DATE_EPOCH), no file is newer, and the
  # build host is not the machine's name.
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_PACKAGE_SUMMARY "Visible countdown that Q skips")
  if(TARROWEN_URL)
    set(CPACK_RPM_PACKAGE_URL "${TARROWEN_URL}")
  endif()
  configure_file(packaging/rpm-changelog.in rpm-changelog @ONLY)
  set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog)
  # The file system package owns these.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${TARROWEN_MAINTAINER}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1")

  # What distributions build from the source tarball with their own tools: an RPM spec for
  # rpmbuild, and a debian/ folder for dpkg-buildpackage, which the release script or a
  # packager puts at the top of the unpacked tarball.
  file(READ ${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog TARROWEN_RPM_CHANGELOG)
  string(STRIP "${TARROWEN_RPM_CHANGELOG}" TARROWEN_RPM_CHANGELOG)
  configure_file(packaging/tarrowen.spec.in tarrowen.spec @ONLY)
  foreach(file changelog control docs rules source/format tarrowen.lintian-overrides)
    configure_file(packaging/debian/${file} debian/${file} @ONLY)
  endforeach()
  configure_file(packaging/copyright.in debian/copyright @ONLY)
endif()
set(CPACK_PACKAGE_NAME tarrowen)
set(CPACK_PACKAGE_VENDOR "The Tarrowen developers")
set(CPACK_PACKAGE_CONTACT "${TARROWEN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "visible countdown that Q skips")
set(CPACK_PACKAGE_DESCRIPTION
    "tarrowen SECONDS waits that many seconds, one second at a time, rewriting
one terminal line with the seconds left. Pressing Q on the terminal ends the
wait early. It reads keys from the terminal itself, so it works with standard
input redirected, gives the terminal back its modes however it ends, and with
no terminal at all simply waits. It is made for scripts and the prompt: a
wait that shows itself and that Q can skip.")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
if(NOT WIN32)
  set(CPACK_STRIP_FILES ON)  # the Windows command is linked stripped
endif()
include(CPack)
