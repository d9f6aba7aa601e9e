# The Debian package (scripts/package OUTDIR): the program, its manual pages
# and the completion scripts in the folders each shell reads. The dev server
# stays a build-tree tool.
include(GNUInstallDirs)

install(TARGETS ork RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Stripped as Debian strips its programs: no symbols, no .comment or .note
# section (the build id note stays).
install(CODE "execute_process(COMMAND ${CMAKE_STRIP} --remove-section=.comment
  --remove-section=.note --strip-unneeded
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ork\" COMMAND_ERROR_IS_FATAL ANY)")
install(DIRECTORY ${ORK_DOCS_DIR}/man1/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ORK_DOCS_DIR}/completion/ork
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${ORK_DOCS_DIR}/completion/_ork
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
install(FILES ${ORK_DOCS_DIR}/completion/ork.fish
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
install(FILES ${ORK_DOCS_DIR}/man7/ork-json.7.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)
# `install` and `cpack` build only what scripts/package built (ork, ork_docs,
# ork_package_docs), not every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(ork_package_version "${ORK_VERSION}")
if(ork_package_version STREQUAL "")
  set(ork_package_version "0.0.1-local")
endif()
set(ORK_PACKAGE_MAINTAINER "ork developers <ork-dev@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

# /usr/share/doc/ork: the copyright notices and the changelog (a native
# package's, in Debian's form, compressed without a time stamp).
string(TIMESTAMP ork_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)  # honours SOURCE_DATE_EPOCH
set(ork_package_doc ${CMAKE_BINARY_DIR}/package-doc)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${ork_package_doc}/changelog @ONLY)
add_custom_command(
  OUTPUT ${ork_package_doc}/changelog.gz
  COMMAND gzip -9nf -k ${ork_package_doc}/changelog
  DEPENDS ${ork_package_doc}/changelog
  VERBATIM)
add_custom_target(ork_package_docs ALL DEPENDS ${ork_package_doc}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${ork_package_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ork)
set(CPACK_PACKAGE_VERSION "${ork_package_version}")
set(CPACK_PACKAGE_CONTACT "${ORK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Command-line client of a hosted file-storing service")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Uploads files as remote entries, mirrors folders into buckets, downloads with\n"
    "resume and hash check, freezes releases, moves badges and promotes releases\n"
    "between buckets.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF)  # stripped by the install rule above
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # ork_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# What the dynamic linker needs is found by dpkg-shlibdeps. libcurl and
# libcrypto are opened at run time (on first use, to keep start-up cheap),
# which no automatic detection sees; libsecret too, but the file store is
# the fallback without it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libssl3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsecret-1-0")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
include(CPack)
