# The oldest macOS the Mac bundle runs on, read before project() because the compilers take it
# from there (-mmacosx-version-min): CMAKE_OSX_DEPLOYMENT_TARGET is the one setting, and the
# bundle's LSMinimumSystemVersion is filled from it (Bundle.cmake), so that Launch Services lets in
# exactly the Macs that dyld accepts. Qt 6.9, as Homebrew ships it, runs on macOS 12 and later:
# the floor of 10.15 is gone. (Homebrew builds its bottles for the macOS they are poured on, so
# the frameworks copied into the bundle may ask for a newer one still: finish-bundle raises
# LSMinimumSystemVersion to what they need, and says so.)
if(CMAKE_HOST_APPLE AND NOT CMAKE_OSX_DEPLOYMENT_TARGET)
  set(CMAKE_OSX_DEPLOYMENT_TARGET "12.0" CACHE STRING "The oldest macOS the bundle runs on")
endif()
