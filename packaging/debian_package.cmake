# The Debian package, built by CPack from what the component "dovra"
# installs under /usr: cpack --config build/CPackConfig.cmake (scripts/package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dovra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${DOVRA_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};dovra;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from the binaries; the window's Chinese texts need a
# CJK font, Qt's own dialogs their Chinese translation, and the data folder
# is opened with xdg-open.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, qt6-translations-l10n, xdg-utils")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "receiver for the health data of the Tavrin phone app")
set(CPACK_PACKAGE_DESCRIPTION
    "Dovra receives health data from the phone app Tavrin over the home network
and keeps it on this computer. It runs as a tray application with two
windows: Tavrin, whose pairing code the phone scans once, and 数据, which
shows the stored data as charts, lists and CSV exports. The phone then
sends sealed batches of samples to port 8788; Dovra stores each batch in a
local SQLite database, keeps its exact bytes as a file, and acknowledges it.
Nothing is uploaded anywhere, and only the home network can connect.

The package also holds dovra-send, which sends a batch as the phone would,
and dovra-data, which summarises, exports as CSV and rebuilds the data.")

include(CPack)
