# What the executable needs beside it on each system. Everywhere: the
# application icon, drawn from its SVG pictures at build time. Windows: the
# icon and version information compiled into the executable as resources
# (the build is deployed with windeployqt, see the README). Linux: the
# desktop entry, AppStream metadata and icons, and the Debian package that
# `cpack` makes from a build tree. Everything the program reads at run time
# (QML, the MathJax bundle, pictures) is compiled into it as Qt resources,
# so nothing else is installed.
#
#   cmake --build build/ci && (cd build/ci && cpack)   # -> formula-clip_<version>_<arch>.deb

set(_packaging_dir ${CMAKE_CURRENT_LIST_DIR}/../packaging)
set(_icons_dir ${PROJECT_BINARY_DIR}/packaging/icons)

# ---- Application icon -----------------------------------------------------

# The PNG sizes are drawn from the SVG sources by Qt Svg, which the
# application needs anyway. At 24 pixels and below the selection corners
# would blur into the sigma, so those sizes come from a simpler drawing.
add_executable(formula-clip-icon-renderer ${_packaging_dir}/icon_renderer.cpp)
target_link_libraries(formula-clip-icon-renderer PRIVATE Qt6::Gui Qt6::Svg formulaclip_warnings)
if(WIN32)
  # The renderer runs during the build, where Qt's folder is not on PATH:
  # the Qt libraries it links go beside it.
  add_custom_command(TARGET formula-clip-icon-renderer POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E
      $<IF:$<BOOL:$<TARGET_RUNTIME_DLLS:formula-clip-icon-renderer>>,copy_if_different,true>
      $<TARGET_RUNTIME_DLLS:formula-clip-icon-renderer> $<TARGET_FILE_DIR:formula-clip-icon-renderer>
    COMMAND_EXPAND_LISTS)
endif()

# The sizes of the Linux icon theme, and those of the Windows icon: the
# shell's small and large icons at 100 to 200 % display scaling, and the
# 256 pixels of Explorer's largest views.
set(FORMULACLIP_ICON_SIZES 16 24 32 48 64 128 256 512)
set(FORMULACLIP_WINDOWS_ICON_SIZES 16 24 32 48 64 256)
set(_icon_pngs)
set(_windows_icon_pngs)
foreach(_size IN LISTS FORMULACLIP_ICON_SIZES)
  if(_size LESS_EQUAL 24)
    set(_icon_svg ${_packaging_dir}/formula-clip-small.svg)
  else()
    set(_icon_svg ${_packaging_dir}/formula-clip.svg)
  endif()
  set(_icon_png ${_icons_dir}/${_size}x${_size}/formula-clip.png)
  add_custom_command(
    OUTPUT ${_icon_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_icons_dir}/${_size}x${_size}
    COMMAND formula-clip-icon-renderer ${_icon_svg} ${_size} ${_icon_png}
    DEPENDS formula-clip-icon-renderer ${_icon_svg}
    COMMENT "Drawing the ${_size}x${_size} application icon"
    VERBATIM)
  list(APPEND _icon_pngs ${_icon_png})
  if(_size IN_LIST FORMULACLIP_WINDOWS_ICON_SIZES)
    list(APPEND _windows_icon_pngs ${_icon_png})
  endif()
endforeach()

# Made on every system, so that a Linux build checks it too
# (scripts/check-windows-sources.sh).
set(FORMULACLIP_WINDOWS_ICON ${_icons_dir}/formula-clip.ico)
add_custom_command(
  OUTPUT ${FORMULACLIP_WINDOWS_ICON}
  COMMAND formula-clip-icon-renderer --ico ${FORMULACLIP_WINDOWS_ICON} ${_windows_icon_pngs}
  DEPENDS formula-clip-icon-renderer ${_windows_icon_pngs}
  COMMENT "Packing the Windows application icon"
  VERBATIM)
add_custom_target(formula-clip-icons ALL DEPENDS ${_icon_pngs} ${FORMULACLIP_WINDOWS_ICON})

# ---- Windows resources ----------------------------------------------------

if(WIN32)
  # The resource script finds the icon through its include path and takes
  # the version from these definitions; both compilers (rc and windres) run
  # the C preprocessor over it.
  set(_resource_script ${_packaging_dir}/windows/formula-clip.rc)
  target_sources(formula-clip PRIVATE ${_resource_script})
  set(_patch ${PROJECT_VERSION_PATCH})
  if(_patch STREQUAL "")
    set(_patch 0)
  endif()
  set(_version_definitions
    FORMULACLIP_VERSION=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${_patch}
    FORMULACLIP_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    FORMULACLIP_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    FORMULACLIP_VERSION_PATCH=${_patch})
  set_source_files_properties(${_resource_script} TARGET_DIRECTORY formula-clip PROPERTIES
    INCLUDE_DIRECTORIES ${_icons_dir}
    COMPILE_DEFINITIONS "${_version_definitions}"
    OBJECT_DEPENDS ${FORMULACLIP_WINDOWS_ICON})
  add_dependencies(formula-clip formula-clip-icons)
  return()
endif()

# ---- Linux desktop files --------------------------------------------------

if(NOT (UNIX AND NOT APPLE))
  return()
endif()

include(GNUInstallDirs)

