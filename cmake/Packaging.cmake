# Installation of karsode's documentation, and its packages: a Debian package on Linux, a ZIP
# archive on Windows. Included from the top-level CMakeLists.txt after every target is defined.
include(GNUInstallDirs)

set(KARSODE_DOC_FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE)

if(WIN32)
  install(FILES ${KARSODE_DOC_FILES} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  install(FILES ${KARSODE_DOC_FILES} DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # Debian wants manual pages compressed, and man reads them either way. -n keeps the name and
  # time out of the gzip header, so that the same page always gives the same bytes.
  find_program(KARSODE_GZIP gzip)
  set(KARSODE_MAN_SOURCE ${PROJECT_SOURCE_DIR}/man/karsode.1)
  if(KARSODE_GZIP)
    set(KARSODE_MAN_PAGE ${PROJECT_BINARY_DIR}/man/karsode.1.gz)
    add_custom_command(OUTPUT ${KARSODE_MAN_PAGE}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${KARSODE_GZIP} -9 -n -c ${KARSODE_MAN_SOURCE} > ${KARSODE_MAN_PAGE}
      DEPENDS ${KARSODE_MAN_SOURCE}
      COMMENT "Compressing the manual page"
      VERBATIM)
    add_custom_target(karsode_man_page ALL DEPENDS ${KARSODE_MAN_PAGE})
  else()
    set(KARSODE_MAN_PAGE ${KARSODE_MAN_SOURCE})
  endif()
  install(FILES ${KARSODE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # Debian looks for the licence of a package in /usr/share/doc/<package>/copyright, in its
  # machine-readable form.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE KARSODE_LICENSE_TEXT)
  string(REGEX REPLACE "\n+$" "" KARSODE_LICENSE_TEXT "${KARSODE_LICENSE_TEXT}")
  # Continuation lines of a field start with a space; an empty line becomes " .".
  string(REPLACE "\n" "\n " KARSODE_LICENSE_TEXT "${KARSODE_LICENSE_TEXT}")
  string(REPLACE "\n \n" "\n .\n" KARSODE_LICENSE_TEXT "${KARSODE_LICENSE_TEXT}")
  string(REPLACE "\n \n" "\n .\n" KARSODE_LICENSE_TEXT "${KARSODE_LICENSE_TEXT}")
  file(WRITE ${PROJECT_BINARY_DIR}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: karsode\n"
    "\n"
    "Files: *\n"
    "Copyright: the karsode developers\n"
    "License: MIT\n"
    " ${KARSODE_LICENSE_TEXT}\n")
  install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME karsode)
set(CPACK_PACKAGE_VENDOR "the karsode developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "karsode developers <karsode-feedback@example.com>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

# karsode_1.0.0.1_<arch>.deb, installing under /usr, with its dependencies taken from the shared
# libraries that the executable links (dpkg-shlibdeps).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The summary line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the text below it.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "karsode signs on to a host over SSH with a user name and password given on its command line,\n"
  "runs one command there and reports the outcome on standard output and as its exit status\n"
  "(0 or 4). It never prompts and bounds every wait, so that it can run from schedulers and\n"
  "remote command services where nobody watches. Host keys are checked strictly against the\n"
  "known_hosts files; an unknown or changed key is refused.")

include(CPack)

# The package test: builds the Debian package, unpacks it into a throwaway root and runs karsode
# from there. A sanitizer build is not something to ship, so only the plain build checks it.
if(KARSODE_BUILD_TESTS AND TARGET karsode AND NOT WIN32 AND NOT KARSODE_SANITIZE)
  add_test(NAME package.deb
    COMMAND ${PROJECT_SOURCE_DIR}/tests/package/package-test ${CMAKE_CPACK_COMMAND}
            ${PROJECT_BINARY_DIR}/CPackConfig.cmake ${PROJECT_VERSION} $<TARGET_FILE:karsode>)
  set_tests_properties(package.deb PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
endif()
