# Runs at install time (cmake --install, and the Debian package's build), with the prefix then
# in force; everything honours DESTDIR.
#
#   <prefix>/bin/{corvelmender,zelio,zelipc}   relative links to the programs' directory
#   <confdir>/DORWIN.INI                       the configuration file, never replaced once there
#   <programdir>/DORWIN.INI -> <confdir>/DORWIN.INI
#   <prefix>/share/applications/corvelmender.desktop
#   <completions>/{zelio,zelipc} -> corvelmender
#
# <confdir> is /etc/corvelmender for the prefix /usr, /etc/opt/corvelmender for /opt/corvelmender,
# else <prefix>/etc/corvelmender (as GNUInstallDirs places the system configuration); an absolute
# CMAKE_INSTALL_SYSCONFDIR given when configuring wins.
set(_prefix "${CMAKE_INSTALL_PREFIX}")
set(_destdir "$ENV{DESTDIR}")
set(_programdir "@CORVEL_INSTALL_PROGRAMDIR@")
if(NOT IS_ABSOLUTE "${_programdir}")
  set(_programdir "${_prefix}/${_programdir}")
endif()

function(_corvel_installed path)
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${_destdir}${path}"
      PARENT_SCOPE)
endfunction()

function(_corvel_link target link)
  get_filename_component(_dir "${_destdir}${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${_dir}")
  file(REMOVE "${_destdir}${link}")
  file(CREATE_LINK "${target}" "${_destdir}${link}" SYMBOLIC)
  message(STATUS "Installing: ${_destdir}${link} -> ${target}")
endfunction()

# Links within /usr are relative (an unpacked package runs from where it lies).
foreach(_name corvelmender zelio zelipc)
  file(RELATIVE_PATH _target "${_prefix}/bin" "${_programdir}/${_name}")
  _corvel_link("${_target}" "${_prefix}/bin/${_name}")
  _corvel_installed("${_prefix}/bin/${_name}")
endforeach()

# bash-completion loads a completion by the command's name: one file for all three.
set(_completions "@CORVEL_INSTALL_COMPLETIONSDIR@")
if(NOT IS_ABSOLUTE "${_completions}")
  set(_completions "${_prefix}/${_completions}")
endif()
foreach(_name zelio zelipc)
  _corvel_link(corvelmender "${_completions}/${_name}")
  _corvel_installed("${_completions}/${_name}")
endforeach()

set(_sysconfdir "@CMAKE_INSTALL_SYSCONFDIR@")
if(IS_ABSOLUTE "${_sysconfdir}")
  set(_confdir "${_sysconfdir}/corvelmender")
elseif(_prefix STREQUAL "/usr")
  set(_confdir "/etc/corvelmender")
elseif(_prefix MATCHES "^/opt/")
  set(_confdir "/etc${_prefix}")
else()
  set(_confdir "${_prefix}/${_sysconfdir}/corvelmender")
endif()
# An administrator's edits outlive a reinstall over them.
if(EXISTS "${_destdir}${_confdir}/DORWIN.INI")
  message(STATUS "Up-to-date: ${_destdir}${_confdir}/DORWIN.INI (kept as it is)")
else()
  # file(INSTALL) puts DESTDIR before the destination itself (and lists the file as installed).
  file(INSTALL "@CMAKE_CURRENT_SOURCE_DIR@/DORWIN.INI" DESTINATION "${_confdir}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
# Across top-level directories the link is absolute, as Debian wants it.
_corvel_link("${_confdir}/DORWIN.INI" "${_programdir}/DORWIN.INI")
_corvel_installed("${_programdir}/DORWIN.INI")

# The windows from the desktop: by name where /usr/bin is on every PATH, else by full path.
if(_prefix STREQUAL "/usr")
  set(CORVEL_PROGRAM corvelmender)
else()
  set(CORVEL_PROGRAM "${_prefix}/bin/corvelmender")
endif()
set(_desktop "${_prefix}/share/applications/corvelmender.desktop")
configure_file("@CMAKE_CURRENT_SOURCE_DIR@/corvelmender.desktop.in" "${_destdir}${_desktop}" @ONLY)
_corvel_installed("${_desktop}")
message(STATUS "Installing: ${_destdir}${_desktop}")
