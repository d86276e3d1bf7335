#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the fuzz targets share: a process-wide temporary home and input files in it.
namespace Tavro::Fuzz {

// Points HOME, the XDG folders and the tool root at folders of one temporary folder, once per
// process, so that no input reaches the user's files or runs a real tool; the folder is removed
// at exit. Returns the folder.
const std::string& Home();

// Writes the input to a file of the temporary home named AName and returns its path.
std::string WriteInput(const std::string& AName, const uint8_t* AData, size_t ASize);

} // namespace Tavro::Fuzz
