#pragma once

#include "Tavro.API.h"

#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>

class QListWidget;
class QListWidgetItem;
class QMenu;

namespace OV {
class TSaveDialog;
}

namespace Ui {
class TCertsProfilesView;
}

namespace Tavro {

class TProfilesDelivery;
class TProfilesFetcher;

// Orders identities by Description, ASCII letter case ignored.
class TCertComparerByDescription {
public:
  // Negative, zero or positive.
  static int Compare(const TIdentity& ALeft, const TIdentity& ARight);
  bool operator()(const TIdentity& ALeft, const TIdentity& ARight) const {
    return Compare(ALeft, ARight) < 0;
  }
};

// Lists the signing identities and the installed provisioning profiles with the details of the
// selected profile; copies an identity's name, deletes a profile after asking, and exports a
// profile's device identifiers. Created once with the main view and hidden when closed; every
// showing (and Refresh) fetches both lists anew.
class TCertsProfilesView : public QWidget {
  Q_OBJECT

public:
  static constexpr const char* cDateFormat = "yyyy/mm/dd";
  // The item data that holds an identity's Description.
  static constexpr int cTagStringRole = Qt::UserRole;
  // The item data that is true for a profile that has expired.
  static constexpr int cExpiredRole = Qt::UserRole + 1;

  explicit TCertsProfilesView(QWidget* AOwner = nullptr);
  ~TCertsProfilesView() override;

  // Clears both lists and fetches them again.
  void Reload();
  // Fills the details from the profile at AIndex of the list; clears them for an index outside.
  void SelectedProfile(int AIndex);
  // True from the start of a profile fetch until its result is in the list.
  bool IsFetchingProfiles() const { return FFetchingProfiles; }

  // The file an export writes: ALines in ordinal (case-sensitive) order, each ended by a line
  // feed.
  static std::string DeviceIDsText(QStringList ALines);

  // The profile's expiry has passed.
  static bool IsExpired(const TProfile& AProfile);

protected:
  void showEvent(QShowEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
  std::unique_ptr<Ui::TCertsProfilesView> FUi;
  TCertComparerByDescription FCertComparer;
  std::unique_ptr<TProfilesFetcher> FProfilesFetcher;
  std::unique_ptr<OV::TSaveDialog> FSaveDialog;
  std::shared_ptr<TProfilesDelivery> FDelivery;
  QMenu* FCertsPopupMenu = nullptr;
  QMenu* FProfilesPopupMenu = nullptr;
  // The profiles of the last fetch, as the list shows them.
  TProfiles FProfiles;
  bool FFetchingProfiles = false;
  // A Refresh came while a profile fetch was running; the fetcher runs one fetch at a time.
  bool FRefetchProfiles = false;
  bool FPlaced = false;

  friend class TProfilesDelivery;
  void FetchProfiles();
  void IdentitiesFetched(TIdentities AIdentities);
  void ProfilesFetched(const TProfiles& AProfiles);
  void SelectFirstProfile();
  // The list entry of AProfile: its name, with its UUID when another profile has that name;
  // greyed when it has expired.
  QListWidgetItem* ProfileItem(const TProfile& AProfile) const;
  void ClearDetails();
  QStringList DeviceLines() const;
  static QListWidgetItem* SelectedItem(const QListWidget* AList);

  void CertsPopupMenuPopup();
  void ProfilesPopupMenuPopup();
  void CopyActionExecute();
  void DeleteActionExecute();
  void DeleteSelectedProfile();
  void ExportDeviceIDsButtonClick();
  void ExportDeviceIDs(const std::string& AFileName);
  void CenterOnScreen();
};

} // namespace Tavro
