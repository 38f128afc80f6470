# The Debian package: `cpack -G DEB` in the build folder makes
# ziqtalk_<version>_<arch>.deb from the install above, with /usr as prefix,
# its run-time dependencies from dpkg-shlibdeps, and the service's own
# account made when the package is configured.
set(ZIQ_PACKAGE_MAINTAINER "Ziqtalk developers <ziqtalk@example.org>"
    CACHE STRING "The Debian package's Maintainer field")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ziqtalk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZIQ_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "teleconference door for multi-node bulletin board systems")
# The long description below the summary; CPack indents its lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Ziqtalk is a teleconference for the callers of a multi-node BBS: every line
a caller types reaches everyone on the same named channel, with slash
commands for who is online, paging, whispers, action words, an ignore list,
a registry, private chat and tele-games. The nodes coordinate only through
the BBS's shared files.
.
The package holds the door (qx_ziq), its setup program (ziqsetup) and
ziqhost, which makes a Ziqtalk system, runs the door for a BBS that writes
DOOR32.SYS, and hosts callers itself by telnet and from a web browser, as
the ziqtalk systemd service.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libwebsockets loads its GLib event loop, which the web side runs on, as a
# plugin when the host starts: no program links it, so dpkg-shlibdeps cannot
# see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libwebsockets-evlib-glib")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/prerm ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Installed with DESTDIR and the prefix /usr, so that what is written at
# install time (the unit's ExecStart) names the packaged program.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
