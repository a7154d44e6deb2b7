// The table packet: round trips, loading into another table, and damaged
// packets (truncated or altered at every byte).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/memtable.h"
#include "foundation/stream.h"

namespace pv {
namespace {

const std::string kCzech = "P\xF8\xED\x9Eli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2";  // CP1250

// One field of every type; the key is indexed.
void DefineAllTypes(TMemTable& t) {
  t.AddFieldDef("ID", TFieldType::Integer, 0, true);
  t.AddFieldDef("Big", TFieldType::LargeInt);
  t.AddFieldDef("Name", TFieldType::String, 40);
  t.AddFieldDef("Note", TFieldType::Memo);
  t.AddFieldDef("Day", TFieldType::Date);
  t.AddFieldDef("At", TFieldType::DateTime);
  t.AddFieldDef("Amount", TFieldType::Float);
  t.AddFieldDef("Done", TFieldType::Boolean);
  t.AddFieldDef("Data", TFieldType::Blob);
  t.SetPrimaryIndex("PK", "ID");
}

// Record 1 holds a value in every field, record -2 only nulls and empty
// texts, record 3 (the last in key order) big values.
void FillAllTypes(TMemTable& t) {
  t.Append();
  t.FieldByName("ID").SetAsInteger(1);
  t.FieldByName("Big").SetAsInt64(-(1LL << 62));
  t.FieldByName("Name").SetAsString(kCzech);
  t.FieldByName("Note").SetAsString("line 1\r\nline 2");
  t.FieldByName("Day").SetAsDateTime(46000);
  t.FieldByName("At").SetAsDateTime(46000.5);
  t.FieldByName("Amount").SetAsFloat(-0.1);
  t.FieldByName("Done").SetAsBoolean(false);
  t.FieldByName("Data").SetAsString(std::string("\0\1\0\xFF", 4));
  t.Post();
  t.Append();
  t.FieldByName("ID").SetAsInteger(-2);
  t.FieldByName("Name").SetAsString("");
  t.FieldByName("Note").SetAsString("");
  t.FieldByName("Data").SetAsString("");
  t.Post();
  t.Append();
  t.FieldByName("ID").SetAsInteger(3);
  t.FieldByName("Note").SetAsString(std::string(1 << 20, '\x9A'));
  t.FieldByName("Done").SetAsBoolean(true);
  t.Post();
}

std::string Save(TMemTable& t) {
  TMemoryStream stream;
  t.SaveToStream(stream);
  return stream.Bytes();
}

void Load(TMemTable& t, std::string_view bytes) {
  TMemoryStream stream(bytes);
  t.LoadFromStream(stream);
}

// Every field of every record as text, with nulls marked.
std::vector<std::string> Dump(TMemTable& t) {
  std::vector<std::string> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    std::string row;
    for (int i = 0; i < t.FieldCount(); ++i) {
      const TField& f = t.Fields(i);
      row += f.FieldName() + "=" + (f.IsNull() ? "<null>" : f.AsString()) + ";";
    }
    rows.push_back(row);
  }
  return rows;
}

std::string AllTypesPacket() {
  TMemTable t("Source");
  DefineAllTypes(t);
  t.CreateDataSet();
  FillAllTypes(t);
  return Save(t);
}

TEST(Packet, RoundTripOfEveryTypeWithNulls) {
  TMemTable source("Source");
  DefineAllTypes(source);
  source.CreateDataSet();
  FillAllTypes(source);
  std::string bytes = Save(source);

  TMemTable target("Target");
  target.AddFieldDef("Other", TFieldType::Memo);  // replaced by the packet's
  Load(target, bytes);
  EXPECT_TRUE(target.Active());
  EXPECT_EQ(target.LoadedRecordCount(), 3);
  EXPECT_EQ(Dump(target), Dump(source));
  ASSERT_EQ(target.FieldCount(), source.FieldCount());
  for (int i = 0; i < target.FieldCount(); ++i) {
    EXPECT_EQ(target.Fields(i).FieldName(), source.Fields(i).FieldName());
    EXPECT_EQ(target.Fields(i).DataType(), source.Fields(i).DataType());
    EXPECT_EQ(target.Fields(i).Size(), source.Fields(i).Size());
    EXPECT_EQ(target.Fields(i).Required, source.Fields(i).Required);
  }
  target.Locate("ID", -2);
  EXPECT_FALSE(target.FieldByName("Name").IsNull());  // empty text is not null
  EXPECT_TRUE(target.FieldByName("Big").IsNull());
  EXPECT_EQ(Save(target), bytes);
}

TEST(Packet, LoadedTableKeepsItsPrimaryIndex) {
  TMemTable t("T");
  Load(t, AllTypesPacket());
  EXPECT_EQ(t.PrimaryIndexName(), "PK");
  EXPECT_EQ(t.PrimaryIndexField(), "ID");
  t.Append();
  t.FieldByName("ID").SetAsInteger(1);
  EXPECT_THROW(t.Post(), EDatabaseError);  // key violation
  t.FieldByName("ID").SetAsInteger(0);
  t.Post();
  EXPECT_EQ(t.RecNo(), 2);  // between -2 and 1
}

TEST(Packet, LoadsExactlyThePacketsFieldsInItsOrder) {
  TMemTable writer;
  writer.AddFieldDef("Note", TFieldType::Memo);
  writer.AddFieldDef("Extra", TFieldType::Integer);
  writer.AddFieldDef("ID", TFieldType::Integer, 0, true);
  writer.CreateDataSet();
  writer.Append();
  writer.FieldByName("ID").SetAsInteger(7);
  writer.FieldByName("Extra").SetAsInteger(99);
  writer.Post();

  TMemTable reader;
  reader.AddFieldDef("ID", TFieldType::Integer, 0, true);
  reader.AddFieldDef("PID", TFieldType::Integer);
  reader.SetPrimaryIndex("ID", "ID");
  reader.CreateDataSet();
  Load(reader, Save(writer));
  ASSERT_EQ(reader.FieldCount(), 3);
  EXPECT_EQ(reader.Fields(0).FieldName(), "Note");
  EXPECT_EQ(reader.FindField("PID"), nullptr);
  EXPECT_EQ(reader.PrimaryIndexField(), "");
  EXPECT_EQ(reader.FieldByName("Extra").AsInteger(), 99);
  EXPECT_TRUE(reader.FieldByName("Note").IsNull());
}

TEST(Packet, EmptyTableRoundTrips) {
  TMemTable t;
  t.AddFieldDef("A", TFieldType::String, 1);
  t.CreateDataSet();
  TMemTable u;
  Load(u, Save(t));
  EXPECT_TRUE(u.IsEmpty());
  EXPECT_EQ(u.FieldByName("A").Size(), 1);
}

// Offset of the first record (the record count precedes it) in the packet
// of DefineAllTypes, found by saving the same table without records.
size_t RecordsOffset() {
  TMemTable t;
  DefineAllTypes(t);
  t.CreateDataSet();
  return Save(t).size();
}

TEST(Packet, TruncatedAnywhereRaisesAndKeepsCompleteRecords) {
  std::string bytes = AllTypesPacket();
  // The records end where the packets of one and two records end.
  std::vector<size_t> recordEnds;
  {
    TMemTable t;
    Load(t, bytes);
    for (int keep = 1; keep <= 2; ++keep) {
      TMemTable part;
      DefineAllTypes(part);
      part.CreateDataSet();
      t.First();
      for (int i = 0; i < keep; ++i, t.Next()) {
        part.Append();
        for (int f = 0; f < t.FieldCount(); ++f) part.Fields(f).SetValue(t.Fields(f).Value());
        part.Post();
      }
      recordEnds.push_back(Save(part).size());
    }
  }
  size_t headerEnd = RecordsOffset();
  // Cut at every byte of the header and the small records, and at a sample
  // of bytes inside the big memo.
  for (size_t cut = 0; cut < bytes.size(); cut += cut < recordEnds[1] + 64 ? 1 : 4099) {
    SCOPED_TRACE(cut);
    TMemTable t;
    try {
      Load(t, std::string_view(bytes).substr(0, cut));
      FAIL() << "loaded a truncated packet";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Damaged table data: ", 0), 0u) << e.what();
    }
    int complete = cut >= recordEnds[1] ? 2 : cut >= recordEnds[0] ? 1 : 0;
    if (cut < headerEnd - 4) {
      EXPECT_FALSE(t.Active());
      EXPECT_EQ(t.FieldCount(), 0);
    } else {
      EXPECT_TRUE(t.Active());
      EXPECT_EQ(t.FieldCount(), 9);
    }
    EXPECT_EQ(t.LoadedRecordCount(), complete);
    EXPECT_EQ(t.RecordCount(), complete);
  }
}

// Packet bytes with one change; the reader must refuse (or, for bytes that
// stay valid, load) without reading out of bounds, and what it loads is
// what the bytes say.
TEST(Packet, EveryAlteredByteLoadsOrRaises) {
  TMemTable small;
  DefineAllTypes(small);
  small.CreateDataSet();
  small.Append();
  small.FieldByName("ID").SetAsInteger(1);
  small.FieldByName("Name").SetAsString("ab");
  small.FieldByName("Done").SetAsBoolean(true);
  small.FieldByName("Amount").SetAsFloat(1.5);
  small.Post();
  std::string bytes = Save(small);
  const std::vector<std::string> intact = Dump(small);
  for (size_t i = 0; i < bytes.size(); ++i) {
    for (unsigned char value : {0x00, 0x02, 0x7F, 0xFF}) {
      std::string altered = bytes;
      altered[i] = static_cast<char>(value);
      TMemTable t;
      try {
        Load(t, altered);
      } catch (const EDatabaseError&) {
        continue;
      }
      // What loads is a packet in its own right: written again it gives
      // the altered bytes, or (a later minor version, which the reader
      // takes and the writer never writes) the intact packet and its rows.
      const std::string again = Save(t);
      if (again == altered) continue;
      EXPECT_EQ(again, bytes) << "byte " << i << " set to " << int{value};
      EXPECT_EQ(Dump(t), intact) << "byte " << i << " set to " << int{value};
    }
  }
}

struct DamageCase {
  const char* name;
  size_t offset;
  std::string replacement;
  const char* message;
};

TEST(Packet, DamageIsNamed) {
  std::string bytes = AllTypesPacket();
  const DamageCase cases[] = {
      {"magic", 0, "XVMT", "Damaged table data: not a table packet (bad magic number) at byte 0"},
      {"major version", 4, std::string("\2\0", 2), "Damaged table data: unsupported format version 2.0 at byte 4"},
      {"field count", 8, std::string("\0\0", 2), "Damaged table data: invalid field count 0 at byte 10"},
      {"name length", 10, std::string("\xFF\xFF\0\0", 4),
       "Damaged table data: length 65535 too large in field name at byte 10"},
      {"field type", 16, "\x07", "Damaged table data: unknown field type 7 at byte 17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string altered = bytes;
    altered.replace(c.offset, c.replacement.size(), c.replacement);
    TMemTable t;
    try {
      Load(t, altered);
      FAIL() << "loaded";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Packet, DataAfterTheRecordsOnlyFromANewerMinorVersion) {
  std::string bytes = AllTypesPacket() + "more";
  TMemTable t;
  EXPECT_THROW(Load(t, bytes), EDatabaseError);
  EXPECT_EQ(t.RecordCount(), 3);  // the records themselves were complete
  bytes[6] = 1;                   // minor version 1: appended data is skipped
  Load(t, bytes);
  EXPECT_EQ(t.RecordCount(), 3);
}

TEST(Packet, DuplicateKeysAndNullRequiredFieldsAreDamage) {
  TMemTable plain;  // same fields, no index and nothing required
  plain.AddFieldDef("ID", TFieldType::Integer);
  plain.CreateDataSet();
  for (int id : {1, 1}) {
    plain.Append();
    plain.FieldByName("ID").SetAsInteger(id);
    plain.Post();
  }
  plain.Append();
  plain.Post();  // null ID
  std::string bytes = Save(plain);
  // Turn on the required flag (after the name "ID") and the index.
  size_t flags = 8 + 2 + 4 + 2 + 1 + 4;
  bytes[flags] = 1;
  std::string indexed = bytes;
  indexed[flags + 1] = 1;
  TMemTable t;
  EXPECT_THROW(Load(t, indexed), EDatabaseError);
  EXPECT_EQ(t.LoadedRecordCount(), 1);
  bytes[flags + 1] = 0;
  EXPECT_THROW(Load(t, bytes), EDatabaseError);
  EXPECT_EQ(t.LoadedRecordCount(), 2);
}

// ---------------------------------------------------------------------------
// The fuzzing corpus: every input the packet fuzzer keeps must load or raise
// EDatabaseError. PV_WRITE_PACKET_SEEDS=1 writes the seed packets afresh.

const std::filesystem::path kCorpus = std::filesystem::path(PV_TESTDATA_DIR) / "fuzz" / "packet";

std::string Notes() {
  TMemTable t("MainNotes");
  t.AddFieldDef("ID", TFieldType::Integer, 0, true);
  t.AddFieldDef("PID", TFieldType::Integer);
  t.AddFieldDef("Created", TFieldType::DateTime);
  t.AddFieldDef("Note", TFieldType::Memo);
  t.AddFieldDef("ReporterID", TFieldType::String, 40);
  t.SetPrimaryIndex("ID", "ID");
  t.CreateDataSet();
  for (int id = 1; id <= 3; ++id) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(id);
    t.FieldByName("PID").SetAsInteger(1);
    t.FieldByName("Note").SetAsString(kCzech);
    if (id != 2) t.FieldByName("ReporterID").SetAsString("alice");
    t.Post();
  }
  return Save(t);
}

std::string SmallAllTypes() {
  TMemTable t;
  DefineAllTypes(t);
  t.CreateDataSet();
  t.Append();
  t.FieldByName("ID").SetAsInteger(1);
  t.FieldByName("Name").SetAsString("x");
  t.FieldByName("Data").SetAsString(std::string("\0", 1));
  t.Post();
  t.Append();
  t.FieldByName("ID").SetAsInteger(2);
  t.Post();
  return Save(t);
}

TEST(PacketCorpus, SeedsMatchTheCurrentWriter) {
  const std::pair<const char*, std::string> seeds[] = {{"seed-notes.bin", Notes()},
                                                       {"seed-alltypes.bin", SmallAllTypes()}};
  if (std::getenv("PV_WRITE_PACKET_SEEDS") != nullptr) {
    std::filesystem::create_directories(kCorpus);
    for (const auto& [name, bytes] : seeds) {
      std::ofstream(kCorpus / name, std::ios::binary) << bytes;
    }
  }
  // A difference means the writer changed the format: raise the version
  // and keep the old seeds as inputs of the reader.
  for (const auto& [name, bytes] : seeds) {
    std::ifstream in(kCorpus / name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, bytes) << name;
  }
}

TEST(PacketCorpus, EveryInputLoadsOrRaisesDatabaseError) {
  ASSERT_TRUE(std::filesystem::is_directory(kCorpus));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TMemTable t;
    try {
      Load(t, bytes);
    } catch (const EDatabaseError&) {
    }
    EXPECT_EQ(t.LoadedRecordCount(), t.Active() ? t.RecordCount() : 0) << entry.path();
    if (!t.Active()) continue;
    // What was loaded can be shown and saved again.
    std::vector<std::string> rows = Dump(t);
    TMemTable again;
    Load(again, Save(t));
    EXPECT_EQ(Dump(again), rows) << entry.path();
  }
  EXPECT_GE(files, 2);
}

}  // namespace
}  // namespace pv
