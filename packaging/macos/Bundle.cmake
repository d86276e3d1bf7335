# The Mac application bundle, included by app/ where the program is made: Tavro.app with its Info.plist (no Dock icon: LSUIElement), the
# icon, and the LaunchAgent of the headless service, which points into the bundle in
# /Applications.
# The oldest macOS in Info.plist is the compilers' deployment target (DeploymentTarget.cmake).
set(TAVRO_MACOS_MINIMUM "${CMAKE_OSX_DEPLOYMENT_TARGET}")
set(TAVRO_BUNDLE_EXECUTABLE Tavro)
if(TAVRO_PRERELEASE)
  set(TAVRO_PRERELEASE_ENTRY "\t<key>Prerelease</key>\n\t<string>${TAVRO_PRERELEASE}</string>\n")
else()
  set(TAVRO_PRERELEASE_ENTRY "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.plist.in ${CMAKE_BINARY_DIR}/packaging/macos/Info.plist @ONLY)

# The icon: the status picture rendered into an iconset here, made an .icns by Apple's iconutil.
set(iconset ${CMAKE_BINARY_DIR}/packaging/macos/Tavro.iconset)
set(icns ${CMAKE_BINARY_DIR}/packaging/macos/Tavro.icns)
add_custom_command(OUTPUT ${icns}
  COMMAND tavro_make_iconset ${PROJECT_SOURCE_DIR}/resources/icons/status.svg ${iconset}
  COMMAND /usr/bin/iconutil -c icns -o ${icns} ${iconset}
  DEPENDS tavro_make_iconset ${PROJECT_SOURCE_DIR}/resources/icons/status.svg VERBATIM)
set_source_files_properties(${icns} PROPERTIES MACOSX_PACKAGE_LOCATION Resources GENERATED TRUE)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/com.tavro.Tavro.plist PROPERTIES
  MACOSX_PACKAGE_LOCATION Resources)
target_sources(tavro PRIVATE ${icns} ${CMAKE_CURRENT_LIST_DIR}/com.tavro.Tavro.plist)

set_target_properties(tavro PROPERTIES
  MACOSX_BUNDLE TRUE
  OUTPUT_NAME ${TAVRO_BUNDLE_EXECUTABLE}
  MACOSX_BUNDLE_INFO_PLIST ${CMAKE_BINARY_DIR}/packaging/macos/Info.plist)
install(TARGETS tavro BUNDLE DESTINATION Applications)

# The headless service beside the tray application, where the LaunchAgent starts it; inside the
# bundle it reads the bundle's Info.plist as its own (the version, the identifier).
set_target_properties(tavro-service PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${TAVRO_BUNDLE_EXECUTABLE}.app/Contents/MacOS)
install(TARGETS tavro-service RUNTIME DESTINATION Applications/${TAVRO_BUNDLE_EXECUTABLE}.app/Contents/MacOS)

# What runs from /Applications without a Homebrew prefix: both programs look for their libraries
# in the bundle's Frameworks folder (Homebrew's Qt names itself by @rpath, and the build tree's
# RPATH is dropped at install), and macdeployqt copies Qt, its plug-ins and every other library
# from outside the system (libplist, libzip, libimobiledevice, OpenSSL) there, for the tray
# application and for tavro-service beside it (-executable). Then the assembled bundle is signed
# once, inside out (finish-bundle).
set_target_properties(tavro tavro-service PROPERTIES INSTALL_RPATH "@executable_path/../Frameworks")
set(qt_bin "")
if(TARGET Qt6::qmake)
  foreach(property IMPORTED_LOCATION IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_NOCONFIG)
    get_target_property(qmake Qt6::qmake ${property})
    if(qmake AND NOT qt_bin)
      get_filename_component(qt_bin "${qmake}" DIRECTORY)
    endif()
  endforeach()
endif()
find_program(TAVRO_MACDEPLOYQT macdeployqt HINTS ${qt_bin} "${QT6_INSTALL_PREFIX}/bin")
install(CODE "
  set(bundle \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/Applications/${TAVRO_BUNDLE_EXECUTABLE}.app\")
  execute_process(
    COMMAND \"${PROJECT_SOURCE_DIR}/packaging/macos/finish-bundle\" \"\${bundle}\"
      --identifier \"${TAVRO_BUNDLE_IDENTIFIER}\"
      --entitlements \"${PROJECT_SOURCE_DIR}/packaging/macos/Tavro.entitlements\"
      --macdeployqt \"${TAVRO_MACDEPLOYQT}\"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"The bundle \${bundle} could not be finished (deployed and signed)\")
  endif()")
