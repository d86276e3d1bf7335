#include "OV.DateUtils.h"

#include "OV.SysUtils.h"

#include <QLocale>
#include <QString>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace OV {

namespace {

// Days since 1970-01-01 of a civil date; a day past the month's end counts on into the next month.
int64_t DaysFromCivil(int AYear, int AMonth, int ADay) {
  using namespace std::chrono;
  const sys_days First{year{AYear} / month{static_cast<unsigned>(AMonth)} / 1};
  return (First + days{ADay - 1}).time_since_epoch().count();
}

void CivilFromDays(int64_t ADays, int& AYear, int& AMonth, int& ADay) {
  using namespace std::chrono;
  const year_month_day Date{sys_days{days{ADays}}};
  AYear = static_cast<int>(Date.year());
  AMonth = static_cast<int>(static_cast<unsigned>(Date.month()));
  ADay = static_cast<int>(static_cast<unsigned>(Date.day()));
}

int64_t ToMilliSeconds(TDateTime ADateTime) {
  return static_cast<int64_t>(std::llround((ADateTime - cUnixDateDelta) * cMSecsPerDay));
}

TDateTime FromMilliSeconds(int64_t AMs) {
  return static_cast<double>(AMs) / cMSecsPerDay + cUnixDateDelta;
}

int64_t UnixNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The local time less UTC at that instant, from the two broken-down forms (tm_gmtoff would say
// it at once, but POSIX lacks it).
int64_t LocalOffsetSeconds(time_t AUnix) {
  struct tm Local {};
  struct tm UTC {};
  localtime_r(&AUnix, &Local);
  gmtime_r(&AUnix, &UTC);
  return UTCTimeToUnix(Local) - UTCTimeToUnix(UTC);
}

std::string MonthName(int AMonth, bool AShort) {
  return QLocale::system()
      .monthName(AMonth, AShort ? QLocale::ShortFormat : QLocale::LongFormat)
      .toStdString();
}

int DaysInMonth(int AYear, int AMonth) {
  using namespace std::chrono;
  const year_month_day_last Last{year{AYear} / month{static_cast<unsigned>(AMonth)} / last};
  return static_cast<int>(static_cast<unsigned>(Last.day()));
}

// A cursor over an ISO 8601 text; every reader consumes only what it accepts.
class TISO8601Scanner {
public:
  explicit TISO8601Scanner(const std::string& AText) : FText(AText) {}

  bool AtEnd() const { return FPos == FText.size(); }
  bool Skip(char AChar) {
    if (AtEnd() || FText[FPos] != AChar)
      return false;
    ++FPos;
    return true;
  }
  bool SkipAny(const char* AChars) {
    if (AtEnd() || FText[FPos] == '\0' || !std::strchr(AChars, FText[FPos]))
      return false;
    ++FPos;
    return true;
  }
  char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }
  bool PeekDigit() const { return std::isdigit(static_cast<unsigned char>(Peek())) != 0; }
  bool Number(size_t ACount, int& AValue) {
    if (FPos + ACount > FText.size())
      return false;
    int Value = 0;
    for (size_t I = 0; I < ACount; ++I) {
      const char C = FText[FPos + I];
      if (!std::isdigit(static_cast<unsigned char>(C)))
        return false;
      Value = Value * 10 + (C - '0');
    }
    FPos += ACount;
    AValue = Value;
    return true;
  }
  // Digits of a decimal fraction as milliseconds, rounded.
  bool Fraction(int& AMilliSeconds) {
    double Scale = 0.1, Value = 0;
    bool Any = false;
    while (PeekDigit()) {
      Value += (FText[FPos++] - '0') * Scale;
      Scale /= 10;
      Any = true;
    }
    AMilliSeconds = static_cast<int>(std::lround(Value * 1000));
    return Any;
  }

private:
  const std::string& FText;
  size_t FPos = 0;
};

bool ReadISODate(TISO8601Scanner& S, int& Y, int& M, int& D) {
  if (!S.Number(4, Y))
    return false;
  const bool Extended = S.Skip('-');
  if (!S.Number(2, M) || (Extended && !S.Skip('-')) || !S.Number(2, D))
    return false;
  return M >= 1 && M <= 12 && D >= 1 && D <= DaysInMonth(Y, M);
}

bool ReadISOTime(TISO8601Scanner& S, int& H, int& Mi, int& Sec, int& Ms) {
  if (!S.Number(2, H))
    return false;
  const bool Extended = S.Skip(':');
  if (!S.Number(2, Mi))
    return false;
  if ((Extended && S.Skip(':')) || (!Extended && S.PeekDigit())) {
    if (!S.Number(2, Sec))
      return false;
    if (S.SkipAny(".,") && !S.Fraction(Ms))
      return false;
  }
  if (H == 24)
    return Mi == 0 && Sec == 0 && Ms == 0;
  return H < 24 && Mi < 60 && Sec < 60;
}

// The zone designator as minutes east of UTC; none means UTC.
bool ReadISOZone(TISO8601Scanner& S, int& AMinutes) {
  if (S.AtEnd() || S.SkipAny("Zz"))
    return true;
  const char Sign = S.Peek();
  if (!S.SkipAny("+-"))
    return false;
  int H = 0, M = 0;
  if (!S.Number(2, H))
    return false;
  if (S.Skip(':') ? !S.Number(2, M) : (S.PeekDigit() && !S.Number(2, M)))
    return false;
  if (H > 23 || M > 59)
    return false;
  AMinutes = (Sign == '-' ? -1 : 1) * (H * 60 + M);
  return true;
}

} // namespace

