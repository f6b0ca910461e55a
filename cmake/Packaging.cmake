# Installation of karsode's documentation, and its packages: a Debian package on Linux, a ZIP
# archive on Windows. Included from the top-level CMakeLists.txt after every target is defined.
include(GNUInstallDirs)

if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # `cmake --install` carries the licence as LICENSE; the Debian package carries it as its
  # copyright file instead (below), and leaves this component out.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)

  # Debian wants manual pages and changelogs compressed, and man reads them either way. -n keeps
  # the name and time out of the gzip header, so that the same page always gives the same bytes.
  # They are made when CMake configures (and again whenever their source changes), not by a
  # build step, so that `cmake --install` and cpack find them after a build of any target.
  find_program(KARSODE_GZIP gzip)
  function(karsode_compressed source output result)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    get_filename_component(directory ${output} DIRECTORY)
    file(MAKE_DIRECTORY ${directory})
    if(KARSODE_GZIP)
      execute_process(COMMAND ${KARSODE_GZIP} -9 -n -c ${source} OUTPUT_FILE ${output}.gz
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip could not compress ${source}")
      endif()
      set(${result} ${output}.gz PARENT_SCOPE)
    else()
      configure_file(${source} ${output} COPYONLY)
      set(${result} ${output} PARENT_SCOPE)
    endif()
  endfunction()
  karsode_compressed(${PROJECT_SOURCE_DIR}/man/karsode.1 ${PROJECT_BINARY_DIR}/man/karsode.1
                     KARSODE_MAN_PAGE)
  install(FILES ${KARSODE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # What only the Debian package carries, beside what `cmake --install` puts down: its changelog
  # and its copyright file, from a tree of their own that CPack copies in under the package's
  # prefix.
  set(KARSODE_DEB_TREE ${PROJECT_BINARY_DIR}/deb-only)
  # Made anew each time, so that nothing an older configuration put there goes into the package.
  file(REMOVE_RECURSE ${KARSODE_DEB_TREE})
  set(KARSODE_CHANGELOG ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KARSODE_CHANGELOG})
  file(STRINGS ${KARSODE_CHANGELOG} KARSODE_CHANGELOG_TOP LIMIT_COUNT 1)
  if(NOT KARSODE_CHANGELOG_TOP MATCHES "^karsode \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/debian/changelog starts with '${KARSODE_CHANGELOG_TOP}': its top "
                        "entry must be for version ${PROJECT_VERSION}")
  endif()
  karsode_compressed(${KARSODE_CHANGELOG} ${KARSODE_DEB_TREE}/share/doc/karsode/changelog
                     KARSODE_DEB_CHANGELOG)

  # Debian looks for the licence of a package in /usr/share/doc/<package>/copyright, in its
  # machine-readable form. The year is that of the LICENSE file's copyright line.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE KARSODE_LICENSE_TEXT)
  if(NOT KARSODE_LICENSE_TEXT MATCHES "Copyright \\(c\\) ([0-9][0-9-]*) ([^\n]+)")
    message(FATAL_ERROR "LICENSE has no line 'Copyright (c) YEAR HOLDERS'")
  endif()
  set(KARSODE_COPYRIGHT "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
  # The text after the copyright line: the licence itself, which DEP-5 calls Expat.
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n+" "" KARSODE_LICENSE_TEXT
         "${KARSODE_LICENSE_TEXT}")
  string(REGEX REPLACE "\n+$" "" KARSODE_LICENSE_TEXT "${KARSODE_LICENSE_TEXT}")
  # Continuation lines of a field start with a space; an empty line becomes " .".
  string(REPLACE "\n" "\n " KARSODE_LICENSE_TEXT "${KARSODE_LICENSE_TEXT}")
  string(REPLACE "\n \n" "\n .\n" KARSODE_LICENSE_TEXT "${KARSODE_LICENSE_TEXT}")
  string(REPLACE "\n \n" "\n .\n" KARSODE_LICENSE_TEXT "${KARSODE_LICENSE_TEXT}")
  file(WRITE ${KARSODE_DEB_TREE}/share/doc/karsode/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: karsode\n"
    "\n"
    "Files: *\n"
    "Copyright: ${KARSODE_COPYRIGHT}\n"
    "License: Expat\n"
    "\n"
    "License: Expat\n"
    " ${KARSODE_LICENSE_TEXT}\n")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_INSTALLED_DIRECTORIES ${KARSODE_DEB_TREE} usr)
  # Everything but the licence component: the package has its copyright file instead.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")

  # The compiler's name and version in .comment serve nobody at run time; a stripped install
  # (CPack's) drops them too, as Debian's own packages do.
  if(TARGET karsode AND CMAKE_OBJCOPY)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/karsode\")
endif()")
  endif()
  if(TARGET karsode_program AND CMAKE_OBJCOPY)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KARSODE_PROGRAM_DIR}/karsode.so\")
