#pragma once

#include "OV.DateUtils.h"
#include "OV.SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// A small object model over property-list files (XML and binary read, XML written): a file, its
// root dictionary, nested dictionaries edited in place, and handles on single keys.
namespace Tavro {

using OV::TBytes;
using OV::TDateTime;

enum class TValueType : uint8_t {
  Unknown,
  StringValue,
  // A whole number that fits in 32 signed bits.
  IntegerValue,
  // Any other number: larger integers and reals.
  FloatValue,
  BooleanValue,
  DateValue,
  DataValue,
  ArrayValue,
  DictionaryValue
};

class IPlist;
class IPlistDict;
class IPlistKey;
using IPlistPtr = std::shared_ptr<IPlist>;
using IPlistDictPtr = std::shared_ptr<IPlistDict>;
using IPlistKeyPtr = std::shared_ptr<IPlistKey>;

class TPlistDocument;

// Where a value lies below the root: dictionary keys and array positions.
using TPlistPath = std::vector<std::variant<std::string, uint32_t>>;

// A value stored in a property list, referred to where it lies. It keeps the whole list alive;
// when the value is replaced afterwards, the reference sees what is stored there now.
class TPlistValueRef {
public:
  TPlistValueRef() = default;
  TPlistValueRef(std::shared_ptr<TPlistDocument> ADocument, TPlistPath APath);

  bool IsNone() const;
  explicit operator bool() const { return !IsNone(); }
  TValueType GetValueType() const;
  // The text of a string, an integer, a real or a boolean ("true", "false"); empty for any
  // other kind.
  std::string GetText() const;
  // A boolean as it is, a number as true when it is not zero; false for any other kind.
  bool GetBoolean() const;
  // The bytes of data, or of a string's UTF-8 text; empty for any other kind.
  TBytes GetBytes() const;
  // A handle on the dictionary in place; none for any other kind.
  IPlistDictPtr GetDict() const;

private:
  void* Node() const;
  std::shared_ptr<TPlistDocument> FDocument;
  TPlistPath FPath;
};

class IPlistKey {
public:
  virtual ~IPlistKey() = default;
  // The kind of the value stored when the handle was made.
  virtual TValueType GetValueType() = 0;
  virtual bool GetValue(bool& AValue) = 0;
  virtual bool GetValue(std::string& AValue) = 0;
  // Each setter replaces what the dictionary holds under the key; the handle keeps reporting
  // the value it was made with.
  virtual void SetValue(bool AValue) = 0;
  virtual void SetValue(const std::string& AValue) = 0;
  // The date-time is taken as UTC.
  virtual void SetValue(TDateTime AValue) = 0;
  // Keeps a string literal from turning into a boolean.
  void SetValue(const char* AValue) { SetValue(std::string(AValue)); }
};

class IPlistDict {
public:
  virtual ~IPlistDict() = default;
  // A handle for AName whether or not the key exists; nothing is written until SetValue.
  virtual IPlistKeyPtr AddKey(const std::string& AName) = 0;
  // Exact, case-sensitive match.
  virtual bool FindKey(const std::string& AName, IPlistKeyPtr& AKey) = 0;
  // The key at AIndex in key order (the file's order); none outside 0..count-1.
  virtual IPlistKeyPtr GetKey(int AIndex) = 0;
  virtual int GetKeyCount() = 0;
  virtual TPlistValueRef GetKeyNativeValue(const std::string& AKeyName) = 0;
  // Each reader returns whether the key exists. On a missing key the string, dictionary and
  // array readers clear AValue, and the Boolean and date-time readers leave it alone. A value
  // of another kind than asked for reads as missing, except that numbers and booleans read as
  // text, numbers as booleans, and array elements as well as they can (text of scalars, bytes of
  // data and of strings, empty otherwise).
  virtual bool GetKeyValue(const std::string& AKeyName, bool& AValue) = 0;
  virtual bool GetKeyValue(const std::string& AKeyName, IPlistDictPtr& AValue) = 0;
  virtual bool GetKeyValue(const std::string& AKeyName, std::string& AValue) = 0;
  virtual bool GetKeyValue(const std::string& AKeyName, std::vector<TPlistValueRef>& AValue) = 0;
  virtual bool GetKeyValue(const std::string& AKeyName, std::vector<std::string>& AValue) = 0;
  virtual bool GetKeyValue(const std::string& AKeyName, std::vector<TBytes>& AValue) = 0;
  // The stored instant as the host's local wall-clock time.
  virtual bool GetKeyValue(const std::string& AKeyName, TDateTime& AValue) = 0;
  // Writes the dictionary as an XML property list, replacing the file atomically. The result
  // may be ignored: a failed write leaves the old file as it was.
  virtual bool SaveToFile(const std::string& AFileName) = 0;
};

class IPlist {
public:
  virtual ~IPlist() = default;
  // The root dictionary, or none when nothing could be loaded.
  virtual IPlistDictPtr GetDict() = 0;
  // Never raises: a missing or unreadable file, or one whose root is not a dictionary, leaves
  // no dictionary.
  virtual void LoadFromFile(const std::string& AFileName) = 0;
};

class TPlistDict : public IPlistDict, public std::enable_shared_from_this<TPlistDict> {
public:
  TPlistDict(std::shared_ptr<TPlistDocument> ADocument, TPlistPath APath);
  // A handle on the dictionary at APath of ADocument (the root when APath is empty).
  static std::shared_ptr<TPlistDict> Create(std::shared_ptr<TPlistDocument> ADocument,
                                            TPlistPath APath = {});
  // A new, empty dictionary of its own, to be filled and saved.
  static std::shared_ptr<TPlistDict> CreateEmpty();
  // The root dictionary of an XML or binary property-list file; none when the file cannot be
  // read, its root is not a dictionary, or it is a binary list holding text with U+0000, which
  // has no XML form and which the library cannot hand out as a key.
  static std::shared_ptr<TPlistDict> LoadFromFile(const std::string& AFileName);

