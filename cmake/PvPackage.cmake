# The Debian packages pelmar and vostrel from the install components of
# the same names (cmake/PvInstall.cmake), built by CPack's DEB generator;
# scripts/package.sh is the one command. The version is the project's,
# the dependencies come from dpkg-shlibdeps plus what the programs load or
# run at run time.
set(_pack ${CMAKE_SOURCE_DIR}/packaging)
set(_out ${CMAKE_BINARY_DIR}/packaging)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL pelmar vostrel)
set(CPACK_PACKAGE_NAME pelmar-vostrel)
set(CPACK_PACKAGE_VENDOR "The Pelmar and Vostrel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A rebuild of the same tree gets a higher version with
# scripts/package.sh --version-suffix +N (the upgrade test uses it).
set(PV_PACKAGE_VERSION_SUFFIX "" CACHE STRING "Appended to the packages' version")
set(PV_PACKAGE_VERSION "${PROJECT_VERSION}${PV_PACKAGE_VERSION_SUFFIX}")
set(CPACK_DEBIAN_PACKAGE_VERSION ${PV_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Pelmar and Vostrel maintainers <maintainers@users.noreply.c-seed-ca5de770.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The programs carry their resource archive behind the ELF image: a strip
# afterwards would cut it off, so the package build links stripped (-s).
set(CPACK_STRIP_FILES OFF)

set(CPACK_DEBIAN_PELMAR_PACKAGE_NAME pelmar)
set(CPACK_DEBIAN_PELMAR_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_PELMAR_DESCRIPTION "task tracker for software projects, the desktop program
Pelmar keeps each todo document in a password-protectable .pelmar file:
bugs, tasks, features and questions with a module, a priority, an
activity in the work flow, a resolution, a reporter, a solver and
follow-up notes. Its pages are Czech and shown in a browser view; without
a display it serves them to a browser on this computer.")
# Printing overlays headers with qpdf and goes to CUPS through lp; the file
# type is made the default with xdg-mime.
set(CPACK_DEBIAN_PELMAR_PACKAGE_RECOMMENDS "qpdf, cups-client, xdg-utils")

set(CPACK_DEBIAN_VOSTREL_PACKAGE_NAME vostrel)
set(CPACK_DEBIAN_VOSTREL_PACKAGE_SECTION net)
set(CPACK_COMPONENT_VOSTREL_DESCRIPTION "task tracker for software projects, the team server
Vostrel keeps a team's task groups in one Firebird (or ODBC) database and
serves their pages to every browser on the network, each request
authenticated against the database's users or the computer's accounts.
The package runs it as the systemd service vostrel on the database
/var/lib/vostrel/vostrel.fdb; vostrel user and vostrel group administer
it.")
# Qt's SQL drivers are plugins and the embedded Firebird engine is loaded
# by the client library: dpkg-shlibdeps sees neither. The account comes
# from systemd-sysusers.
set(CPACK_DEBIAN_VOSTREL_PACKAGE_DEPENDS
  "libqt6sql6-ibase, firebird3.0-server-core, systemd | systemd-standalone-sysusers | systemd-sysusers")
set(CPACK_DEBIAN_VOSTREL_PACKAGE_RECOMMENDS "libqt6sql6-odbc")
set(CPACK_DEBIAN_VOSTREL_PACKAGE_CONTROL_EXTRA
  ${_pack}/debian/vostrel/postinst ${_pack}/debian/vostrel/prerm
  ${_pack}/debian/vostrel/postrm ${_pack}/debian/vostrel/conffiles)

# Each package's copyright and changelog (a native package: changelog.gz).
foreach(_p pelmar vostrel)
  set(PV_PACKAGE ${_p})
  configure_file(${_pack}/debian/changelog ${_out}/debian/${_p}/changelog @ONLY)
  add_custom_command(OUTPUT ${_out}/debian/${_p}/changelog.gz
    COMMAND gzip -9n -c ${_out}/debian/${_p}/changelog > ${_out}/debian/${_p}/changelog.gz
    DEPENDS ${_out}/debian/${_p}/changelog VERBATIM)
  add_custom_target(pv_changelog_${_p} ALL DEPENDS ${_out}/debian/${_p}/changelog.gz)
  install(FILES ${_out}/debian/${_p}/changelog.gz ${_pack}/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_p} COMPONENT ${_p})
  # The lintian tags the packages expect, each explained in the file.
  install(FILES ${_pack}/lintian/${_p} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${_p})
endforeach()

include(CPack)