endif()")
  endif()

  # Neither the install's folders nor the package's modes follow the umask of whoever installs
  # or packages. The install's step must stay the last install rule: it looks at what the others
  # installed.
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallFolders.cmake ALL_COMPONENTS)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackagePermissions.cmake)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackagePermissions.cmake)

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
# Lines of at most 80 characters with the space in front, as Debian's tools show them.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "karsode signs on to a host over SSH with a user name and password given on its\n"
  "command line, runs one command there and reports the outcome on standard output\n"
  "and as its exit status (0 or 4). It never prompts and bounds every wait, so\n"
  "that it can run from schedulers and remote command services where nobody\n"
  "watches. Host keys are checked strictly against the known_hosts files; an\n"
  "unknown or changed key is refused.")
# The README's steps for adding a host key use OpenSSH's ssh-keyscan and ssh-keygen.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS openssh-client)

include(CPack)

# The package tests build the Debian package from this build tree: package.deb unpacks it into a
# throwaway root and runs karsode from there, package.lintian runs Debian's lintian on it, and
# package.install installs it with apt into a bare Debian root made for the test and runs it there
# against sshd. A sanitizer build is not something to ship, so only the plain build checks them.
if(BUILD_TESTING AND TARGET karsode AND NOT WIN32 AND NOT KARSODE_SANITIZE)
  set(KARSODE_PACKAGE_ARGUMENTS ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR}/CPackConfig.cmake
                                ${PROJECT_VERSION})
  add_test(NAME package.deb
    COMMAND ${PROJECT_SOURCE_DIR}/tests/package/package-test ${KARSODE_PACKAGE_ARGUMENTS}
            $<TARGET_FILE:karsode>)
  add_test(NAME package.lintian
    COMMAND ${PROJECT_SOURCE_DIR}/tests/package/lintian-test ${KARSODE_PACKAGE_ARGUMENTS})
  add_test(NAME package.install
    COMMAND ${PROJECT_SOURCE_DIR}/tests/package/install-test ${KARSODE_PACKAGE_ARGUMENTS}
            ${PROJECT_SOURCE_DIR}/tests/sshd/sshd-fixture ${PROJECT_BINARY_DIR}/package-install)
  set_tests_properties(package.deb package.lintian PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
  # Downloads about 3 MB into a root of its own, then the packager's compiler and libraries:
  # a few minutes, started early (COST).
  set_tests_properties(package.install PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77 COST 1000)

  # The hardening of the optimised build (the checked calls need optimisation).
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    add_test(NAME package.hardening
      COMMAND ${PROJECT_SOURCE_DIR}/tests/package/hardening-test $<TARGET_FILE:karsode>
              ${PROJECT_SOURCE_DIR} ${KARSODE_HARDENING_FLAGS})
    set_tests_properties(package.hardening PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77)
    if(TARGET karsode_program)
      add_test(NAME package.hardening_program
        COMMAND ${PROJECT_SOURCE_DIR}/tests/package/hardening-test
                $<TARGET_FILE:karsode_program> ${PROJECT_SOURCE_DIR} ${KARSODE_HARDENING_FLAGS})
      set_tests_properties(package.hardening_program PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77)
    endif()
  endif()

  # What a packager runs: karsode alone, configured and built with the tests off, where
  # GoogleTest is not to be found.
  add_test(NAME package.build_without_tests
    COMMAND ${PROJECT_SOURCE_DIR}/tests/package/build-without-tests-test ${CMAKE_COMMAND}
            ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/package-build-without-tests)
  set_tests_properties(package.build_without_tests PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)

  # The README's sequences on a copy of the source: tools/demo, then cmake --install; then cpack
  # and lintian.
  add_test(NAME package.readme_sequence
    COMMAND ${PROJECT_SOURCE_DIR}/tests/package/readme-sequence-test ${PROJECT_SOURCE_DIR}
            ${PROJECT_BINARY_DIR}/package-readme-sequence)
  set_tests_properties(package.readme_sequence PROPERTIES TIMEOUT 280 SKIP_RETURN_CODE 77 COST 400
                       ENVIRONMENT CMAKE_BUILD_PARALLEL_LEVEL=3)

  # Two builds of the package from two folders, with SOURCE_DATE_EPOCH set, give the same bytes.
  add_test(NAME package.reproducible
    COMMAND ${PROJECT_SOURCE_DIR}/tests/package/reproducible-test ${CMAKE_COMMAND}
            ${CMAKE_CPACK_COMMAND} ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/package-reproducible)
  set_tests_properties(package.reproducible PROPERTIES TIMEOUT 280 SKIP_RETURN_CODE 77 COST 300)
endif()
