// Loads a trace property container from a storage whose every answer comes
// from the input, as a stored record read back could give it: counts, names,
// class names and values, any of them missing. The first byte picks the root
// (a general container or a string-only one). Nothing may crash; a refused
// record raises an error. What loads must describe itself (AsString: numbers,
// currencies, dates), equal itself, and save and load again to the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "trace/hProperties.h"

namespace {

using namespace nx;

// The storage's wire: every attribute is one byte that says whether it is
// there (even: yes), then its value; texts and streams carry a length first.
// All nodes of one storage read the same bytes in the order the loader asks.
struct Cursor {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  void Take(void* to, std::size_t count) {
    if (size - at < count) throw std::runtime_error("the record ends");
    if (count == 0) return;
    std::memcpy(to, data + at, count);
    at += count;
  }
  template <typename T>
  T Value() {
    T value;
    Take(&value, sizeof(value));
    return value;
  }
};

constexpr std::size_t kMaxText = 512;

class InputStorage : public TnxCustomStorage {
 public:
  explicit InputStorage(std::shared_ptr<Cursor> cursor) : FCursor(std::move(cursor)) {}

  std::int32_t ReadInteger(std::u16string_view) override { return Present<std::int32_t>(); }
  std::int64_t ReadInt64(std::u16string_view) override { return Present<std::int64_t>(); }
  TExtended ReadExtended(std::u16string_view) override {
    Present<std::uint8_t>(false);
    // The ten bytes of an 80-bit value; the rest of its storage stays zero.
    TExtended value = 0;
    FCursor->Take(&value, 10);
    return value;
  }
  TCurrency ReadCurrency(std::u16string_view) override { return {Present<std::int64_t>()}; }
  TDateTime ReadDateTime(std::u16string_view) override { return Present<TDateTime>(); }
  bool ReadBoolean(std::u16string_view) override { return Present<std::uint8_t>() != 0; }
  char16_t ReadChar(std::u16string_view) override { return Present<char16_t>(); }
  WideString ReadString(std::u16string_view) override {
    const std::size_t length = Length();
    WideString text(length, u'\0');
    FCursor->Take(text.data(), length * sizeof(char16_t));
    return text;
  }
  char ReadAnsiChar(std::u16string_view) override { return Present<char>(); }
  AnsiString ReadAnsiString(std::u16string_view) override {
    const std::size_t length = Length();
    AnsiString text(length, '\0');
    FCursor->Take(text.data(), length);
    return text;
  }
  std::uint8_t ReadByte(std::u16string_view) override { return Present<std::uint8_t>(); }
  std::uint16_t ReadWord(std::u16string_view) override { return Present<std::uint16_t>(); }
  void ReadStream(std::u16string_view, TStream& stream) override {
    const std::size_t length = Length();
    std::vector<std::byte> bytes(length);
    FCursor->Take(bytes.data(), length);
    stream.WriteBuffer(bytes.data(), bytes.size());
  }

  // Writing is not this storage's business.
  void WriteInteger(std::u16string_view, std::int32_t) override { Refuse(); }
  void WriteInt64(std::u16string_view, std::int64_t) override { Refuse(); }
  void WriteExtended(std::u16string_view, TExtended) override { Refuse(); }
  void WriteCurrency(std::u16string_view, TCurrency) override { Refuse(); }
  void WriteDateTime(std::u16string_view, TDateTime) override { Refuse(); }
  void WriteBoolean(std::u16string_view, bool) override { Refuse(); }
  void WriteChar(std::u16string_view, char16_t) override { Refuse(); }
  void WriteString(std::u16string_view, std::u16string_view) override { Refuse(); }
  void WriteAnsiChar(std::u16string_view, char) override { Refuse(); }
  void WriteAnsiString(std::u16string_view, std::string_view) override { Refuse(); }
  void WriteByte(std::u16string_view, std::uint8_t) override { Refuse(); }
  void WriteWord(std::u16string_view, std::uint16_t) override { Refuse(); }
  void WriteStream(std::u16string_view, TStream&) override { Refuse(); }

