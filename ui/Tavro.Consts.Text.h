#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// Texts the windows show, in English; each is the source text for the translator.
namespace Tavro {

inline constexpr const char* SStart = "Start";
inline constexpr const char* SStop = "Stop";
inline constexpr const char* SNotarize = "Notarize";
inline constexpr const char* SProcessCaptionNotarization = "Notarization";
inline constexpr const char* SOutcomeCaptionSucceeded = "succeeded";
inline constexpr const char* SOutcomeCaptionFailed = "failed";
inline constexpr const char* SPleaseCheckMessagesWindow =
    "Please check the messages window for possible causes";
inline constexpr const char* SInstallerGenerationOutcome = "Installer generation %s";
inline constexpr const char* SInstallerGenerationPlusNotarizationOutcome =
    "Installer generation and notarization %s";
inline constexpr const char* SInstallerNotarizationOutcome = "Installer notarization %s";
inline constexpr const char* SSelectApplication = "Select application";
inline constexpr const char* SSelectTargetFolder = "Select target folder";
inline constexpr const char* SNoApplicationCertsFound =
    "No Developer ID Application certificates found";
inline constexpr const char* SNoInstallerCertsFound =
    "No Developer ID Installer certificates found";
inline constexpr const char* SDeleteSelectedItem = "Delete the selected item?";
inline constexpr const char* SDeleteProfileToTrash =
    "Delete the profile \"%s\" (%s)? It goes to the Trash.";
inline constexpr const char* SProfileDeletedWithoutTrash =
    "There is no Trash here, so the profile \"%s\" was deleted for good.";
inline constexpr const char* SProfileNotDeleted = "The profile \"%s\" could not be deleted.";
inline constexpr const char* SExport = "Export";
inline constexpr const char* SDeviceIDsNotExported = "The device IDs could not be exported:";
inline constexpr const char* SNotAnAppBundle = "%s is not an .app bundle";
inline constexpr const char* SReplaceExisting = "%s exists already. Replace it?";
inline constexpr const char* SBuildIPAFailed = "Building the IPA of %s failed:";
inline constexpr const char* SIPAReady = "The IPA is ready: %s";
inline constexpr const char* SProvidersNotListed = "The providers could not be listed";
inline constexpr const char* SStapleFailedOutcome =
    "%s succeeded, but the ticket could not be stapled";
inline constexpr const char* SPackageNotarizedStapleFailed =
    "The package is notarized, but the ticket could not be stapled";
inline constexpr const char* STerminalNotFound =
    "The terminal %s named by TERMINAL was not found; install it, or set TERMINAL to a terminal "
    "that is installed";
inline constexpr const char* SNoTerminalFound =
    "No terminal emulator was found; install a terminal such as xterm or gnome-terminal, or set "
    "TERMINAL to one";
inline constexpr const char* STerminalNotStarted =
    "The terminal %s could not be started; check that it starts on its own, or set TERMINAL to "
    "another terminal";
inline constexpr const char* SSelectPAServer = "Select PAServer installation";
inline constexpr const char* SNotAPAServer = "%s is not a PAServer installation";
inline constexpr const char* SNoPAServers =
    "No PAServer added yet.\nChoose Add\u2026 to add a PAServer installation.";
inline constexpr const char* SPortSaved = "This port is saved already";
inline constexpr const char* SPAServerRunning = "%s is running already";
inline constexpr const char* SPAServerStarted = "%s started in a terminal";
inline constexpr const char* SPortRange = "Port must be 1\u201365535";
inline constexpr const char* SChooseNotarizeTarget = "Choose an app, disk image or package";
inline constexpr const char* SEnterBundleID = "Enter the bundle identifier";
inline constexpr const char* SEnterCredentials = "Enter the Apple ID and app-specific password";
inline constexpr const char* SEnterKeychainProfile = "Enter the name of the keychain profile";
inline constexpr const char* SEnterApiKey = "Enter the API key's ID, issuer ID and .p8 file";
inline constexpr const char* SCredentials = "Credentials";
inline constexpr const char* SCredentialsAppleID = "Apple ID and password";
inline constexpr const char* SCredentialsKeychainProfile = "Keychain profile";
inline constexpr const char* SCredentialsApiKey = "API key";
inline constexpr const char* SKeychainProfile = "Keychain Profile";
inline constexpr const char* SApiKeyID = "API Key ID";
inline constexpr const char* SApiIssuerID = "API Issuer ID";
inline constexpr const char* SApiKeyFile = "API Key File (.p8)";
inline constexpr const char* SLookingForCertificates = "Looking for certificates\u2026";
inline constexpr const char* SChooseCertificate = "Choose a certificate";
inline constexpr const char* SChooseApp = "Choose an app";
inline constexpr const char* SEnterDestination = "Enter the install location";
inline constexpr const char* SEnterPackageID = "Enter the package identifier";
inline constexpr const char* SEnterVersion = "Enter the version";
inline constexpr const char* SSleepTimeRange =
    "Notarization sleep time must be at least 10 seconds";
inline constexpr const char* SBindAddressInvalid = "The bind address is no IP address";
inline constexpr const char* SAllowedClientsInvalid =
    "Each allowed client must be an IP address or range";
inline constexpr const char* SSelectNotarizeTarget = "Select app, disk image or package";
inline constexpr const char* SSelectPackage = "Select package";
inline constexpr const char* SExportDeviceIDs = "Export device IDs";
inline constexpr const char* SExpiredDate = "%s (expired)";
inline constexpr const char* SExpiresInDays = "%s (expires in %s days)";

// The steps of the desktop jobs, as their windows and the log name them.
inline constexpr const char* SStepBuildingPackage = "Building the package\u2026";
inline constexpr const char* SStepSigning = "Signing\u2026";
inline constexpr const char* SStepUploading = "Uploading for notarization\u2026";
inline constexpr const char* SStepWaitingForApple = "Waiting for Apple\u2026";
inline constexpr const char* SStepWaitingForAppleMinutes = "Waiting for Apple (%s min)\u2026";
inline constexpr const char* SStepStapling = "Stapling\u2026";
inline constexpr const char* SStepBuildingIPA = "Building the IPA\u2026";
inline constexpr const char* SCancelling = "Cancelling\u2026";
inline constexpr const char* SCancel = "Cancel";
inline constexpr const char* SJobRunning = "Job running: %s";
inline constexpr const char* SJobCancelled = "%s was cancelled.";
inline constexpr const char* SLeftUndone = "Left undone: %s";
inline constexpr const char* SShowInFinder = "Show in Finder";
inline constexpr const char* SShowInFolder = "Show in Folder";
inline constexpr const char* SOpenMessages = "Open Messages";
inline constexpr const char* SCreatedFile = "File: %s";
inline constexpr const char* SChooseProvider = "Choose a provider";
inline constexpr const char* SLookingForProviders = "Looking for providers\u2026";
inline constexpr const char* SBuildIPAHint =
    "Check that the app was built for a device and signed with a provisioning profile, then "
    "build the IPA again.";

inline constexpr const char* SQuitApp = "Quit %s";
inline constexpr const char* SServingOnPort = "serving on port %s";
inline constexpr const char* SStopped = "stopped";
// The captions of the file kinds that the file dialogs offer (Tavro.FileDialogs).
inline constexpr const char* SApplications = "Applications";
inline constexpr const char* SInstallerFiles = "Installer files";
inline constexpr const char* SNotarizeTargets = "Apps, disk images and packages";
inline constexpr const char* STextFiles = "Text files";

inline constexpr const char* SOptionsNotSaved = "The options could not be saved:";
inline constexpr const char* SStartAtLoginNotChanged = "Starting at login could not be changed:";
inline constexpr const char* SPAServersNotSaved = "The PAServers could not be saved:";
inline constexpr const char* SSettingsUnreadable =
    "Tavro cannot read its settings and does not start:";

// Why the service could not start, as the core and its listener word it (Tavro.Core,
// NB.StandaloneServer); the windows show these in the user's language.
inline constexpr const char* SPortInUse = "Port %s is already in use by another program; choose "
                                          "another port below, or stop the other program";
inline constexpr const char* SPortOutOfRange =
    "Port %s is outside the range 0 to 65535; the server cannot listen on it";
inline constexpr const char* SBindAddressNotIP =
    "Bind address \"%s\" is not an IP address; the server cannot listen on it";

// AFormat with each "%s" filled by the next of AValues, in order; a "%s" without a value stays.
std::string FormatText(const std::string& AFormat, std::initializer_list<std::string> AValues);
std::string FormatText(const std::string& AFormat, const std::vector<std::string>& AValues);
// AText in the user's language when it is one of AFormats filled in: the translated format
// filled with the same values. Any other text comes back as it is.
std::string TranslateFilledText(const std::string& AText,
                                std::initializer_list<const char*> AFormats);

} // namespace Tavro
