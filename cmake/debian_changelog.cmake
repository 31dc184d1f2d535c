# Writes the Debian changelog of the package from the top entry of CHANGELOG.md.
#   cmake -DIN=CHANGELOG.md -DOUT=changelog -DVERSION=2.3.0 -DDEB_VERSION=2.3.0
#         -DMAINTAINER="name <address>" -DDATE="Mon, 21 Dec 2026 12:00:00 +0000" [-DSTRICT=ON]
#         -P this
# The top entry is a heading "## <version> ..." followed by "- " items; an item's further
# lines are indented by two blanks. Its version should be the build's: with STRICT (as a
# release is built) a changelog that does not mention it is refused; otherwise, as for a
# build of work in progress, the package's changelog says that it has no entry.
file(STRINGS ${IN} lines)
set(entry "")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([^ ]+)")
    if(found)
      break()
    endif()
    set(found ${CMAKE_MATCH_1})
  elseif(found AND line MATCHES "^- (.*)")
    string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
  elseif(found AND line MATCHES "^  (.*)")
    string(APPEND entry "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(NOT found STREQUAL VERSION)
  string(CONCAT why "${IN}: the top entry is for version \"${found}\", not for this build's version "
                "\"${VERSION}\"")
  if(STRICT)
    message(FATAL_ERROR "${why}")
  endif()
  message(WARNING "${why}")
  set(entry "  * A build of work in progress: CHANGELOG.md has no entry for ${VERSION}.\n")
endif()
if(entry STREQUAL "")
  message(FATAL_ERROR "${IN}: the entry for version ${VERSION} lists no changes")
endif()
file(WRITE ${OUT} "tavik (${DEB_VERSION}) unstable; urgency=medium\n\n${entry}\n -- ${MAINTAINER}  ${DATE}\n")