TDateTime NowUTC() {
  return FromMilliSeconds(UnixNowMs());
}

namespace {
std::function<TDateTime()>& NowFunction() {
  static std::function<TDateTime()> Function;
  return Function;
}
} // namespace

void SetNowFunction(std::function<TDateTime()> ANow) {
  NowFunction() = std::move(ANow);
}

TDateTime Now() {
  if (const auto& Override = NowFunction())
    return Override();
  return UTCToLocal(NowUTC());
}

TDateTime UnixToDateTime(int64_t ASeconds) {
  return FromMilliSeconds(ASeconds * 1000);
}

int64_t DateTimeToUnix(TDateTime ADateTime) {
  return static_cast<int64_t>(std::floor(static_cast<double>(ToMilliSeconds(ADateTime)) / 1000.0));
}

TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond,
                         int AMilliSecond) {
  const int64_t Days = DaysFromCivil(AYear, AMonth, ADay);
  const int64_t Ms = ((Days * 24 + AHour) * 60 + AMinute) * 60000 + ASecond * 1000 + AMilliSecond;
  return FromMilliSeconds(Ms);
}

void DecodeDateTime(TDateTime ADateTime, int& AYear, int& AMonth, int& ADay, int& AHour,
                    int& AMinute, int& ASecond, int& AMilliSecond) {
  const int64_t Ms = ToMilliSeconds(ADateTime);
  int64_t Days = Ms / 86400000;
  int64_t Rest = Ms % 86400000;
  if (Rest < 0) {
    Rest += 86400000;
    --Days;
  }
  CivilFromDays(Days, AYear, AMonth, ADay);
  AHour = static_cast<int>(Rest / 3600000);
  AMinute = static_cast<int>(Rest / 60000 % 60);
  ASecond = static_cast<int>(Rest / 1000 % 60);
  AMilliSecond = static_cast<int>(Rest % 1000);
}

TDateTime UTCToLocal(TDateTime AUTC) {
  const time_t Unix = static_cast<time_t>(DateTimeToUnix(AUTC));
  return AUTC + static_cast<double>(LocalOffsetSeconds(Unix)) / cSecsPerDay;
}

TDateTime LocalToUTC(TDateTime ALocal) {
  // The offset is looked up at the local time taken as UTC, then once more at the result, which
  // settles the instants next to a daylight-saving change.
  time_t Guess = static_cast<time_t>(DateTimeToUnix(ALocal));
  int64_t Offset = LocalOffsetSeconds(Guess);
  Offset = LocalOffsetSeconds(Guess - Offset);
  return ALocal - static_cast<double>(Offset) / cSecsPerDay;
}

