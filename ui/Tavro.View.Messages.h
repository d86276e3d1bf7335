#pragma once

#include "Tavro.Interfaces.h"

#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>

namespace Ui {
class TMessagesView;
}

namespace Tavro {

class TMessagesLogListener;
class TTavroConfig;

// Shows the application log while it is written, one time-stamped line per message. It lives for
// the whole run; closing it only hides it.
class TMessagesView : public QWidget {
  Q_OBJECT

public:
  static constexpr const char* cTimeStampFormat = "yyyy/mm/dd hh:nn:ss.zzz";

  explicit TMessagesView(QWidget* AOwner = nullptr);
  ~TMessagesView() override;

  // What a line is, as far as showing the window goes.
  enum TLineKind { cOtherLine, cErrorLine, cJobLine };

  // Above 0 the window may bring itself up on new messages (when the settings ask for it): for
  // an error, and for a line of a job the user started while no window of the program is in
  // front (a tool window shows its job's progress itself). Lines the program logs by itself, at
  // start-up say, never bring it up.
  int Tag() const { return FTag; }
  void SetTag(int AValue) { FTag = AValue; }

  // The listener operation; any thread. The time stamp is taken here, on the calling thread;
  // the line is added on the UI thread, and a caller on another thread waits until it is there.
  void Log(const std::string& AMessage, TLogLevel ALevel);

  QStringList Lines() const;
  // What the window shows for a logged (escaped) message: the time stamp, one blank and the
  // message, whose escaped line breaks become lines indented under the stamp.
  static std::string ShownLines(const std::string& AStamp, const std::string& AMessage);

protected:
  void showEvent(QShowEvent* AEvent) override;

private:
  std::unique_ptr<Ui::TMessagesView> FUi;
  std::shared_ptr<TMessagesLogListener> FListener;
  int FTag = 0;
  bool FPlaced = false;

  friend class TMessagesLogListener;
  void AddLine(const std::string& AStamp, const std::string& AMessage, TLineKind AKind);
  bool ShowsItselfFor(TLineKind AKind) const;
  void Clear();
  void CenterOnScreen();
};

} // namespace Tavro
