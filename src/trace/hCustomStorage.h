/*
 * Declares the abstract node of a hierarchical attribute store that properties save to and load
 * from. A node reaches each typed attribute by name through a pair of pure virtual Read and Write
 * methods, one pair per value type, and hands out child nodes, by name or by index, as unique_ptrs
 * the caller owns. The entry helpers wrap three fixed attributes and turn read errors into
 * defaults, so a container can load entries that a storage holds only in part. TCurrency and
 * TExtended are the numeric types carried by the currency and extended attributes.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/AnsiString.h"
#include "base/DateTime.h"
#include "base/Streams.h"
#include "base/WideString.h"

namespace nx {

// An 80-bit extended float where the compiler has one.
using TExtended = long double;

// A fixed-point amount in units of 1/10000.
struct TCurrency {
  // The amount times 10000: 1.5 is held as 15000 and -0.0005 as -5, and the currency text
  // formatting divides by this scale.
  std::int64_t Scaled = 0;
  // The defaulted equality compares Scaled alone; TnxValueProperty::SetValue relies on it to skip
  // a value that has not changed.
  friend bool operator==(const TCurrency&, const TCurrency&) = default;
};

// One node of a hierarchical storage: named attributes and named child
// nodes. Concrete storages decide how attributes are encoded.
class TnxCustomStorage {
 public:
  TnxCustomStorage() = default;
  // Nodes are not copied; each one comes from GetStorage as a unique_ptr and is released by its
  // holder.
  TnxCustomStorage(const TnxCustomStorage&) = delete;
  TnxCustomStorage& operator=(const TnxCustomStorage&) = delete;
  virtual ~TnxCustomStorage() = default;

  // The base keeps no position: it reports 0, and setting a position does nothing.
  virtual std::int64_t GetCurrentPosition() { return 0; }
  virtual void SetCurrentPosition(std::int64_t) {}

  // The "PropCount", "Name" and "Type" attributes; any error gives the default.
  virtual std::int32_t ReadPropertyCount(std::int32_t defaultValue);
  virtual WideString ReadPropertyName(const WideString& defaultValue);
  virtual WideString ReadPropertyType(const WideString& defaultValue);

  // Each typed read takes only the attribute name; a failed read surfaces as an exception, which
  // the entry helpers above catch.
  virtual std::int32_t ReadInteger(std::u16string_view attributeName) = 0;
  virtual std::int64_t ReadInt64(std::u16string_view attributeName) = 0;
  virtual TExtended ReadExtended(std::u16string_view attributeName) = 0;
  virtual TCurrency ReadCurrency(std::u16string_view attributeName) = 0;
  virtual TDateTime ReadDateTime(std::u16string_view attributeName) = 0;
  virtual bool ReadBoolean(std::u16string_view attributeName) = 0;
  virtual char16_t ReadChar(std::u16string_view attributeName) = 0;
  virtual WideString ReadString(std::u16string_view attributeName) = 0;
  virtual char ReadAnsiChar(std::u16string_view attributeName) = 0;
  virtual AnsiString ReadAnsiString(std::u16string_view attributeName) = 0;
  virtual std::uint8_t ReadByte(std::u16string_view attributeName) = 0;
  virtual std::uint16_t ReadWord(std::u16string_view attributeName) = 0;
  // Reads into a stream the caller supplies; TnxStreamProperty clears its own stream before
  // calling this.
  virtual void ReadStream(std::u16string_view attributeName, TStream& stream) = 0;

  // Unlike the matching reads, these catch nothing, so a failure in WriteInteger or WriteString
  // reaches the caller.
  virtual void WritePropertyCount(std::int32_t value);
  virtual void WritePropertyName(std::u16string_view value);
  virtual void WritePropertyType(std::u16string_view value);

  virtual void WriteInteger(std::u16string_view attributeName, std::int32_t value) = 0;
  virtual void WriteInt64(std::u16string_view attributeName, std::int64_t value) = 0;
  virtual void WriteExtended(std::u16string_view attributeName, TExtended value) = 0;
  virtual void WriteCurrency(std::u16string_view attributeName, TCurrency value) = 0;
  virtual void WriteDateTime(std::u16string_view attributeName, TDateTime value) = 0;
  virtual void WriteBoolean(std::u16string_view attributeName, bool value) = 0;
  virtual void WriteChar(std::u16string_view attributeName, char16_t value) = 0;
  virtual void WriteString(std::u16string_view attributeName, std::u16string_view value) = 0;
  virtual void WriteAnsiChar(std::u16string_view attributeName, char value) = 0;
  virtual void WriteAnsiString(std::u16string_view attributeName, std::string_view value) = 0;
  virtual void WriteByte(std::u16string_view attributeName, std::uint8_t value) = 0;
  virtual void WriteWord(std::u16string_view attributeName, std::uint16_t value) = 0;
  virtual void WriteStream(std::u16string_view attributeName, TStream& stream) = 0;

  // A new child node; the caller owns it.
  virtual std::unique_ptr<TnxCustomStorage> GetStorage(std::u16string_view name) = 0;
  // The base returns the child with an empty name.
  virtual std::unique_ptr<TnxCustomStorage> GetStorage(int index);
};

}  // namespace nx
