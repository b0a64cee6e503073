# What the Linux install and the Debian packages hold besides the programs and the plugin: the
# man pages (built from their scdoc sources), the bash completion, the README, the changelog and
# the copyright file. `cpack` in the build folder makes two .debs (scripts/package.sh):
#   corvane-backdrop          corvane-render and the plugin (component "render")
#   corvane-backdrop-preview  corvane-preview (component "preview"), so that a server takes no
#                             window-system libraries
include(GNUInstallDirs)

set(CORVANE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(CORVANE_PACKAGE_OUT ${CMAKE_BINARY_DIR}/package-files)
set(CORVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc)
set(CORVANE_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# --- Man pages ------------------------------------------------------------------------------
# Built with the project when scdoc is there; the tests and the packages need them.
find_program(CORVANE_SCDOC scdoc)
set(CORVANE_MAN_PAGES corvane-render)
if(CORVANE_BUILD_PREVIEW)
  list(APPEND CORVANE_MAN_PAGES corvane-preview)
endif()
if(CORVANE_SCDOC)
  set(outputs)
  foreach(page ${CORVANE_MAN_PAGES})
    set(source ${CORVANE_PACKAGING_DIR}/man/${page}.1.scd)
    set(page_file ${CORVANE_PACKAGE_OUT}/man/${page}.1)
    add_custom_command(
      OUTPUT ${page_file} ${page_file}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANE_PACKAGE_OUT}/man
      COMMAND sh -c "\"$1\" < \"$2\" > \"$3\" && gzip -9n -c \"$3\" > \"$3.gz\"" sh ${CORVANE_SCDOC} ${source} ${page_file}
      DEPENDS ${source}
      COMMENT "Man page ${page}(1)"
      VERBATIM)
    list(APPEND outputs ${page_file}.gz)
  endforeach()
  add_custom_target(corvane_man_pages ALL DEPENDS ${outputs})
  set(CORVANE_MAN_PAGE_FILES ${outputs})
elseif(CORVANE_BUILD_TESTS)
  message(FATAL_ERROR "scdoc, which builds the man pages, is missing (bash scripts/setup.sh installs it)")
else()
  message(STATUS "scdoc not found: the man pages are not built")
endif()

# --- Changelog, README, copyright: in /usr/share/doc/PACKAGE ------------------------------
# The changelog's newest entry names the version this project builds.
file(STRINGS ${CORVANE_PACKAGING_DIR}/debian/changelog corvane_changelog_head LIMIT_COUNT 1)
if(NOT corvane_changelog_head MATCHES "^corvane-backdrop \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is not version ${PROJECT_VERSION}: ${corvane_changelog_head}")
endif()
add_custom_command(
  OUTPUT ${CORVANE_PACKAGE_OUT}/changelog.gz ${CORVANE_PACKAGE_OUT}/README.md.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANE_PACKAGE_OUT}
  COMMAND sh -c "gzip -9n -c \"$1\" > \"$3\" && gzip -9n -c \"$2\" > \"$4\"" sh
          ${CORVANE_PACKAGING_DIR}/debian/changelog ${PROJECT_SOURCE_DIR}/README.md
          ${CORVANE_PACKAGE_OUT}/changelog.gz ${CORVANE_PACKAGE_OUT}/README.md.gz
  DEPENDS ${CORVANE_PACKAGING_DIR}/debian/changelog ${PROJECT_SOURCE_DIR}/README.md
  COMMENT "Compressing the changelog and the README"
  VERBATIM)
add_custom_target(corvane_package_docs ALL DEPENDS ${CORVANE_PACKAGE_OUT}/changelog.gz ${CORVANE_PACKAGE_OUT}/README.md.gz)

# --- What each package installs ------------------------------------------------------------
# corvane-render and the plugin are installed by tools/corvane-render, corvane-preview by
# tools/corvane-preview, in these components.
install(FILES ${CORVANE_PACKAGE_OUT}/changelog.gz ${CORVANE_PACKAGE_OUT}/README.md.gz
              ${CORVANE_PACKAGING_DIR}/debian/copyright
        DESTINATION ${CORVANE_DOC_DIR}/corvane-backdrop COMPONENT render)
