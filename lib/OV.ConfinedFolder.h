#pragma once

#include "OV.FileDescriptor.h"

#include <memory>
#include <string>

namespace OV {

// A folder the service may touch, held open by descriptor: everything below it is reached from
// that descriptor one component at a time, never through a symbolic link, so that a name swapped
// for a link after a check cannot lead a removal, a copy or a write elsewhere. Where a tool must
// be given a path, ToolPath resolves it and checks it still names what the descriptor reaches.
// Relative paths are plain names joined by "/" ("." and ".." are refused); the empty path is the
// folder itself. Failures leave errno telling why (ELOOP: a link on the way).
class TConfinedFolder {
public:
  TConfinedFolder() = default;
  // Opens AResolvedPath, an absolute path without links (resolve it first): any link on it, or
  // put there meanwhile, refuses it (ELOOP). Empty on failure.
  static TConfinedFolder Open(const std::string& AResolvedPath);

  bool IsOpen() const { return FFolder && FFolder->IsOpen(); }
  explicit operator bool() const { return IsOpen(); }
  int Fd() const { return FFolder ? FFolder->Get() : -1; }
  // The path it was opened as; the paths of entries below it start with it.
  const std::string& Path() const { return FPath; }
  std::string PathOf(const std::string& ARelative) const;

  // The folder ARelative below this one; empty on failure (ELOOP when a component is a link).
  TConfinedFolder Folder(const std::string& ARelative) const;

  enum class TKind { Missing, File, Folder, Link, Other };
  // What ARelative is, its last component not followed; Missing also when a folder on the way
  // cannot be opened (a link there gives Link).
  TKind KindOf(const std::string& ARelative) const;

  // Removes the entry AName of this folder and, for a folder, everything below it. Links are
  // removed themselves, never followed. A missing entry counts as removed. False with AError.
  bool Remove(const std::string& AName, std::string& AError) const;
  // Makes the folder AName (no parents); false with AError when it cannot, or is already there.
  bool MakeFolder(const std::string& AName, std::string& AError) const;
  // Copies the entry AName of ASource into this folder under the same name: file contents and
  // permission bits, folders with their contents, links as links (not followed). The entry must
  // not be here yet. False with AError.
  bool CopyIn(const TConfinedFolder& ASource, const std::string& AName, std::string& AError) const;
  // Writes the file AName (replaced when there, never through a link). False with AError.
  bool WriteFile(const std::string& AName, const std::string& AContent, std::string& AError) const;
  // Reads the regular file ARelative (a link is refused). False when it cannot.
  bool ReadFile(const std::string& ARelative, std::string& AContent) const;

  // The path of ARelative to hand a tool, checked right before it runs: with every link resolved
  // it is still this folder's path joined with ARelative, and it names the very file or folder
  // that the descriptor reaches. Empty, with ARefusal, otherwise.
  std::string ToolPath(const std::string& ARelative, std::string& ARefusal) const;

private:
  TConfinedFolder(std::shared_ptr<const TFileDescriptor> AFolder, std::string APath)
      : FFolder(std::move(AFolder)), FPath(std::move(APath)) {}

  std::shared_ptr<const TFileDescriptor> FFolder;
  std::string FPath;
};

} // namespace OV
