# The corvane-hub Debian package, made by CPack from a build tree:
#   cpack --config <build>/CPackConfig.cmake
# scripts/package does that for the native release tree and the arm64 tree.
#
# What it installs:
#   /usr/bin/corvane-hub                      stripped executable
#   /lib/systemd/system/corvane-hub.service   the unit (Debian 12 keeps units in /lib)
#   /usr/lib/sysusers.d/corvane.conf          the service user, made in postinst
#   /etc/corvane/config.yaml                  conffile; root:corvane 0640 after postinst
#   /usr/share/corvane-hub/monitoring/        Prometheus alerting rules, Grafana dashboard
# Library dependencies come from dpkg-shlibdeps. The database lives in
# /var/lib/corvane, the unit's StateDirectory: no package file is there.

set(_pkg ${PROJECT_SOURCE_DIR}/packaging)

install(FILES ${_pkg}/corvane-hub.service DESTINATION /lib/systemd/system)
install(FILES ${_pkg}/corvane.sysusers DESTINATION lib/sysusers.d RENAME corvane.conf)
install(FILES ${_pkg}/config.yaml DESTINATION /etc/corvane
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
install(FILES ${_pkg}/monitoring/corvane-hub.rules.yml ${_pkg}/monitoring/grafana-dashboard.json
        DESTINATION share/corvane-hub/monitoring)

# Debian's names for the machines the hub is built for.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(_deb_arch arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(_deb_arch amd64)
else()
  set(_deb_arch ${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-hub)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "Corvane hub developers <hub@corvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hub of a multi-camera rig")
set(CPACK_PACKAGE_DESCRIPTION "Keeps the registry of the rig's cameras from their nodes' MQTT reports,
stores every status sample in SQLite, relays recording commands, and
serves a REST API, a live event stream and a web dashboard. Runs as the
corvane-hub systemd service, with its settings in /etc/corvane/config.yaml.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_deb_arch})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# postinst runs systemd-sysusers and deb-systemd-helper (init-system-helpers).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd | systemd-sysusers, init-system-helpers")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS mosquitto)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${_pkg}/debian/conffiles ${_pkg}/debian/postinst ${_pkg}/debian/prerm ${_pkg}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
