#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class QSaveFile;

namespace OV {

// The application's name, which names its folders, its settings file and its log lines. A
// constant rather than the executable's name, which differs between the platforms ("tavro" on
// Linux, "Tavro" inside the Mac bundle) and would move the folders with it. (The Mac's volumes
// ignore case: this is the folder Public/Tavro there.)
inline constexpr const char* cAppName = "tavro";

// The application's folders. Every folder named here is created when missing (unless the process
// only reads, below); creation failures surface in the file operation that follows.
class TPathHelper {
public:
  // For a process that only reads what is there (the listings and the health check): the
  // application's folders are named but never created, and the settings are not written.
  static void SetReadOnly(bool AReadOnly);
  static bool IsReadOnly();
  // File name of the running executable without its extension.
  static std::string GetAppName();
  // The user's home folder ($HOME, else the password database).
  static std::string GetHomePath();
  // The user's Public folder joined with the application name (and AAppFolder when given).
  // ~/Public is the folder that the Mac's File Sharing offers every user, so the application's
  // folder in it (settings, logs, decoded profiles) and every folder below it are made
  // owner-only (0700), and the files in it too (NewFileMode).
  static std::string GetAppDocumentsPath(const std::string& AAppFolder = "");
  static std::string GetAppDocumentsFile(const std::string& AFileName,
                                         const std::string& AAppFolder = "");
  // The per-user application data folder joined with the application name (and AFolder).
  static std::string GetAppSupportPath(const std::string& AFolder = "");
  static std::string GetAppSupportFile(const std::string& AFileName,
                                       const std::string& AFolder = "");
  // The user's Library folder (~/Library).
  static std::string GetUserLibraryPath();
  static std::string GetTempPath();
  static bool PathExists(const std::string& APath);
  // Joins two path parts without doubling the separator; an empty part adds nothing.
  static std::string Combine(const std::string& A, const std::string& B);
  // The permission bits for a new file AFileName: owner-only (0600) inside the application
  // documents folder, AOtherwise elsewhere.
  static unsigned NewFileMode(const std::string& AFileName, unsigned AOtherwise = 0644);
  // Takes every permission of the group and of others off the application documents folder and
  // everything in it, as they would be made now; links are neither followed nor changed. Answers
  // how many folders and files were wider (0 for a folder that is fine or missing); AError names
  // what could not be narrowed (empty when all went well).
  static size_t NarrowAppDocuments(std::string& AError);
};

// The mode argument that stands for TPathHelper::NewFileMode of the file (0600 in the documents
// folder, 0644 elsewhere).
inline constexpr unsigned cModeByFolder = ~0u;

class TDirectoryHelper {
public:
  static bool Exists(const std::string& ADirectory);
  // Creates the folder and its parents; true when it exists afterwards.
  static bool ForceDirectories(const std::string& ADirectory);
};

// Platform part: where the folders lie.
namespace Platform {
std::string PublicFolder();
std::string AppSupportBase();
std::string ExecutablePath();
} // namespace Platform

} // namespace OV

namespace OV {

// A file replaced whole once it is written: the data goes to a temporary file in the same folder
// (Qt's QSaveFile, opened close-on-exec), which is flushed to disk and then renamed over the
// file, so that readers see the old file or the new one, never a torn one. Until Commit nothing
// changes, and a writer that goes without committing leaves the file as it was. Each step answers
// false after a failure, with ErrorText saying what failed; the steps after it do nothing.
class TAtomicFileWriter {
public:
  TAtomicFileWriter();
  ~TAtomicFileWriter();
  TAtomicFileWriter(const TAtomicFileWriter&) = delete;
  TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

  // AMode sets the permission bits of the new file, whatever the umask and the old file's bits.
  bool Open(const std::string& AFileName, unsigned AMode = cModeByFolder);
  bool Write(std::string_view AData);
  bool Commit();
  const std::string& ErrorText() const { return FError; }

private:
  bool Fail(const std::string& AWhat);

  std::unique_ptr<QSaveFile> FFile;
  std::string FFileName;
  std::string FError;
};

// What reading a small file whole gave: its text, or that there is no file, or why the file that
// is there cannot be read.
struct TBoundedRead {
  enum class TOutcome { Read, Missing, Unreadable };
  TOutcome Outcome = TOutcome::Missing;
  // For Unreadable: what stands in the way, as a phrase ("it is a FIFO, not a regular file",
  // "Permission denied").
  std::string Reason;
  // For Unreadable: what is there is not a regular file (a link to none, a path through a file
  // or a loop of links), or is too large; false when the system refused to open or read it
  // (permissions, say).
  bool NotARegularFile = false;

  bool IsRead() const { return Outcome == TOutcome::Read; }
  bool IsMissing() const { return Outcome == TOutcome::Missing; }
  bool IsUnreadable() const { return Outcome == TOutcome::Unreadable; }
};

class TFileHelper {
public:
  // Settings and similar files are small: what is larger is no such file.
  static constexpr size_t cMaxSmallFileSize = 1024 * 1024;
  // Reads AFileName whole when it is a regular file of at most AMax bytes. It is opened without
  // blocking, so that a FIFO or a device in its place (or a link to one) cannot stall the caller,
  // and looked at through the open descriptor before anything is read. Missing only when there is
  // no such name at all; a link that leads nowhere is there, and unreadable.
  static TBoundedRead ReadSmallFile(const std::string& AFileName, std::string& AContent,
                                    size_t AMax = cMaxSmallFileSize);
  // Replaces AFileName with AContent through TAtomicFileWriter. AMode sets the permission bits
  // of the new file. Raises EInOutError on failure.
  static void WriteAllTextAtomic(const std::string& AFileName, const std::string& AContent,
                                 unsigned AMode = cModeByFolder);
  // The whole file, of any size; false when it cannot be read or is no regular file (opened as
  // ReadSmallFile opens it, so that a FIFO or a device in its place cannot stall the caller).
  static bool ReadAllText(const std::string& AFileName, std::string& AContent);
  // Adds AText at the end of AFileName, made when missing; false when it could not be written.
  static bool AppendText(const std::string& AFileName, const std::string& AText);
  // A name next to AFileName ending in ASuffix (then .1, .2, …) that no file has yet.
  static std::string UnusedName(const std::string& AFileName, const std::string& ASuffix);
};

} // namespace OV
