#pragma once

#include "OV.Json.h"

#include <functional>
#include <string>
#include <vector>

namespace OV {

class TJsonConfig;

// One persisted field: its declared name (FPort) and how it moves to and from JSON.
struct TJsonConfigField {
  std::string FieldName;
  std::function<TJSON(const TJsonConfig&)> Get;
  // False when the JSON value has the wrong type; the field is then left as it is.
  std::function<bool(TJsonConfig&, const TJSON&)> Set;

  // The key rule: the name without its leading F, first letter in lower case.
  std::string Key() const;
};

using TJsonConfigFields = std::vector<TJsonConfigField>;

// Base of settings objects kept as JSON files. A derived class lists every field it persists in
// one table (GetFields), in declaration order.
class TJsonConfig {
public:
  virtual ~TJsonConfig() = default;

  std::function<void(TJsonConfig*)> OnChanged;

  virtual void DoLoaded() {}
  virtual void DoSave() {}
  virtual void DoSaved() {}
  virtual std::string GetConfigFileName() const;
  virtual const TJsonConfigFields& GetFields() const = 0;

  void Save();

  // The object as a JSON object, one member per field in table order.
  TJSON ToJSONObject() const;
  // Fills the fields from AObject, matching keys to fields ignoring case; members that match no
  // field are ignored. Keys whose value had the wrong type are appended to AWrongTypes.
  void FromJSONObject(const TJSON& AObject, std::vector<std::string>* AWrongTypes = nullptr);
};

namespace Detail {
template <class T> bool AssignFromJSON(T& ATarget, const TJSON& AValue);

template <> inline bool AssignFromJSON(std::string& ATarget, const TJSON& AValue) {
  if (!AValue.is_string())
    return false;
  ATarget = AValue.get<std::string>();
  return true;
}
template <> inline bool AssignFromJSON(bool& ATarget, const TJSON& AValue) {
  if (!AValue.is_boolean())
    return false;
  ATarget = AValue.get<bool>();
  return true;
}
template <> inline bool AssignFromJSON(int& ATarget, const TJSON& AValue) {
  if (!AValue.is_number_integer())
    return false;
  // An unsigned number is checked as one: above the signed range it would wrap to a negative.
  if (AValue.is_number_unsigned() && AValue.get<uint64_t>() > uint64_t{INT32_MAX})
    return false;
  const auto Wide = AValue.get<int64_t>();
  if (Wide < INT32_MIN || Wide > INT32_MAX)
    return false;
  ATarget = static_cast<int>(Wide);
  return true;
}
template <> inline bool AssignFromJSON(std::vector<std::string>& ATarget, const TJSON& AValue) {
  if (!AValue.is_array())
    return false;
  std::vector<std::string> Items;
  for (const auto& Item : AValue) {
    if (!Item.is_string())
      return false;
    Items.push_back(Item.get<std::string>());
  }
  ATarget = std::move(Items);
  return true;
}
} // namespace Detail

// A table entry for the member AMember of class C declared as AFieldName.
template <class C, class T> TJsonConfigField JsonField(const char* AFieldName, T C::*AMember) {
  return TJsonConfigField{AFieldName,
                          [AMember](const TJsonConfig& AConfig) {
                            return TJSON(static_cast<const C&>(AConfig).*AMember);
                          },
                          [AMember](TJsonConfig& AConfig, const TJSON& AValue) {
                            return Detail::AssignFromJSON(static_cast<C&>(AConfig).*AMember,
                                                          AValue);
                          }};
}

} // namespace OV
