#include "Tavro.Plist.h"

#include "OV.IOUtils.Helpers.h"
#include "OV.SysUtils.h"

#include "OV.Libplist.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <locale.h>

namespace Tavro {

// Owns the root node of one property list; every handle into the list shares it.
class TPlistDocument {
public:
  explicit TPlistDocument(plist_t ARoot) : FRoot(ARoot) {}
  ~TPlistDocument() { plist_free(FRoot); }
  TPlistDocument(const TPlistDocument&) = delete;
  TPlistDocument& operator=(const TPlistDocument&) = delete;

  // The node at APath, or null when the path no longer leads anywhere.
  plist_t Resolve(const TPlistPath& APath) const {
    plist_t Node = FRoot;
    for (const auto& Step : APath) {
      if (!Node)
        return nullptr;
      if (const auto* Key = std::get_if<std::string>(&Step))
        Node = plist_get_node_type(Node) == PLIST_DICT ? plist_dict_get_item(Node, Key->c_str())
                                                       : nullptr;
      else {
        const uint32_t Index = std::get<uint32_t>(Step);
        Node = plist_get_node_type(Node) == PLIST_ARRAY && Index < plist_array_get_size(Node)
                   ? plist_array_get_item(Node, Index)
                   : nullptr;
      }
    }
    return Node;
  }

private:
  plist_t FRoot;
};

namespace {

// The library reads and writes numbers with the C runtime's locale-dependent functions, while
// the application runs in the user's locale (a decimal comma would turn <real>0.5</real> into 0).
// The "C" locale is put in force for this thread while the library parses or prints.
class TCLocaleScope {
public:
  TCLocaleScope() : FPrevious(CLocale() ? uselocale(CLocale()) : nullptr) {}
  ~TCLocaleScope() {
    if (FPrevious)
      uselocale(FPrevious);
  }
  TCLocaleScope(const TCLocaleScope&) = delete;
  TCLocaleScope& operator=(const TCLocaleScope&) = delete;

private:
  static locale_t CLocale() {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return cLocale;
  }
  locale_t FPrevious;
};

// Days from 1899-12-30 to 2001-01-01, where property-list dates count from.
constexpr double cPlistDateDelta = 36892.0;

plist_type TypeOf(plist_t ANode) {
  return ANode ? plist_get_node_type(ANode) : PLIST_NONE;
}

// Library versions differ in what their getters do with a node of another kind, some asserting,
// and an assertion ends the process: every getter below checks the kind itself first.

// Integers are kept as 64 bits with negatives in two's complement.
int64_t IntegerOf(plist_t ANode) {
  uint64_t Value = 0;
  if (TypeOf(ANode) == PLIST_UINT)
    plist_get_uint_val(ANode, &Value);
  return static_cast<int64_t>(Value);
}

double RealOf(plist_t ANode) {
  double Value = 0;
  if (TypeOf(ANode) == PLIST_REAL)
    plist_get_real_val(ANode, &Value);
  return Value;
}

TValueType ValueTypeOf(plist_t ANode) {
  switch (TypeOf(ANode)) {
  case PLIST_STRING:
    return TValueType::StringValue;
  case PLIST_BOOLEAN:
    return TValueType::BooleanValue;
  case PLIST_UINT: {
    const int64_t Value = IntegerOf(ANode);
    return Value >= INT32_MIN && Value <= INT32_MAX ? TValueType::IntegerValue
                                                    : TValueType::FloatValue;
  }
  case PLIST_REAL:
    return TValueType::FloatValue;
  case PLIST_DATE:
    return TValueType::DateValue;
  case PLIST_DATA:
    return TValueType::DataValue;
  case PLIST_ARRAY:
    return TValueType::ArrayValue;
  case PLIST_DICT:
    return TValueType::DictionaryValue;
  default:
    return TValueType::Unknown;
  }
}

std::string StringOf(plist_t ANode) {
  uint64_t Length = 0;
  const char* Text = plist_get_string_ptr(ANode, &Length);
  return Text ? std::string(Text, Length) : std::string();
}

bool IsScalarText(plist_t ANode) {
  const plist_type Type = TypeOf(ANode);
  return Type == PLIST_STRING || Type == PLIST_UINT || Type == PLIST_REAL || Type == PLIST_BOOLEAN;
}

std::string TextOf(plist_t ANode) {
  switch (TypeOf(ANode)) {
  case PLIST_STRING:
    return StringOf(ANode);
  case PLIST_UINT:
    return std::to_string(IntegerOf(ANode));
  case PLIST_REAL:
    return OV::FloatToShortestText(RealOf(ANode));
  case PLIST_BOOLEAN:
    return plist_bool_val_is_true(ANode) ? "true" : "false";
  default:
    return std::string();
  }
}

bool IsBooleanLike(plist_t ANode) {
  const plist_type Type = TypeOf(ANode);
  return Type == PLIST_BOOLEAN || Type == PLIST_UINT || Type == PLIST_REAL;
}

bool BooleanOf(plist_t ANode) {
  switch (TypeOf(ANode)) {
  case PLIST_BOOLEAN:
    return plist_bool_val_is_true(ANode) != 0;
  case PLIST_UINT:
    return IntegerOf(ANode) != 0;
  case PLIST_REAL:
    return RealOf(ANode) != 0;
  default:
    return false;
  }
}

TBytes BytesOf(plist_t ANode) {
  uint64_t Length = 0;
  const char* Data = nullptr;
  switch (TypeOf(ANode)) {
  case PLIST_DATA:
    Data = OV::Libplist::DataPointer(ANode, &Length);
    break;
  case PLIST_STRING:
    Data = plist_get_string_ptr(ANode, &Length);
    break;
  default:
    break;
  }
  return Data ? TBytes(Data, Data + Length) : TBytes();
}

// The items of an array node, each converted; false (and nothing) for anything but an array.
template <class T, class TConvert>
bool ReadItems(plist_t AArray, std::vector<T>& AValue, TConvert AConvert) {
  AValue.clear();
  if (TypeOf(AArray) != PLIST_ARRAY)
    return false;
  const uint32_t Count = plist_array_get_size(AArray);
  for (uint32_t I = 0; I < Count; ++I)
    AValue.push_back(AConvert(plist_array_get_item(AArray, I)));
  return true;
}

std::string XMLOf(plist_t ANode) {
  TCLocaleScope CLocale;
  return OV::Libplist::ToXML(ANode);
}

// Dates are kept as seconds from 2001 but handed out in 32 bits, which saturate outside
// 1932..2069; those dates are read from their XML text (whole seconds) instead.
TDateTime DateOfXML(plist_t ANode) {
  const std::string XML = XMLOf(ANode);
  const size_t Start = XML.find("<date>");
  const size_t Stop = XML.find("</date>");
  if (Start == std::string::npos || Stop == std::string::npos || Stop < Start)
    return 0;
  TDateTime Value = 0;
  OV::TryISO8601ToDate(XML.substr(Start + 6, Stop - Start - 6), Value);
  return Value;
}

TDateTime UTCDateOf(plist_t ANode) {
  if (TypeOf(ANode) != PLIST_DATE)
    return 0;
  int32_t Seconds = 0, MicroSeconds = 0;
  OV::Libplist::GetDate(ANode, Seconds, MicroSeconds);
  if (Seconds == INT32_MIN || Seconds == INT32_MAX)
    return DateOfXML(ANode);
  // The fraction comes without its sign.
  const double Fraction = MicroSeconds / 1e6;
  const double Total = Seconds < 0 ? Seconds - Fraction : Seconds + Fraction;
  return cPlistDateDelta + Total / OV::cSecsPerDay;
}

plist_t NewDateFromXML(TDateTime AUTC) {
  const std::string Stamp = OV::DateToISO8601(AUTC).substr(0, 19) + "Z";
  const std::string XML =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><date>" + Stamp +
      "</date></plist>";
  plist_t Node = nullptr;
  TCLocaleScope CLocale;
  plist_from_xml(XML.data(), static_cast<uint32_t>(XML.size()), &Node);
  return Node;
}

plist_t NewDate(TDateTime AUTC) {
  const double Seconds = (AUTC - cPlistDateDelta) * OV::cSecsPerDay;
  const long long Micro = std::llround(Seconds * 1e6);
  const long long Whole = Micro / 1000000;
  if (Whole <= INT32_MIN || Whole >= INT32_MAX)
    return NewDateFromXML(AUTC);
  return OV::Libplist::NewDate(static_cast<int32_t>(Whole), static_cast<int32_t>(Micro % 1000000));
}

// The text of a dictionary's key node; false for a node of any other kind.
bool KeyNameOf(plist_t AKey, std::string& AName) {
  if (TypeOf(AKey) != PLIST_KEY)
    return false;
  char* Name = nullptr;
  plist_get_key_val(AKey, &Name);
  if (!Name)
    return false;
  AName = Name;
  std::free(Name);
  return true;
}

// Calls AVisitor with each key name in key order until it answers false.
template <class TVisitor> void ForEachKey(plist_t ADict, TVisitor AVisitor) {
  if (TypeOf(ADict) != PLIST_DICT)
    return;
  plist_dict_iter Iter = nullptr;
  plist_dict_new_iter(ADict, &Iter);
  if (!Iter)
    return;
  for (;;) {
    // Values only: asked for the key as well, the iterator would read it before it can be checked.
    plist_t Value = nullptr;
    plist_dict_next_item(ADict, Iter, nullptr, &Value);
    if (!Value)
      break;
    std::string Name;
    if (KeyNameOf(plist_dict_item_get_key(Value), Name) && !AVisitor(Name))
      break;
  }
  std::free(Iter);
}

// Whether the list can be written as XML. Text holding U+0000 cannot (the XML reader refuses it
// too), yet the binary reader takes it, and the library asserts on reading a key like that.
// libplist 2.2 writes such a NUL out in full, where it shows; 2.3 and later write no XML at all.
bool HasXMLForm(plist_t ARoot) {
  const std::string XML = XMLOf(ARoot);
  return !XML.empty() && XML.find('\0') == std::string::npos;
}

// Without the byte-order mark that some editors write before the XML declaration: the library
// refuses the text with it, where the system's own reader skips it.
bool ReadFileBytes(const std::string& AFileName, std::string& AContent) {
  std::error_code Ec;
  if (!std::filesystem::is_regular_file(AFileName, Ec) ||
      !OV::TFileHelper::ReadAllText(AFileName, AContent))
    return false;
  if (AContent.rfind("\xEF\xBB\xBF", 0) == 0)
    AContent.erase(0, 3);
  return true;
}

} // namespace

// TPlistValueRef

TPlistValueRef::TPlistValueRef(std::shared_ptr<TPlistDocument> ADocument, TPlistPath APath)
    : FDocument(std::move(ADocument)), FPath(std::move(APath)) {}

void* TPlistValueRef::Node() const {
  return FDocument ? FDocument->Resolve(FPath) : nullptr;
}

bool TPlistValueRef::IsNone() const {
  return Node() == nullptr;
}

TValueType TPlistValueRef::GetValueType() const {
  return ValueTypeOf(Node());
}

std::string TPlistValueRef::GetText() const {
  return TextOf(Node());
}

bool TPlistValueRef::GetBoolean() const {
  return BooleanOf(Node());
}

TBytes TPlistValueRef::GetBytes() const {
  return BytesOf(Node());
}

IPlistDictPtr TPlistValueRef::GetDict() const {
  if (TypeOf(Node()) != PLIST_DICT)
    return nullptr;
  return TPlistDict::Create(FDocument, FPath);
}

// TPlistDict

TPlistDict::TPlistDict(std::shared_ptr<TPlistDocument> ADocument, TPlistPath APath)
    : FDocument(std::move(ADocument)), FDict(std::move(APath)) {}

std::shared_ptr<TPlistDict> TPlistDict::Create(std::shared_ptr<TPlistDocument> ADocument,
                                               TPlistPath APath) {
  return std::make_shared<TPlistDict>(std::move(ADocument), std::move(APath));
}

std::shared_ptr<TPlistDict> TPlistDict::CreateEmpty() {
  return Create(std::make_shared<TPlistDocument>(plist_new_dict()));
}

std::shared_ptr<TPlistDict> TPlistDict::LoadFromFile(const std::string& AFileName) {
  std::string Content;
  if (!ReadFileBytes(AFileName, Content) || Content.empty() || Content.size() > UINT32_MAX)
    return nullptr;
  plist_t Root = nullptr;
  {
    TCLocaleScope CLocale;
    Root = OV::Libplist::FromMemory(Content);
  }
  if (!Root)
    return nullptr;
  auto Document = std::make_shared<TPlistDocument>(Root);
  if (plist_get_node_type(Root) != PLIST_DICT)
    return nullptr;
  if (plist_is_binary(Content.data(), static_cast<uint32_t>(Content.size())) && !HasXMLForm(Root))
    return nullptr;
  return Create(std::move(Document));
}

void* TPlistDict::Node() const {
  plist_t Node = FDocument ? FDocument->Resolve(FDict) : nullptr;
  return TypeOf(Node) == PLIST_DICT ? Node : nullptr;
}

void* TPlistDict::ValueNode(const std::string& AKeyName) const {
  plist_t Dict = Node();
  return Dict ? plist_dict_get_item(Dict, AKeyName.c_str()) : nullptr;
}

TPlistPath TPlistDict::PathOf(const std::string& AKeyName) const {
  TPlistPath Path = FDict;
  Path.emplace_back(AKeyName);
  return Path;
}

IPlistKeyPtr TPlistDict::AddKey(const std::string& AName) {
  return TPlistKey::Create(shared_from_this(), AName);
}

bool TPlistDict::FindKey(const std::string& AName, IPlistKeyPtr& AKey) {
  AKey = nullptr;
  bool Found = false;
  ForEachKey(Node(), [&](const std::string& Name) {
    Found = Name == AName;
    return !Found;
  });
  if (Found)
    AKey = TPlistKey::Create(shared_from_this(), AName);
  return Found;
}

IPlistKeyPtr TPlistDict::GetKey(int AIndex) {
  if (AIndex < 0 || AIndex >= GetKeyCount())
    return nullptr;
  IPlistKeyPtr Key;
  int Position = 0;
  ForEachKey(Node(), [&](const std::string& Name) {
    if (Position++ != AIndex)
      return true;
    Key = TPlistKey::Create(shared_from_this(), Name);
    return false;
  });
  return Key;
}

int TPlistDict::GetKeyCount() {
  plist_t Dict = Node();
  return Dict ? static_cast<int>(plist_dict_get_size(Dict)) : 0;
}

TPlistValueRef TPlistDict::GetKeyNativeValue(const std::string& AKeyName) {
  if (!ValueNode(AKeyName))
    return TPlistValueRef();
  return TPlistValueRef(FDocument, PathOf(AKeyName));
}

bool TPlistDict::GetKeyValue(const std::string& AKeyName, bool& AValue) {
  plist_t Value = ValueNode(AKeyName);
  if (!IsBooleanLike(Value))
    return false;
  AValue = BooleanOf(Value);
  return true;
}

bool TPlistDict::GetKeyValue(const std::string& AKeyName, IPlistDictPtr& AValue) {
  AValue = nullptr;
  if (TypeOf(ValueNode(AKeyName)) != PLIST_DICT)
    return false;
  AValue = Create(FDocument, PathOf(AKeyName));
  return true;
}

bool TPlistDict::GetKeyValue(const std::string& AKeyName, std::string& AValue) {
  AValue.clear();
  plist_t Value = ValueNode(AKeyName);
  if (!IsScalarText(Value))
    return false;
  AValue = TextOf(Value);
  return true;
}

bool TPlistDict::GetKeyValue(const std::string& AKeyName, std::vector<TPlistValueRef>& AValue) {
  AValue.clear();
  plist_t Array = ValueNode(AKeyName);
  if (TypeOf(Array) != PLIST_ARRAY)
    return false;
  const uint32_t Count = plist_array_get_size(Array);
  for (uint32_t I = 0; I < Count; ++I) {
    TPlistPath Path = PathOf(AKeyName);
    Path.emplace_back(I);
    AValue.emplace_back(FDocument, std::move(Path));
  }
  return true;
}

bool TPlistDict::GetKeyValue(const std::string& AKeyName, std::vector<std::string>& AValue) {
  return ReadItems(ValueNode(AKeyName), AValue, TextOf);
}

bool TPlistDict::GetKeyValue(const std::string& AKeyName, std::vector<TBytes>& AValue) {
  return ReadItems(ValueNode(AKeyName), AValue, BytesOf);
}

bool TPlistDict::GetKeyValue(const std::string& AKeyName, TDateTime& AValue) {
  plist_t Value = ValueNode(AKeyName);
  if (TypeOf(Value) != PLIST_DATE)
    return false;
  // The offset in force at that date, so that summer dates read in winter keep their hour.
  AValue = OV::UTCToLocal(UTCDateOf(Value));
  return true;
}

std::string TPlistDict::ToXML() {
  plist_t Dict = Node();
  if (!Dict)
    return std::string();
  std::string XML = XMLOf(Dict);
  // Readers of our files take the root's entries as the lines between the fourth line and the
  // last two, so an empty root opens and closes on lines of its own instead of "<dict/>".
  const std::string cEmptyRoot = "\n<dict/>\n";
  if (const size_t Pos = XML.find(cEmptyRoot); Pos != std::string::npos)
    XML.replace(Pos, cEmptyRoot.size(), "\n<dict>\n</dict>\n");
  return XML;
}

bool TPlistDict::SaveToFile(const std::string& AFileName) {
  const std::string XML = ToXML();
  if (XML.empty())
    return false;
  try {
    OV::TFileHelper::WriteAllTextAtomic(AFileName, XML);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TPlistDict::SetNativeValue(const std::string& AName, void* ANode) {
  plist_t Dict = Node();
  if (!Dict || !ANode) {
    plist_free(ANode);
    return;
  }
  plist_dict_set_item(Dict, AName.c_str(), ANode);
}

bool TPlistDict::RemoveKey(const std::string& AName) {
  if (!ValueNode(AName))
    return false;
  plist_dict_remove_item(static_cast<plist_t>(Node()), AName.c_str());
  return true;
}

// TPlistKey

TPlistKey::TPlistKey(std::shared_ptr<TPlistDict> ADict, const std::string& AKeyName)
    : FDict(std::move(ADict)), FName(AKeyName) {
  const TPlistValueRef Value = FDict->GetKeyNativeValue(FName);
  FValue.ValueType = Value.GetValueType();
  if (FValue.ValueType == TValueType::BooleanValue)
    FValue.BooleanValue = Value.GetBoolean();
  else if (FValue.ValueType == TValueType::StringValue)
    FValue.StringValue = Value.GetText();
}

IPlistKeyPtr TPlistKey::Create(std::shared_ptr<TPlistDict> ADict, const std::string& AKeyName) {
  return std::make_shared<TPlistKey>(std::move(ADict), AKeyName);
}

TValueType TPlistKey::GetValueType() {
  return FValue.ValueType;
}

bool TPlistKey::GetValue(bool& AValue) {
  if (FValue.ValueType != TValueType::BooleanValue)
    return false;
  AValue = FValue.BooleanValue;
  return true;
}

bool TPlistKey::GetValue(std::string& AValue) {
  AValue.clear();
  if (FValue.ValueType != TValueType::StringValue)
    return false;
  AValue = FValue.StringValue;
  return true;
}

void TPlistKey::SetValue(bool AValue) {
  FDict->SetNativeValue(FName, plist_new_bool(AValue ? 1 : 0));
}

void TPlistKey::SetValue(const std::string& AValue) {
  FDict->SetNativeValue(FName, plist_new_string(AValue.c_str()));
}

void TPlistKey::SetValue(TDateTime AValue) {
  FDict->SetNativeValue(FName, NewDate(AValue));
}

// TPlist

TPlist::TPlist(const std::string& AFileName) {
  LoadFromFile(AFileName);
}

IPlistPtr TPlist::Create(const std::string& AFileName) {
  return std::make_shared<TPlist>(AFileName);
}

IPlistDictPtr TPlist::GetDict() {
  return FPlistDict;
}

void TPlist::LoadFromFile(const std::string& AFileName) {
  FPlistDict = TPlistDict::LoadFromFile(AFileName);
}

} // namespace Tavro
