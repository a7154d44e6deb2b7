/*
 * Keeps named property values as compact binary records and reads and writes them in a binary
 * stream form and a "name=value" text form. Names are kept sorted case-insensitively in names_,
 * each pointing by index into values_, so an insertion never moves a stored record. A set can link
 * other sets. Its flat index space lists its own entries first, then each linked set's whole index
 * space in link order, and IndexOf and Resolve translate between flat indexes and the set that
 * owns an entry. Values are encoded on write and decoded on every read; a write marks Modified
 * only when the encoded bytes change.
 */
#include "dbframework/propset.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>
#include <type_traits>

#include "foundation/errors.h"
#include "foundation/littleendian.h"
#include "foundation/text.h"

namespace pv {

namespace {

// Type codes of the value records.
constexpr uint16_t kCodeEmpty = 0;
constexpr uint16_t kCodeInteger = 3;
constexpr uint16_t kCodeDouble = 5;
constexpr uint16_t kCodeDate = 7;
constexpr uint16_t kCodeBoolean = 11;
constexpr uint16_t kCodeText = 0x0100;
// Only texts inside arrays carry a 32-bit length; a top-level text record has none and runs to the
// record's end.
constexpr uint16_t kFlagCounted = 0x4000;  // text inside an array: length first
constexpr uint16_t kFlagArray = 0x2000;
// The base codes sit in the low 12 bits and the flags above them, so DecodeAt tests the array flag
// first and then switches on code & 0xFFF.
constexpr uint16_t kCodeVariantArray = kFlagArray | 12;

// Numbers are stored least significant byte first (doubles as their IEEE
// bits), whatever the host's byte order.
template <typename T>
void Put(std::string& out, T value) {
  // Every floating value is widened to double and written as 8 bytes, matching the 8-byte
  // Get<double> in DecodeAt.
  if constexpr (std::is_floating_point_v<T>)
    AppendLittleEndian(out, std::bit_cast<uint64_t>(static_cast<double>(value)), 8);
  else
    AppendLittleEndian(out, static_cast<std::make_unsigned_t<T>>(value), sizeof(T));
}

template <typename T>
bool Get(std::string_view data, size_t& pos, T& value) {
  // A short buffer makes Get fail without moving pos, and DecodeAt then returns Empty for the
  // record.
  if (pos + sizeof(T) > data.size()) return false;
  const uint64_t bits = ReadLittleEndian(data.data() + pos, sizeof(T));
  if constexpr (std::is_floating_point_v<T>)
    value = std::bit_cast<T>(bits);
  else
    value = static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
  pos += sizeof(T);
  return true;
}

// A 32-bit count or length of the stream form.
bool ReadInt32(TStream& stream, int32_t& value) {
  unsigned char bytes[4];
  if (stream.Read(bytes, 4) < 4) return false;
  // A short read leaves the value unset and reports failure.
  value = static_cast<int32_t>(ReadLittleEndian32(bytes));
  return true;
}

// Kind of a variant as the records see it.
enum class Kind { Empty, Integer, Double, Date, Boolean, Text, Array };

Kind KindOf(const TVariant& v) {
  switch (v.Type()) {
    case TVarType::ShortInt:
    case TVarType::SmallInt:
    case TVarType::Integer:
      return Kind::Integer;
    case TVarType::Int64: {
      const int64_t x = v.AsInt64();
      // An Int64 outside the 32-bit range counts as Empty, so it is not stored as a top-level
      // value and becomes an Empty element inside an array.
      return (x >= std::numeric_limits<int32_t>::min() && x <= std::numeric_limits<int32_t>::max()) ? Kind::Integer
                                                                                                  : Kind::Empty;
    }
    case TVarType::Single:
    case TVarType::Double:
      return Kind::Double;
    case TVarType::Date:
      return Kind::Date;
    case TVarType::Boolean:
      return Kind::Boolean;
    case TVarType::String:
      return Kind::Text;
    case TVarType::Array:
      return Kind::Array;
    default:
      return Kind::Empty;
  }
}

void EncodeInto(std::string& out, const TVariant& v, bool inArray) {
  switch (KindOf(v)) {
    case Kind::Empty:
      // Outside an array an Empty value writes nothing at all; SetByName relies on the empty
      // record to skip adding a new name.
      if (inArray) Put<uint16_t>(out, kCodeEmpty);
      return;
    case Kind::Integer:
      Put<uint16_t>(out, kCodeInteger);
      Put<int32_t>(out, static_cast<int32_t>(v.AsInt64()));
      return;
    case Kind::Double:
      Put<uint16_t>(out, kCodeDouble);
      Put<double>(out, v.AsFloat());
      return;
    case Kind::Date:
      Put<uint16_t>(out, kCodeDate);
      Put<double>(out, v.AsDateTime());
      return;
    case Kind::Boolean:
      Put<uint16_t>(out, kCodeBoolean);
      out.push_back(v.AsBoolean() ? 1 : 0);
      return;
    case Kind::Text: {
      const std::string text = v.AsString();
      if (inArray) {
        Put<uint16_t>(out, kCodeText | kFlagCounted);
        Put<int32_t>(out, static_cast<int32_t>(text.size()));
      } else {
        Put<uint16_t>(out, kCodeText);
      }
      out += text;
      return;
    }
    case Kind::Array: {
      const auto& items = v.AsArray();
      // The element count must fit the int16 upper bound written below.
      if (items.size() > 32767) throw EConvertError("Array too large for a property value");
      Put<uint16_t>(out, kCodeVariantArray);
      Put<int16_t>(out, 0);
      // Bounds are written as low 0 and high size-1, so an empty array stores high = -1 and
      // decodes to zero elements.
      Put<int16_t>(out, static_cast<int16_t>(static_cast<int>(items.size()) - 1));
      for (const auto& item : items) EncodeInto(out, item, true);
      return;
    }
  }
}

// Decodes one record from pos; `end` is where the enclosing top-level
// record ends (text without a length runs to it).
TVariant DecodeAt(std::string_view data, size_t& pos) {
  uint16_t code = 0;
  if (!Get(data, pos, code)) return {};
  // A malformed array header yields Empty. Each element is decoded in turn from the shared pos, so
  // a truncated element decodes as Empty and the rest follow it.
  if (code & kFlagArray) {
    int16_t low = 0, high = -1;
    if (!Get(data, pos, low) || !Get(data, pos, high)) return {};
    std::vector<TVariant> items;
    for (int i = low; i <= high; ++i) items.push_back(DecodeAt(data, pos));
    return TVariant(std::move(items));
  }
  switch (code & 0xFFF) {
    case kCodeInteger: {
      int32_t x = 0;
      if (!Get(data, pos, x)) return {};
      return TVariant(x);
    }
    case kCodeDouble: {
      double x = 0;
      if (!Get(data, pos, x)) return {};
      return TVariant(x);
    }
    case kCodeDate: {
      double x = 0;
      if (!Get(data, pos, x)) return {};
      return TVariant::FromDateTime(x);
    }
    case kCodeBoolean: {
      uint8_t b = 0;
      if (!Get(data, pos, b)) return {};
      return TVariant(b != 0);
    }
    case kCodeText: {
      if (code & kFlagCounted) {
        int32_t length = 0;
        if (!Get(data, pos, length) || length < 0) return {};
        // A length running past the data is cut to what remains rather than refused.
        const size_t n = std::min<size_t>(static_cast<size_t>(length), data.size() - pos);
        std::string text(data.substr(pos, n));
        pos += n;
        return TVariant(std::move(text));
      }
      // An uncounted text takes every remaining byte, which is why it may appear only as a
      // top-level record.
      std::string text(data.substr(pos));
      pos = data.size();
      return TVariant(std::move(text));
    }
    default:
      return {};
  }
}

// ---- Text form ----

std::string ResolveEscapes(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the six listed escapes are resolved; any other backslash, and a trailing one, is kept
    // as written.
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char n = text[i + 1];
      const char* mapped = nullptr;
      switch (n) {
        case '"': mapped = "\""; break;
        case '\'': mapped = "'"; break;
        case '\\': mapped = "\\"; break;
        case 'n': mapped = "\n"; break;
        case 'r': mapped = "\r"; break;
        case 't': mapped = "\t"; break;
        default: break;
      }
      if (mapped) {
        out += mapped;
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Parts of a date or time separated by sep; missing or non-numeric parts
// count as 0.
std::vector<int> NumberParts(std::string_view text, char sep, size_t count) {
  std::vector<int> parts(count, 0);
  size_t i = 0;
  for (std::string_view piece : SplitList(text, sep)) {
    if (i >= count) break;
    // For "12:30" with four parts this yields {12, 30, 0, 0}.
    parts[i++] = StrToIntDef(Trim(piece), 0);
  }
  return parts;
}

TDateTime ParseDate(std::string_view text) {
  const auto p = NumberParts(text, '/', 3);
  // The three parts go to EncodeDate in the order they stand in the text.
  return EncodeDate(p[0], p[1], p[2]);
}

TDateTime ParseTime(std::string_view text) {
  const auto p = NumberParts(text, ':', 4);
  return EncodeTime(p[0], p[1], p[2], p[3]);
}

bool IsIntegerText(std::string_view t) {
  // A lone sign is not an integer.
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i >= t.size()) return false;
  for (; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

}  // namespace

std::vector<std::string> SplitAtCommas(std::string_view text, bool escapes, bool strict) {
  std::vector<std::string> parts;
  std::string current;
  char quote = 0;
  int depth = 0;
  auto unbalanced = [&] { throw EConvertError("Unbalanced list in property value: (" + std::string(text) + ")"); };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      // A backslash escaping the current quote or a backslash is copied with its character,
      // unresolved, so the closing quote is not taken as the end; ParseValueText resolves it
      // later.
      if (escapes && c == '\\' && i + 1 < text.size() && (text[i + 1] == quote || text[i + 1] == '\\')) {
        current += c;
        current += text[++i];
        continue;
      }
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth < 0 && strict) unbalanced();
    } else if (c == ',' && depth <= 0) {
      parts.push_back(std::move(current));
      current.clear();
      continue;
    }
    current += c;
  }
  if (strict && (quote || depth != 0)) unbalanced();
  // The last part is always pushed, so an empty text gives one empty part.
  parts.push_back(std::move(current));
  return parts;
}

// ---- Lifetime and links ----

TPropSet::~TPropSet() {
  // Each set removes itself from both sides of every link, so no other set keeps a pointer to a
  // destroyed one.
  for (TPropSet* owner : linkedBy_) {
    auto& l = owner->linked_;
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
  }
  for (TPropSet* set : linked_) {
    auto& l = set->linkedBy_;
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
  }
}

void TPropSet::Link(TPropSet& set) {
  // Linking a set to itself, or twice to the same set, is ignored.
  if (&set == this || std::find(linked_.begin(), linked_.end(), &set) != linked_.end()) return;
  linked_.push_back(&set);
  set.linkedBy_.push_back(this);
}

void TPropSet::Unlink(TPropSet& set) {
  auto it = std::find(linked_.begin(), linked_.end(), &set);
  if (it == linked_.end()) return;
  linked_.erase(it);
  auto& l = set.linkedBy_;
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

// ---- Lookup ----

int TPropSet::Count() const {
  int n = OwnCount();
  // Linked sets count with everything they link themselves, matching the flat index space Resolve
  // walks.
  for (const TPropSet* set : linked_) n += set->Count();
  return n;
}

size_t TPropSet::FindOwn(std::string_view name, bool& found) const {
  auto it = std::lower_bound(names_.begin(), names_.end(), name,
                             [](const Entry& e, std::string_view n) { return CompareText(e.name, n) < 0; });
  // The search returns the insertion point, which AddOwn uses to keep names_ sorted.
  found = it != names_.end() && CompareText(it->name, name) == 0;
  return static_cast<size_t>(it - names_.begin());
}

int TPropSet::IndexOf(std::string_view name) const {
  // Linked sets are searched from the last to the first and before the own names, so a later link
  // shadows earlier ones and the set's own entries. With 3 own entries and links A (2) and B (4),
  // a hit at 1 in B gives 3 + 2 + 1 = 6.
  for (size_t i = linked_.size(); i-- > 0;) {
    const int hit = linked_[i]->IndexOf(name);
    if (hit >= 0) {
      int offset = OwnCount();
      for (size_t j = 0; j < i; ++j) offset += linked_[j]->Count();
      return hit + offset;
    }
  }
  bool found = false;
  const size_t pos = FindOwn(name, found);
  return found ? static_cast<int>(pos) : -1;
}

const TPropSet* TPropSet::Resolve(int index, int& own) const {
  if (index < 0) return nullptr;
  if (index < OwnCount()) {
    own = index;
    return this;
  }
  // Walks the same layout back: index 6 with 3 own entries becomes 3, passes A's 2 to become 1,
  // and resolves to B's entry 1.
  index -= OwnCount();
  for (const TPropSet* set : linked_) {
    const int n = set->Count();
    if (index < n) return set->Resolve(index, own);
    index -= n;
  }
  return nullptr;
}

TVariant TPropSet::GetWhole(int index) const {
  int own = 0;
  const TPropSet* set = Resolve(index, own);
  if (!set) return {};
  return DecodeValue(set->values_[set->names_[static_cast<size_t>(own)].value]);
}

TVariant TPropSet::GetValue(int index, int element) const {
  const TVariant value = GetWhole(index);
  if (value.IsArray()) {
    const auto& items = value.AsArray();
    if (element >= 0 && static_cast<size_t>(element) < items.size()) return items[static_cast<size_t>(element)];
    return {};
  }
  // A non-array value acts as a one-element array.
  return element == 0 ? value : TVariant();
}

std::string TPropSet::NameOf(int index) const {
  int own = 0;
  const TPropSet* set = Resolve(index, own);
  return set ? set->names_[static_cast<size_t>(own)].name : std::string();
}

// ---- Changes ----

void TPropSet::SetValue(int index, const TVariant& value) {
  int own = 0;
  TPropSet* set = const_cast<TPropSet*>(Resolve(index, own));
  if (!set) return;
  std::string record = EncodeValue(value);
  // The resolved set may be a linked one, and its Modified flag is the one raised; an identical
  // encoding changes nothing.
  std::string& stored = set->values_[set->names_[static_cast<size_t>(own)].value];
  if (stored != record) {
    stored = std::move(record);
    set->Modified = true;
  }
}

void TPropSet::SetElement(int index, int element, const TVariant& value) {
  if (element < 0) throw EConvertError("Negative element of a property value");
  int own = 0;
  TPropSet* set = const_cast<TPropSet*>(Resolve(index, own));
  if (!set) return;
  TVariant stored = DecodeValue(set->values_[set->names_[static_cast<size_t>(own)].value]);
  // Element 0 of a scalar replaces the whole value. Any higher element turns the scalar into an
  // array with the old value first and Empty gaps: stored 5 with element 2 set to "x" becomes (5,
  // Empty, "x").
  if (!stored.IsArray() && element == 0) {
    // `own` indexes the owning set's own entries, which come first in its flat index space, so
    // this call resolves to that same set.
    set->SetValue(own, value);
    return;
  }
  std::vector<TVariant> items;
  if (stored.IsArray()) {
    items = stored.AsArray();
  } else {
    items.push_back(stored);
  }
  if (static_cast<size_t>(element) >= items.size()) items.resize(static_cast<size_t>(element) + 1);
  items[static_cast<size_t>(element)] = value;
  set->SetValue(own, TVariant(std::move(items)));
}

void TPropSet::AddOwn(size_t at, std::string_view name, std::string record) {
  values_.push_back(std::move(record));
  names_.insert(names_.begin() + static_cast<std::ptrdiff_t>(at), Entry{std::string(name), values_.size() - 1});
}

void TPropSet::SetByName(std::string_view name, const TVariant& value) {
  const int index = IndexOf(name);
  if (index >= 0) {
    SetValue(index, value);
    return;
  }
  std::string record = EncodeValue(value);
  // An Empty value or an out-of-range Int64 encodes to nothing, so a name that does not exist yet
  // is not added.
  if (record.empty()) return;
  bool found = false;
  const size_t at = FindOwn(name, found);
  AddOwn(at, name, std::move(record));
  Modified = true;
}

void TPropSet::SetElementByName(std::string_view name, int element, const TVariant& value) {
  const int index = IndexOf(name);
  if (index >= 0) {
    SetElement(index, element, value);
  } else if (element == 0) {
    SetByName(name, value);
  } else {
    if (element < 0) throw EConvertError("Negative element of a property value");
    // For a new name, element 3 creates four elements, the first three Empty.
    std::vector<TVariant> items(static_cast<size_t>(element) + 1);
    items[static_cast<size_t>(element)] = value;
    SetByName(name, TVariant(std::move(items)));
  }
}

void TPropSet::Clear() {
  // Clearing an already empty set leaves Modified untouched.
  if (names_.empty()) return;
  names_.clear();
  values_.clear();
  Modified = true;
}

// ---- Binary form ----

std::string TPropSet::EncodeValue(const TVariant& value) {
  std::string out;
  EncodeInto(out, value, false);
  return out;
}

TVariant TPropSet::DecodeValue(std::string_view record) {
  size_t pos = 0;
  return DecodeAt(record, pos);
}

void TPropSet::SaveToStream(TStream& stream) const {
  std::string out;
  // Only the own entries are written, in sorted name order, each name and record with a 32-bit
  // length before it; linked sets are not included.
  Put<int32_t>(out, OwnCount());
  for (const Entry& e : names_) {
    const std::string& record = values_[e.value];
    Put<int32_t>(out, static_cast<int32_t>(e.name.size()));
    out += e.name;
    Put<int32_t>(out, static_cast<int32_t>(record.size()));
    out += record;
  }
  stream.WriteString(out);
}

void TPropSet::LoadFromStream(TStream& stream, int mode) {
  if (mode == 0) {
    names_.clear();
    values_.clear();
  }
  // Mode 0 replaces everything, and a set that is empty loads the same way. In mode 2 stream
  // records overwrite existing names; in any other mode with existing entries, names already
  // present keep their values and only new names are added.
  const bool replaceAll = mode == 0 || names_.empty();
  const int64_t start = stream.Position();
  int32_t count = 0;
  if (!ReadInt32(stream, count)) {
    // A stream too short for the count is rewound and nothing is read, but clearing in mode 0 has
    // already happened.
    stream.SetPosition(start);
    return;
  }
  auto readCounted = [&stream]() {
    int32_t length = 0;
    if (!ReadInt32(stream, length)) throw EReadError("Stream read error");
    // A negative length, or one past the stream's remaining bytes, raises before any buffer is
    // allocated.
    if (length < 0 || length > stream.Size() - stream.Position()) throw EReadError("Stream read error");
    std::string bytes(static_cast<size_t>(length), '\0');
    stream.ReadBuffer(bytes.data(), length);
    return bytes;
  };
  for (int32_t i = 0; i < count; ++i) {
    std::string name = readCounted();
    std::string record = readCounted();
    bool found = false;
    const size_t at = FindOwn(name, found);
    if (!found) {
      AddOwn(at, name, std::move(record));
    } else if (!replaceAll && mode == 2) {
      values_[names_[at].value] = std::move(record);
    } else if (replaceAll) {
      // A stream that repeats a name: the last record wins.
      values_[names_[at].value] = std::move(record);
    }
  }
}

// ---- Text form ----

TVariant TPropSet::ParseValueText(std::string_view text) {
  // Checks run in a fixed order: quotes, list, booleans, then '.' (double), '/' (date with an
  // optional time after a space), ':' (time), integer, and finally plain text. So "1.5" is a
  // double and "3/4" is a date.
  if (text.empty() || SameText(text, "Nil")) return {};
  const char first = text[0];
  if (first == '\'' || first == '"') {
    // The first and last characters are dropped without checking that they match.
    std::string_view inner = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view();
    return TVariant(ResolveEscapes(inner));
  }
  if (first == '(') {
    if (text.size() < 2 || text.back() != ')')
      throw EConvertError("Unbalanced list in property value: " + std::string(text));
    std::vector<TVariant> items;
    const auto parts = SplitAtCommas(text.substr(1, text.size() - 2), true, true);
    // "()" splits into one blank part and yields an empty array rather than one Empty element.
    if (!(parts.size() == 1 && Trim(parts[0]).empty()))
      for (const auto& part : parts) items.push_back(ParseValueText(Trim(part)));
    return TVariant(std::move(items));
  }
  if (SameText(text, "False")) return TVariant(false);
  if (SameText(text, "True")) return TVariant(true);
  if (text.find('.') != std::string_view::npos) {
    std::string_view t = text;
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    double value = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // A number that does not parse to the end becomes 0 rather than text; the integer branch below
    // does the same on overflow.
    if (ec != std::errc() || ptr != t.data() + t.size()) value = 0;
    return TVariant(value);
  }
  if (text.find('/') != std::string_view::npos) {
    if (text.find(':') != std::string_view::npos) {
      const size_t space = text.find(' ');
      const std::string_view datePart = text.substr(0, space);
      const std::string_view timePart = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
      return TVariant::FromDateTime(ParseDate(datePart) + ParseTime(timePart));
    }
    return TVariant::FromDateTime(ParseDate(text));
  }
  if (text.find(':') != std::string_view::npos) return TVariant::FromDateTime(ParseTime(text));
  if (IsIntegerText(text)) {
    std::string_view t = text[0] == '+' ? text.substr(1) : text;
    int32_t value = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || ptr != t.data() + t.size()) value = 0;
    return TVariant(value);
  }
  return TVariant(ResolveEscapes(text));
}

void TPropSet::LoadFromText(std::string_view text, int mode) {
  if (mode == 0) Clear();
  size_t pos = 0;
  while (pos <= text.size()) {
    // Lines end at CR, LF or CR LF; blank lines and lines starting with ';' are skipped.
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    if (line.empty() || line[0] == ';') {
      if (end >= text.size()) break;
      continue;
    }
    const size_t eq = line.find('=');
    std::string name = eq == std::string::npos ? line : TrimRight(std::string_view(line).substr(0, eq));
    // A line without '=' sets the name to true.
    const TVariant value = eq == std::string::npos
                               ? TVariant(true)
                               : ParseValueText(Trim(std::string_view(line).substr(eq + 1)));
    const size_t paren = name.find('(');
    if (paren != std::string::npos) {
      const std::string elementText =
          Trim(std::string_view(name).substr(paren + 1, name.size() >= paren + 2 ? name.size() - paren - 2 : 0));
      const int element = StrToIntDef(elementText, 0);
      SetElementByName(TrimRight(std::string_view(name).substr(0, paren)), element, value);
    } else {
      SetByName(name, value);
    }
    // This break ends the loop after the last line, since pos can equal the text's size and the
    // while condition would otherwise read one more empty line.
    if (end >= text.size()) break;
  }
}

}  // namespace pv