std::string FormatDateTime(const std::string& AFormat, TDateTime ADateTime) {
  int Y, Mo, D, H, Mi, S, Ms;
  DecodeDateTime(ADateTime, Y, Mo, D, H, Mi, S, Ms);
  std::string Out;
  char Buf[16];
  auto Count = [&](size_t I, char C) {
    size_t N = 0;
    while (I + N < AFormat.size() && (AFormat[I + N] | 0x20) == C)
      ++N;
    return N;
  };
  auto Put = [&](int Value, int Width) {
    std::snprintf(Buf, sizeof Buf, "%0*d", Width, Value);
    Out += Buf;
  };
  for (size_t I = 0; I < AFormat.size();) {
    const char C = static_cast<char>(AFormat[I] | 0x20);
    if (AFormat[I] == '"') {
      const size_t End = AFormat.find('"', I + 1);
      const size_t Stop = End == std::string::npos ? AFormat.size() : End;
      Out += AFormat.substr(I + 1, Stop - I - 1);
      I = Stop + 1;
      continue;
    }
    const size_t N = Count(I, C);
    switch (C) {
    case 'y':
      if (N >= 4)
        Put(Y, 4);
      else
        Put(Y % 100, 2);
      break;
    case 'm':
      if (N >= 3)
        Out += MonthName(Mo, N == 3);
      else
        Put(Mo, N >= 2 ? 2 : 1);
      break;
    case 'd':
      Put(D, N >= 2 ? 2 : 1);
      break;
    case 'h':
      Put(H, N >= 2 ? 2 : 1);
      break;
    case 'n':
      Put(Mi, N >= 2 ? 2 : 1);
      break;
    case 's':
      Put(S, N >= 2 ? 2 : 1);
      break;
    case 'z':
      Put(Ms, N >= 3 ? 3 : 1);
      break;
    default:
      Out += AFormat[I];
      ++I;
      continue;
    }
    I += N;
  }
  return Out;
}

std::string DateToISO8601(TDateTime ADateTime) {
  int Y, Mo, D, H, Mi, S, Ms;
  DecodeDateTime(ADateTime, Y, Mo, D, H, Mi, S, Ms);
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", Y, Mo, D, H, Mi, S, Ms);
  return Buf;
}

bool TryISO8601ToDate(const std::string& AText, TDateTime& AValue) {
  TISO8601Scanner Scanner(AText);
  int Y = 0, Mo = 0, D = 0, H = 0, Mi = 0, S = 0, Ms = 0, ZoneMinutes = 0;
  if (!ReadISODate(Scanner, Y, Mo, D))
    return false;
  if (Scanner.SkipAny("Tt ")) {
    if (!ReadISOTime(Scanner, H, Mi, S, Ms) || !ReadISOZone(Scanner, ZoneMinutes))
      return false;
  }
  if (!Scanner.AtEnd())
    return false;
  AValue = EncodeDateTime(Y, Mo, D, H, Mi - ZoneMinutes, S, Ms);
  return true;
}

TDateTime ISO8601ToDate(const std::string& AText) {
  TDateTime Value = 0;
  if (!TryISO8601ToDate(AText, Value))
    throw EConvertError("'" + AText + "' is not a valid ISO 8601 date and time");
  return Value;
}

int64_t UTCTimeToUnix(const std::tm& ATime) {
  using namespace std::chrono;
  // Months outside 0..11 carry into the year, as timegm does; the day, hour, minute and second
  // simply add up.
  const int64_t Months = static_cast<int64_t>(ATime.tm_year) * 12 + ATime.tm_mon;
  const auto Year = static_cast<int>(Months >= 0 ? Months / 12 : (Months - 11) / 12);
  const auto Month = static_cast<unsigned>(Months - static_cast<int64_t>(Year) * 12);
  const sys_days FirstOfMonth = year{1900 + Year} / month{Month + 1} / day{1};
  const int64_t Days = FirstOfMonth.time_since_epoch().count() + ATime.tm_mday - 1;
  return Days * 86400 + static_cast<int64_t>(ATime.tm_hour) * 3600 +
         static_cast<int64_t>(ATime.tm_min) * 60 + ATime.tm_sec;
}

} // namespace OV
