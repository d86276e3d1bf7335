# The Mac application bundle, included by app/ where the program is made: Tavro.app with its Info.plist (no Dock icon: LSUIElement), the
# icon, and the LaunchAgent of the headless service, which points into the bundle in
# /Applications.
set(TAVRO_MACOS_MINIMUM "10.15" CACHE STRING "The oldest macOS the bundle says it runs on")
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