  IPlistKeyPtr AddKey(const std::string& AName) override;
  bool FindKey(const std::string& AName, IPlistKeyPtr& AKey) override;
  IPlistKeyPtr GetKey(int AIndex) override;
  int GetKeyCount() override;
  TPlistValueRef GetKeyNativeValue(const std::string& AKeyName) override;
  bool GetKeyValue(const std::string& AKeyName, bool& AValue) override;
  bool GetKeyValue(const std::string& AKeyName, IPlistDictPtr& AValue) override;
  bool GetKeyValue(const std::string& AKeyName, std::string& AValue) override;
  bool GetKeyValue(const std::string& AKeyName, std::vector<TPlistValueRef>& AValue) override;
  bool GetKeyValue(const std::string& AKeyName, std::vector<std::string>& AValue) override;
  bool GetKeyValue(const std::string& AKeyName, std::vector<TBytes>& AValue) override;
  bool GetKeyValue(const std::string& AKeyName, TDateTime& AValue) override;
  bool SaveToFile(const std::string& AFileName) override;

  // The dictionary's XML property-list text.
  std::string ToXML();
  // Stores ANode (a property-list node, taken over) under AName, replacing what was there.
  void SetNativeValue(const std::string& AName, void* ANode);
  // Removes AName with its value; false when the dictionary has no such key.
  bool RemoveKey(const std::string& AName);

private:
  void* Node() const;
  void* ValueNode(const std::string& AKeyName) const;
  TPlistPath PathOf(const std::string& AKeyName) const;

  std::shared_ptr<TPlistDocument> FDocument;
  // The dictionary is looked up anew for every operation, so that a handle never outlives
  // the storage of a value that an edit has replaced.
  TPlistPath FDict;
};

// The value a key handle was made with: its kind and, for the kinds a handle can report, the
// value itself.
struct TPlistKeyValue {
  TValueType ValueType = TValueType::Unknown;
  bool BooleanValue = false;
  std::string StringValue;
};

class TPlistKey : public IPlistKey {
public:
  TPlistKey(std::shared_ptr<TPlistDict> ADict, const std::string& AKeyName);
  static IPlistKeyPtr Create(std::shared_ptr<TPlistDict> ADict, const std::string& AKeyName);

  using IPlistKey::SetValue;
  TValueType GetValueType() override;
  bool GetValue(bool& AValue) override;
  bool GetValue(std::string& AValue) override;
  void SetValue(bool AValue) override;
  void SetValue(const std::string& AValue) override;
  void SetValue(TDateTime AValue) override;

  const std::string& Name() const { return FName; }

private:
  std::shared_ptr<TPlistDict> FDict;
  std::string FName;
  TPlistKeyValue FValue;
};

class TPlist : public IPlist {
public:
  // Loads AFileName at once; test GetDict for none before use.
  explicit TPlist(const std::string& AFileName);
  static IPlistPtr Create(const std::string& AFileName);

  IPlistDictPtr GetDict() override;
  void LoadFromFile(const std::string& AFileName) override;

private:
  IPlistDictPtr FPlistDict;
};

} // namespace Tavro
