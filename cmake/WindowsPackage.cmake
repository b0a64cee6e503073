# The Windows release: the plugin DLL and a short text on where hosts look for FFGL plugins,
# zipped by CPack into the build folder (scripts/package-windows.sh).
# Installing needs only the plugin, not the whole build (the Windows tests included).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(TARGETS CorvaneBackdrop LIBRARY DESTINATION . RUNTIME DESTINATION .)

configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${CMAKE_BINARY_DIR}/package/README.txt @ONLY
  NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/package/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME CorvaneBackdrop)
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME CorvaneBackdrop-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