# The desktop file's name is the application's desktop id: the program sets
# it with QGuiApplication::setDesktopFileName("formula-clip"), which is also
# the X11 WM_CLASS and the Wayland app id the entry's StartupWMClass matches.
install(FILES ${_packaging_dir}/formula-clip.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_packaging_dir}/formula-clip.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_packaging_dir}/formula-clip.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(_size IN LISTS FORMULACLIP_ICON_SIZES)
  install(FILES ${_icons_dir}/${_size}x${_size}/formula-clip.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
endforeach()

# The default address, like the service's, reaches nobody (.invalid): whoever
# hands the package out sets their own. Debian's tools refuse a host without
# a domain (localhost).
if(FORMULACLIP_PACKAGE_MAINTAINER STREQUAL "Formula Clip developers <formula-clip@localhost>")
  unset(FORMULACLIP_PACKAGE_MAINTAINER CACHE)  # the old default, kept by existing build trees
endif()
set(FORMULACLIP_PACKAGE_MAINTAINER "Formula Clip developers <formula-clip@packages.example.invalid>"
  CACHE STRING "Maintainer field of the Debian package and its change log: a name and an address")

# ---- Notices, change log and manual page ----------------------------------

# The copyright file lists what the program is made of: our code (MIT), the
# pictures compiled in, and every npm package esbuild put into the
# typesetter's bundle, read from the bundle's metafile, with their licences.
# It also checks the AppStream project_license against those licences.
get_target_property(_tex_metafile formulaclip_tex FORMULACLIP_TEX_METAFILE)
set(_doc_dir ${PROJECT_BINARY_DIR}/packaging/doc)
set(_copyright ${_doc_dir}/copyright)
add_custom_command(
  OUTPUT ${_copyright}
  COMMAND ${FORMULACLIP_NODE} ${_packaging_dir}/copyright.mjs
    --source-dir ${PROJECT_SOURCE_DIR} --bundle-dir ${PROJECT_SOURCE_DIR}/src/tex/js
    --metafile ${_tex_metafile} --template ${_packaging_dir}/copyright.in
    --license ${PROJECT_SOURCE_DIR}/LICENSE --metainfo ${_packaging_dir}/formula-clip.metainfo.xml
    --output ${_copyright}
  DEPENDS ${_packaging_dir}/copyright.mjs ${_packaging_dir}/copyright.in ${PROJECT_SOURCE_DIR}/LICENSE
    ${_packaging_dir}/formula-clip.metainfo.xml ${_tex_metafile} formulaclip_tex
  COMMENT "Writing the package's copyright file from the typesetter bundle's inputs"
  VERBATIM)

# Debian wants a change log beside the copyright file and the manual page,
# both compressed without a timestamp (gzip -n) so that the package is the
# same from one build to the next. The date is that of the configuration
# (or SOURCE_DATE_EPOCH), to the day.
string(TIMESTAMP _changelog_date "%a, %d %b %Y 00:00:00 +0000" UTC)
file(CONFIGURE OUTPUT ${_doc_dir}/changelog CONTENT [=[
formula-clip (@PROJECT_VERSION@) unstable; urgency=medium

  * Formula Clip @PROJECT_VERSION@.

 -- @FORMULACLIP_PACKAGE_MAINTAINER@  @_changelog_date@
]=] @ONLY)
find_program(FORMULACLIP_GZIP gzip REQUIRED)
set(_man_page ${_doc_dir}/formula-clip.1.gz)
add_custom_command(
  OUTPUT ${_doc_dir}/changelog.gz ${_man_page}
  COMMAND ${CMAKE_COMMAND} -E copy ${_packaging_dir}/formula-clip.1 ${_doc_dir}/formula-clip.1
  COMMAND ${FORMULACLIP_GZIP} -9nkf ${_doc_dir}/changelog ${_doc_dir}/formula-clip.1
  DEPENDS ${_doc_dir}/changelog ${_packaging_dir}/formula-clip.1
  COMMENT "Compressing the change log and the manual page"
  VERBATIM)
add_custom_target(formula-clip-docs ALL DEPENDS ${_copyright} ${_doc_dir}/changelog.gz ${_man_page})
install(FILES ${_copyright} ${_doc_dir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/formula-clip)
install(FILES ${_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# qt_standard_project_setup() gives every program an install RUNPATH of
# $ORIGIN and $ORIGIN/../lib for a self-contained install tree; the package's
# Qt comes from the system's library folders, where a RUNPATH only widens the
# search (and lintian flags it).
set_target_properties(formula-clip PROPERTIES INSTALL_RPATH "")

# ---- Debian package -------------------------------------------------------


set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME formula-clip)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Formula Clip developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Clip a formula anywhere on the screen and copy it as LaTeX")
set(CPACK_PACKAGE_DESCRIPTION
  "Press the round button and drag a rectangle over a formula anywhere on the
screen: the clip is shown, sent over HTTPS to a math-recognition service, and
the LaTeX answer is typeset, copied to the clipboard and announced in the
window. Only the clip is sent, to the service address fixed at build time.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FORMULACLIP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Libraries the program links come from dpkg-shlibdeps (dpkg-dev); Qt Svg's
# image plugin comes with the Qt Svg library found there. What the program
# loads by name at run time cannot be seen that way and is listed here: the
# QML modules that its QML and the Material style import, the platform
# plugins, the OpenSSL that Qt's TLS plugin opens, and the font the Material
# style is drawn in. scripts/package-smoke-test.sh checks the result against
# what the running program really loads.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, \
qml6-module-qtquick-window, qml6-module-qtqml-workerscript, \
qt6-qpa-plugins, libssl3, fonts-roboto")
# Wayland sessions: the native platform plugin (the clip itself comes from
# the desktop's screenshot portal there). X11: Qt's plugin opens libXcursor by
# name to draw the desktop's cursor theme, the selection overlay's cross-hair
# included, and falls back to the server's plain cursors without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, libxcursor1")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-desktop-portal")

include(CPack)
