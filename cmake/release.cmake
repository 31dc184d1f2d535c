# What makes the built program something to ship: the Windows version resource and
# manifest, the install layout, and the Debian package (CPack). tools/release.sh drives it.
#
# Dates come from string(TIMESTAMP), which takes SOURCE_DATE_EPOCH when it is set, so that
# a release built twice from one commit carries the same dates.

# The version text, as the banner shows it ("v2.3.0"), is free text. File names and package
# versions drop a leading "v"; the numeric fields of the Windows resource take the leading
# digits and are zero when the text has none.
string(REGEX REPLACE "^v" "" TAVIK_PACKAGE_VERSION "${TAVIK_VERSION}")
set(TAVIK_VERSION_MAJOR 0)
set(TAVIK_VERSION_MINOR 0)
set(TAVIK_VERSION_PATCH 0)
if(TAVIK_PACKAGE_VERSION MATCHES "^([0-9]+)(\\.([0-9]+))?(\\.([0-9]+))?")
  set(TAVIK_VERSION_MAJOR ${CMAKE_MATCH_1})
  if(CMAKE_MATCH_3)
    set(TAVIK_VERSION_MINOR ${CMAKE_MATCH_3})
  endif()
  if(CMAKE_MATCH_5)
    set(TAVIK_VERSION_PATCH ${CMAKE_MATCH_5})
  endif()
endif()
string(TIMESTAMP TAVIK_RELEASE_DATE "%Y-%m-%d" UTC)

# The maintainer and the home page start as placeholders, which a release should replace.
set(maintainer_placeholder "tavik authors <tavik@example.org>")
set(homepage_placeholder "https://github.com/tavik/tavik")
set(TAVIK_MAINTAINER "${maintainer_placeholder}"
    CACHE STRING "Maintainer named in the Debian package and its changelog")
set(TAVIK_HOMEPAGE "${homepage_placeholder}" CACHE STRING "Project home page")
option(TAVIK_REQUIRE_CHANGELOG_ENTRY
       "Stop the build when the top entry of CHANGELOG.md is not for this version" OFF)
set(packaging ${CMAKE_SOURCE_DIR}/packaging)
# For tools/release.sh, which names the files of a release after the version and warns
# about the settings that are still placeholders (one "NAME=value" line each).
file(WRITE ${CMAKE_BINARY_DIR}/package/version "${TAVIK_PACKAGE_VERSION}")
set(placeholders "")
if(TAVIK_MAINTAINER STREQUAL maintainer_placeholder)
  string(APPEND placeholders "TAVIK_MAINTAINER=${TAVIK_MAINTAINER}\n")
endif()
if(TAVIK_HOMEPAGE STREQUAL homepage_placeholder)
  string(APPEND placeholders "TAVIK_HOMEPAGE=${TAVIK_HOMEPAGE}\n")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/package/placeholders "${placeholders}")

if(WIN32)
  enable_language(RC)
  # Resource strings are written in double quotes, in which a quote is doubled.
  string(REPLACE "\"" "\"\"" TAVIK_RC_VERSION "${TAVIK_VERSION}")
  string(REPLACE "\"" "\"\"" TAVIK_RC_YEAR "${TAVIK_COPYRIGHT_YEAR}")
  set(TAVIK_MANIFEST ${packaging}/windows/tavik.manifest)
  configure_file(${packaging}/windows/tavik.rc.in ${CMAKE_BINARY_DIR}/tavik.rc @ONLY)
  target_sources(tavik PRIVATE ${CMAKE_BINARY_DIR}/tavik.rc)
  set_property(SOURCE ${CMAKE_BINARY_DIR}/tavik.rc APPEND PROPERTY OBJECT_DEPENDS
                                                          ${TAVIK_MANIFEST})
  # The PE header's time stamp would make every build of the same source differ.
  target_link_options(tavik PRIVATE -Wl,--no-insert-timestamp)

  install(TARGETS tavik RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/CHANGELOG.md
                ${CMAKE_SOURCE_DIR}/LICENSE ${packaging}/windows/WINDOWS.txt DESTINATION .)
  return()
