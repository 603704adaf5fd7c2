# Runs at install time (cmake --install, and CPack's staging install): links to the program and
# its tools, the .desktop file of the windows and their icon. The program itself lives in one directory,
# CMAKE_INSTALL_PREFIX (by default /opt/corvelmender); it finds its libraries and DORWIN.INI
# there, so the links only make it reachable from the PATH.
#
# The links and the .desktop file go under /usr when the prefix is the default /opt/corvelmender
# (or CORVEL_LINK_PREFIX names another place), else under the prefix itself: <prefix>/bin and
# <prefix>/share/applications. Everything honours DESTDIR.
set(_prefix "${CMAKE_INSTALL_PREFIX}")
set(_system "@CORVEL_LINK_PREFIX@")
if(_system STREQUAL "")
  if(_prefix STREQUAL "/opt/corvelmender")
    set(_system "/usr")
  else()
    set(_system "${_prefix}")
  endif()
endif()

foreach(_name corvelmender zelio zelipc)
  set(_link "${_system}/bin/${_name}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${_system}/bin")
  file(REMOVE "$ENV{DESTDIR}${_link}")
  file(CREATE_LINK "${_prefix}/${_name}" "$ENV{DESTDIR}${_link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${_link}")
  message(STATUS "Installing: $ENV{DESTDIR}${_link} -> ${_prefix}/${_name}")
endforeach()

set(CORVEL_PROGRAM "${_prefix}/corvelmender")
set(_desktop "${_system}/share/applications/corvelmender.desktop")
configure_file("@CMAKE_CURRENT_SOURCE_DIR@/corvelmender.desktop.in" "$ENV{DESTDIR}${_desktop}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${_desktop}")
message(STATUS "Installing: $ENV{DESTDIR}${_desktop}")

# The icon the .desktop file names, where desktops look for it.
file(INSTALL "@CMAKE_CURRENT_SOURCE_DIR@/corvelmender.svg"
     DESTINATION "$ENV{DESTDIR}${_system}/share/icons/hicolor/scalable/apps")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES
     "$ENV{DESTDIR}${_system}/share/icons/hicolor/scalable/apps/corvelmender.svg")
