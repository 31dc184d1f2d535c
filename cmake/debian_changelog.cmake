# Writes the Debian changelog of the package from the top entry of CHANGELOG.md.
#   cmake -DIN=CHANGELOG.md -DOUT=changelog -DVERSION=2.3.0 -DDEB_VERSION=2.3.0
#         -DMAINTAINER="name <address>" -DDATE="Mon, 21 Dec 2026 12:00:00 +0000" -P this
# The top entry is a heading "## <version> ..." followed by "- " items; an item's further
# lines are indented by two blanks. Its version must be the build's: a release whose
# changelog does not mention it is refused.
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
  message(FATAL_ERROR "${IN}: the top entry is for version \"${found}\", not for this "
                      "build's version \"${VERSION}\"")
endif()
if(entry STREQUAL "")
  message(FATAL_ERROR "${IN}: the entry for version ${VERSION} lists no changes")
endif()
file(WRITE ${OUT} "tavik (${DEB_VERSION}) unstable; urgency=medium\n\n${entry}\n -- ${MAINTAINER}  ${DATE}\n")
