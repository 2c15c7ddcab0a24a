# The Debian package: `cpack -G DEB` in a configured build folder, or the `package` target.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorpane)
set(CPACK_PACKAGE_VENDOR "The Vorpane developers")
set(CPACK_PACKAGE_CONTACT "Vorpane developers <vorpane@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "inventory of MicroStrategy project metadata in a workbook")
set(CPACK_PACKAGE_DESCRIPTION
"Vorpane lists the metadata objects of a MicroStrategy project in a
spreadsheet workbook, kind by kind: tables, attributes and facts from the
project's schema, the schema objects, and the reports, metrics, filters,
prompts and other objects of the public folders, one row per object with its
name, ID, version, path, owner, dates and description.
.
It lists every object, or only those created or modified on one day or within
a range of days, for change control, migrations and audits, and reports every
change between two inventories: objects added, removed, moved, renamed or
edited. The package holds
the window (vorpane), the command line for unattended runs (vorpane-cli), and
a demo server to try it on.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads these plugins at run time (the screen, the window's SVG icon): no library scan sees them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Only the tool's own install rules: no test framework files.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
include(CPack)