install(FILES ${CORVANE_PACKAGING_DIR}/completion/corvane.bash
        DESTINATION ${CORVANE_COMPLETION_DIR} RENAME corvane-render COMPONENT render)
if(CORVANE_SCDOC)
  install(FILES ${CORVANE_PACKAGE_OUT}/man/corvane-render.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT render)
endif()
if(CORVANE_BUILD_PREVIEW)
  install(FILES ${CORVANE_PACKAGE_OUT}/changelog.gz ${CORVANE_PACKAGING_DIR}/debian/copyright
          DESTINATION ${CORVANE_DOC_DIR}/corvane-backdrop-preview COMPONENT preview)
  install(FILES ${CORVANE_PACKAGING_DIR}/completion/corvane.bash
          DESTINATION ${CORVANE_COMPLETION_DIR} RENAME corvane-preview COMPONENT preview)
  if(CORVANE_SCDOC)
    install(FILES ${CORVANE_PACKAGE_OUT}/man/corvane-preview.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT preview)
  endif()
endif()

# --- Tests: the man pages name every option of --help; completion offers what the tools take
if(CORVANE_BUILD_TESTS)
  foreach(page ${CORVANE_MAN_PAGES})
    add_test(NAME man_page_${page}
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/man-page-test.sh
                     $<TARGET_FILE:${page}> ${CORVANE_PACKAGE_OUT}/man/${page}.1)
  endforeach()
  add_test(NAME bash_completion
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/completion-test.sh
                   ${CORVANE_PACKAGING_DIR}/completion/corvane.bash $<TARGET_FILE:corvane-render>)
endif()

# --- The Debian packages ---------------------------------------------------------------------
set(CORVANE_PACKAGE_MAINTAINER "Corvane Backdrop maintainers <maintainers@corvane.example>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-backdrop)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${CORVANE_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL render)
if(CORVANE_BUILD_PREVIEW)
  list(APPEND CPACK_COMPONENTS_ALL preview)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross-build (cmake/aarch64-linux-gnu.cmake) makes packages for the target's architecture, and
# dpkg-shlibdeps must read the dependencies from that architecture's libraries and their package
# records: it does when cpack's environment names the architecture.
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -q DEB_HOST_ARCH
                  OUTPUT_VARIABLE corvane_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT corvane_deb_arch)
    message(FATAL_ERROR "no Debian architecture for the target ${CMAKE_LIBRARY_ARCHITECTURE}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${corvane_deb_arch})
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackHostArchitecture.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "set(ENV{DEB_HOST_ARCH} ${corvane_deb_arch})\n")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RENDER_PACKAGE_NAME corvane-backdrop)
# ffmpeg decodes and encodes; Mesa's drivers give the software renderer where no GPU is.
set(CPACK_DEBIAN_RENDER_PACKAGE_DEPENDS "ffmpeg, libgl1-mesa-dri")
set(CPACK_DEBIAN_RENDER_DESCRIPTION
  "pictures and clips over their own blurred backdrop (FFGL effect)\n\
corvane-render turns portrait clips and pictures into landscape ones (or\n\
any other shape): each frame is drawn untouched over a backdrop made from\n\
the same picture, fitted, zoomed, moved, rotated, faded and blurred. It\n\
loads the Corvane Backdrop FFGL plugin as a VJ host does, with no display.\n\
Where there is no GPU, the CPU draws the effect (the tools' own renderer\n\
of the plugin's picture); where there is one, the plugin draws it through\n\
GL. Decoding and encoding are done by ffmpeg; sound is kept.\n\
.\n\
This package holds corvane-render and the Linux build of the plugin.")

set(CPACK_DEBIAN_PREVIEW_PACKAGE_NAME corvane-backdrop-preview)
set(CPACK_DEBIAN_PREVIEW_PACKAGE_DEPENDS "corvane-backdrop (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PREVIEW_DESCRIPTION
  "live preview window for the Corvane Backdrop effect\n\
corvane-preview shows the Corvane Backdrop effect live on a picture or a\n\
clip in a window, every parameter beside it, to tune a look by eye; it\n\
saves the look as a preset and gives the corvane-render command for it.\n\
Where there is no GPU, the CPU draws the effect (the tools' own renderer\n\
of the plugin's picture); where there is one, the plugin draws it through\n\
GL.")

include(CPack)
