# Install rules: what the packages pelmar and vostrel hold, in the
# components of those names (docs/packaging.md). Paths follow
# GNUInstallDirs; /etc and the systemd folders are absolute, as Debian has
# them whatever the prefix.
include(GNUInstallDirs)

set(PV_SYSTEMD_UNIT_DIR "/lib/systemd/system" CACHE PATH "Where the systemd unit goes")
set(PV_SYSUSERS_DIR "/usr/lib/sysusers.d" CACHE PATH "Where the sysusers.d file goes")
set(PV_SYSCONF_DIR "/etc" CACHE PATH "Where the configuration files go")
set(_pack ${CMAKE_SOURCE_DIR}/packaging)
set(_out ${CMAKE_BINARY_DIR}/packaging)
set(_share ${CMAKE_INSTALL_DATADIR})

# Files that carry the version are made from their templates.
configure_file(${_pack}/pelmar.metainfo.xml ${_out}/pelmar.metainfo.xml @ONLY)
set(_generated)
foreach(_page pelmar vostrel)
  configure_file(${_pack}/man/${_page}.1 ${_out}/man/${_page}.1 @ONLY)
  # Debian wants manual pages compressed, reproducibly (no name, no time).
  add_custom_command(OUTPUT ${_out}/man/${_page}.1.gz
    COMMAND gzip -9n -c ${_out}/man/${_page}.1 > ${_out}/man/${_page}.1.gz
    DEPENDS ${_out}/man/${_page}.1 VERBATIM)
  list(APPEND _generated ${_out}/man/${_page}.1.gz)
endforeach()

# The icon in the hicolor theme: the SVG, and PNGs rendered from it at the
# usual sizes for desktops that do not scale SVG icons.
set(PV_ICON_SIZES 16 22 24 32 48 64 128 256)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  foreach(_size ${PV_ICON_SIZES})
    set(_png ${_out}/icons/${_size}/pelmar.png)
    add_custom_command(OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}/icons/${_size}
      COMMAND ${RSVG_CONVERT} -w ${_size} -h ${_size} -o ${_png} ${CMAKE_SOURCE_DIR}/assets/icons/pelmar.svg
      DEPENDS ${CMAKE_SOURCE_DIR}/assets/icons/pelmar.svg VERBATIM)
    list(APPEND _generated ${_png})
    foreach(_kind apps mimetypes)
      set(_name pelmar)
      if(_kind STREQUAL "mimetypes")
        set(_name application-x-pelmar)
      endif()
      install(FILES ${_png} RENAME ${_name}.png
        DESTINATION ${_share}/icons/hicolor/${_size}x${_size}/${_kind} COMPONENT pelmar)
    endforeach()
  endforeach()
else()
  message(STATUS "rsvg-convert not found: only the SVG icon is installed")
endif()
add_custom_target(pv_install_files ALL DEPENDS ${_generated})

# ---- pelmar ----
install(TARGETS pelmar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT pelmar)
install(FILES ${_pack}/pelmar.desktop DESTINATION ${_share}/applications COMPONENT pelmar)
install(FILES ${_pack}/pelmar-mime.xml RENAME pelmar.xml DESTINATION ${_share}/mime/packages COMPONENT pelmar)
install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/pelmar.svg
  DESTINATION ${_share}/icons/hicolor/scalable/apps COMPONENT pelmar)
install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/pelmar.svg RENAME application-x-pelmar.svg
  DESTINATION ${_share}/icons/hicolor/scalable/mimetypes COMPONENT pelmar)
install(FILES ${_out}/pelmar.metainfo.xml RENAME cz.pelmar.Pelmar.metainfo.xml DESTINATION ${_share}/metainfo COMPONENT pelmar)
install(FILES ${_out}/man/pelmar.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT pelmar)

# ---- vostrel ----
install(TARGETS vostrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vostrel)
install(FILES ${_out}/man/vostrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT vostrel)
# The tray window, for a server of one's own on the desktop.
install(FILES ${_pack}/vostrel.desktop DESTINATION ${_share}/applications COMPONENT vostrel)
install(FILES ${_pack}/vostrel.service DESTINATION ${PV_SYSTEMD_UNIT_DIR} COMPONENT vostrel)
install(FILES ${_pack}/vostrel.sysusers RENAME vostrel.conf DESTINATION ${PV_SYSUSERS_DIR} COMPONENT vostrel)
install(FILES ${_pack}/vostrel.ini DESTINATION ${PV_SYSCONF_DIR}/vostrel COMPONENT vostrel)
install(FILES ${_pack}/pam.d/vostrel DESTINATION ${PV_SYSCONF_DIR}/pam.d COMPONENT vostrel)
install(FILES ${_pack}/system-accounts.conf DESTINATION ${_share}/doc/vostrel/examples COMPONENT vostrel)
include(${CMAKE_CURRENT_LIST_DIR}/PvPackage.cmake)