  using TnxCustomStorage::GetStorage;
  std::unique_ptr<TnxCustomStorage> GetStorage(std::u16string_view) override {
    return std::make_unique<InputStorage>(FCursor);
  }

 private:
  [[noreturn]] static void Refuse() { throw std::logic_error("the input storage is read-only"); }
  template <typename T>
  T Present(bool withValue = true) {
    if (FCursor->Value<std::uint8_t>() % 2 != 0) throw std::runtime_error("no such attribute");
    if (!withValue) return T{};
    return FCursor->Value<T>();
  }
  std::size_t Length() { return Present<std::uint16_t>() % (kMaxText + 1); }
  std::shared_ptr<Cursor> FCursor;
};

// Writes what InputStorage reads: the same wire, every attribute present.
class OutputStorage : public TnxCustomStorage {
 public:
  explicit OutputStorage(std::shared_ptr<std::vector<std::uint8_t>> out) : FOut(std::move(out)) {}

  std::int32_t ReadInteger(std::u16string_view) override { Refuse(); }
  std::int64_t ReadInt64(std::u16string_view) override { Refuse(); }
  TExtended ReadExtended(std::u16string_view) override { Refuse(); }
  TCurrency ReadCurrency(std::u16string_view) override { Refuse(); }
  TDateTime ReadDateTime(std::u16string_view) override { Refuse(); }
  bool ReadBoolean(std::u16string_view) override { Refuse(); }
  char16_t ReadChar(std::u16string_view) override { Refuse(); }
  WideString ReadString(std::u16string_view) override { Refuse(); }
  char ReadAnsiChar(std::u16string_view) override { Refuse(); }
  AnsiString ReadAnsiString(std::u16string_view) override { Refuse(); }
  std::uint8_t ReadByte(std::u16string_view) override { Refuse(); }
  std::uint16_t ReadWord(std::u16string_view) override { Refuse(); }
  void ReadStream(std::u16string_view, TStream&) override { Refuse(); }

  void WriteInteger(std::u16string_view, std::int32_t v) override { Put(v); }
  void WriteInt64(std::u16string_view, std::int64_t v) override { Put(v); }
  void WriteExtended(std::u16string_view, TExtended v) override {
    Put(std::uint8_t{0}, false);
    Append(&v, 10);
  }
  void WriteCurrency(std::u16string_view, TCurrency v) override { Put(v.Scaled); }
  void WriteDateTime(std::u16string_view, TDateTime v) override { Put(v); }
  void WriteBoolean(std::u16string_view, bool v) override { Put(std::uint8_t{v}); }
  void WriteChar(std::u16string_view, char16_t v) override { Put(v); }
  void WriteString(std::u16string_view, std::u16string_view v) override {
    PutLength(v.size());
    Append(v.data(), v.size() * sizeof(char16_t));
  }
  void WriteAnsiChar(std::u16string_view, char v) override { Put(v); }
  void WriteAnsiString(std::u16string_view, std::string_view v) override {
    PutLength(v.size());
    Append(v.data(), v.size());
  }
  void WriteByte(std::u16string_view, std::uint8_t v) override { Put(v); }
  void WriteWord(std::u16string_view, std::uint16_t v) override { Put(v); }
  void WriteStream(std::u16string_view, TStream& stream) override {
    std::vector<std::byte> bytes(static_cast<std::size_t>(stream.Size()));
    stream.SetPosition(0);
    stream.ReadBuffer(bytes.data(), bytes.size());
    PutLength(bytes.size());
    Append(bytes.data(), bytes.size());
  }

  using TnxCustomStorage::GetStorage;
  std::unique_ptr<TnxCustomStorage> GetStorage(std::u16string_view) override {
    return std::make_unique<OutputStorage>(FOut);
  }