endif()

# Linux: the program lives in a directory of its own, because its lock file and short-lived
# backups go beside it, and /usr/bin/tavik is a relative link to it.
include(GNUInstallDirs)
# Not CMAKE_INSTALL_LIBDIR, which names a multiarch library folder when the prefix is /usr:
# this is the program's own folder.
set(program_dir lib/tavik)
# A Debian version may not contain a hyphen of its own: "2.4.0-rc1" becomes "2.4.0~rc1",
# which also sorts before "2.4.0" as a pre-release should.
string(REPLACE "-" "~" CPACK_DEBIAN_PACKAGE_VERSION "${TAVIK_PACKAGE_VERSION}")
set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavik)
install(TARGETS tavik RUNTIME DESTINATION ${program_dir})
file(CREATE_LINK ../${program_dir}/tavik ${CMAKE_BINARY_DIR}/package/tavik
     SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/package/tavik DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page, and the Debian changelog made from the top entry of CHANGELOG.md; both
# compressed without a name or time stamp in the gzip header.
configure_file(${packaging}/tavik.8.in ${CMAKE_BINARY_DIR}/package/tavik.8 @ONLY)
string(TIMESTAMP TAVIK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/package/tavik.8.gz ${CMAKE_BINARY_DIR}/package/changelog.gz
  COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/package/tavik.8 > ${CMAKE_BINARY_DIR}/package/tavik.8.gz
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/CHANGELOG.md
          -DOUT=${CMAKE_BINARY_DIR}/package/changelog -DVERSION=${TAVIK_PACKAGE_VERSION}
          -DDEB_VERSION=${CPACK_DEBIAN_PACKAGE_VERSION}
          "-DMAINTAINER=${TAVIK_MAINTAINER}" "-DDATE=${TAVIK_CHANGELOG_DATE}"
          -DSTRICT=${TAVIK_REQUIRE_CHANGELOG_ENTRY}
          -P ${CMAKE_SOURCE_DIR}/cmake/debian_changelog.cmake
  COMMAND gzip -9n -f ${CMAKE_BINARY_DIR}/package/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/package/tavik.8 ${CMAKE_SOURCE_DIR}/CHANGELOG.md
          ${CMAKE_SOURCE_DIR}/cmake/debian_changelog.cmake
  VERBATIM)
# Made by every build, so that installing works after any build.
add_custom_target(tavik_package_files ALL DEPENDS ${CMAKE_BINARY_DIR}/package/tavik.8.gz
                                                  ${CMAKE_BINARY_DIR}/package/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/package/tavik.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${packaging}/debian/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz
              ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${doc})
# Shell completion, where each shell looks for a command's completion by its name.
set(completions ${packaging}/completions)
install(FILES ${completions}/tavik.bash DESTINATION
              ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME tavik)
install(FILES ${completions}/_tavik DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
install(FILES ${completions}/tavik.fish DESTINATION
              ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
install(FILES ${packaging}/debian/lintian-overrides DESTINATION
              ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME tavik)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavik)
set(CPACK_PACKAGE_VERSION ${TAVIK_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pins host names to IPv4 addresses in the hosts file")
# CPack indents every line of the long description by one blank; lintian wants them under
# 80 characters.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tavik resolves host names through DNS and writes their IPv4 addresses into a
block of /etc/hosts that it owns, between two marker lines, and removes them
again by name or all at once. Lines outside the block are never changed.
By default it asks the zone's own name servers and compares their answer with
the local DNS servers, to notice split-horizon DNS.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVIK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TAVIK_HOMEPAGE}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The binary is static: it needs no other package.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
# What removal does with a lock or backups that killed runs left in /usr/lib/tavik.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging}/debian/prerm ${packaging}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                                GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package-out)
include(CPack)