 private:
  [[noreturn]] static void Refuse() { throw std::logic_error("the output storage is write-only"); }
  void Append(const void* data, std::size_t size) {
    if (size == 0) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    FOut->insert(FOut->end(), bytes, bytes + size);
  }
  template <typename T>
  void Put(T value, bool withValue = true) {
    FOut->push_back(0);
    if (withValue) Append(&value, sizeof(value));
  }
  void PutLength(std::size_t length) {
    // Whatever loaded had at most kMaxText units: a longer value is a fault.
    if (length > kMaxText) __builtin_trap();
    Put(static_cast<std::uint16_t>(length));
  }
  std::shared_ptr<std::vector<std::uint8_t>> FOut;
};

// The properties a record already has before it is loaded, so that entries
// also reach the "existing property" paths, a class mismatch and nesting.
std::unique_ptr<TnxProperties> MakeRecord(bool stringsOnly) {
  if (stringsOnly) {
    auto record = std::make_unique<TnxStringProperties>(u"Record");
    record->Add(std::make_unique<TnxStringProperty>(u"Url"));
    return record;
  }
  auto record = std::make_unique<TnxProperties>(u"Record");
  record->Add(std::make_unique<TnxStringProperty>(u"Url"));
  record->Add(std::make_unique<TnxIntegerProperty>(u"Count"));
  record->Add(std::make_unique<TnxDateTimeProperty>(u"When"));
  auto group = std::make_unique<TnxProperties>(u"Group");
  group->Add(std::make_unique<TnxStreamProperty>(u"Data"));
  group->Add(std::make_unique<TnxProperties>(u"Inner"));
  record->Add(std::move(group));
  return record;
}

std::vector<std::uint8_t> Save(TnxProperties& record) {
  auto out = std::make_shared<std::vector<std::uint8_t>>();
  OutputStorage storage(out);
  record.SaveToStorage(&storage);
  return *out;
}

// Every property's own text: dates in a few formats as well.
void DescribeAll(const TnxProperties& record) {
  (void)record.AsString();
  for (int i = 0; i < record.Count(); ++i) {
    TnxCustomProperty* property = record.GetPropertyByIndex(i);
    if (auto* date = dynamic_cast<TnxDateTimeProperty*>(property)) {
      for (const char16_t* format :
           {u"yyyy-mm-dd hh:nn:ss.zzz", u"d/m/yy h:n:s.z", u"'at' \"day\" dd"}) {
        date->SetFormatString(format);
        (void)date->AsString();
      }
      date->SetFormatString(u"");
    } else if (auto* nested = dynamic_cast<TnxProperties*>(property)) {
      DescribeAll(*nested);
    }
  }
}

// Loads saved bytes into a fresh record and saves that again.
std::vector<std::uint8_t> Reload(const std::vector<std::uint8_t>& saved, bool stringsOnly) {
  const auto reloaded = MakeRecord(stringsOnly);
  InputStorage storage(std::make_shared<Cursor>(Cursor{saved.data(), saved.size()}));
  reloaded->LoadFromStorage(&storage);
  return Save(*reloaded);
}

bool HasNaNDate(const TnxProperties& record) {
  for (int i = 0; i < record.Count(); ++i) {
    TnxCustomProperty* property = record.GetPropertyByIndex(i);
    if (auto* date = dynamic_cast<TnxDateTimeProperty*>(property)) {
      if (date->Value() != date->Value()) return true;
    } else if (auto* nested = dynamic_cast<TnxProperties*>(property)) {
      if (HasNaNDate(*nested)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  const bool stringsOnly = data[0] % 2 != 0;
  const auto record = MakeRecord(stringsOnly);
  try {
    InputStorage storage(std::make_shared<Cursor>(Cursor{data + 1, size - 1}));
    record->LoadFromStorage(&storage);
  } catch (const std::exception&) {
    return 0;  // refused record: the error is the expected outcome
  }
  DescribeAll(*record);
  // Only a NaN date compares unequal to itself; anything else is a fault.
  if (!record->IsEqual(*record) && !HasNaNDate(*record)) __builtin_trap();

  // An 80-bit value that the processor does not support (an "unnormal": no
  // integer bit) turns into its default NaN the first time it is copied, so
  // the bytes settle after one round: the second and third saves must agree.
  const std::vector<std::uint8_t> second = Reload(Save(*record), stringsOnly);
  if (Reload(second, stringsOnly) != second) __builtin_trap();
  return 0;
}
