/*
 * Tests the in-memory table through its dataset cursor: records are added with Append or Insert
 * followed by Post, and walked with First, Eof and Next. Field definitions and the primary index
 * are validated and can change only while the table is closed. On reopening, a new index sorts the
 * kept records, while new field definitions drop them. Generation must take a fresh, never-seen
 * number on every visible change, including cancels and failed posts, and must stay put while the
 * table is only read.
 */
#include "foundation/memtable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/stream.h"

namespace pv {
namespace {

std::vector<std::string> Names(TMemTable& t) {
  std::vector<std::string> names;
  for (t.First(); !t.Eof(); t.Next()) names.push_back(t.FieldByName("Name").AsString());
  return names;
}

void AddName(TMemTable& t, const char* name, bool append) {
  if (append) {
    t.Append();
  } else {
    t.Insert();
  }
  t.FieldByName("Name").SetAsString(name);
  t.Post();
}

TEST(MemTable, WithoutIndexInsertGoesBeforeTheCurrentRecordAppendLast) {
  TMemTable t;
  t.AddFieldDef("Name", TFieldType::Memo);
  t.CreateDataSet();
  AddName(t, "a", true);
  AddName(t, "c", true);
  t.First();
  // The cursor is now on "c", record 2, so the insert lands between "a" and "c" and takes its
  // number.
  t.Next();
  AddName(t, "b", false);
  EXPECT_EQ(t.FieldByName("Name").AsString(), "b");
  EXPECT_EQ(t.RecNo(), 2);
  AddName(t, "d", true);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(MemTable, EmptyDataSetDeletesWithoutEvents) {
  TMemTable t("T");
  t.AddFieldDef("Name", TFieldType::String, 20);
  t.CreateDataSet();
  AddName(t, "a", true);
  AddName(t, "b", true);
  int events = 0;
  // Chained assignment gives all three events the same counting handler.
  t.BeforeDelete = t.AfterDelete = t.BeforeCancel = [&events](TDataSet&) { ++events; };
  // With an edit pending, EmptyDataSet must discard it without a Cancel event and return to
  // Browse.
  t.Edit();
  t.EmptyDataSet();
  EXPECT_EQ(events, 0);
  EXPECT_EQ(t.State(), TDataSetState::Browse);
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(t.RecordCount(), 0);
}

TEST(MemTable, CreateDataSetNeedsFieldsAndAValidIndex) {
  TMemTable t("T");
  EXPECT_THROW(t.CreateDataSet(), EDatabaseError);
  t.AddFieldDef("Name", TFieldType::String, 20);
  t.SetPrimaryIndex("ID", "ID");
  EXPECT_THROW(t.CreateDataSet(), EDatabaseError);  // no such field
  t.SetPrimaryIndex("Name", "Name");
  EXPECT_THROW(t.CreateDataSet(), EDatabaseError);  // not an integer
  EXPECT_FALSE(t.Active());
  // An empty name and field clear the index, which lets the dataset open.
  t.SetPrimaryIndex({}, {});
  t.CreateDataSet();
  EXPECT_TRUE(t.Active());
  EXPECT_THROW(t.AddFieldDef("More", TFieldType::Integer), EDatabaseError);  // open
  EXPECT_THROW(t.SetPrimaryIndex("x", "Name"), EDatabaseError);
}

TEST(MemTable, DefinitionsAreValidated) {
  TMemTable t;
  t.AddFieldDef("ID", TFieldType::Integer);
  // Names clash regardless of case, so "id" duplicates "ID".
  EXPECT_THROW(t.AddFieldDef("id", TFieldType::Memo), EDatabaseError);
  EXPECT_THROW(t.AddFieldDef("", TFieldType::Memo), EDatabaseError);
  EXPECT_THROW(t.AddFieldDef("Y", static_cast<TFieldType>(2)), EDatabaseError);
  EXPECT_EQ(t.FieldDefs().size(), 1u);
}

TEST(MemTable, IndexAddedLaterSortsTheStoredRecords) {
  TMemTable t;
  t.AddFieldDef("ID", TFieldType::LargeInt, 0, true);
  t.CreateDataSet();
  for (long long id : {3LL, 1LL, 2LL}) {
    t.Append();
    t.FieldByName("ID").SetAsInt64(id);
    t.Post();
  }
  t.Close();
  // The index is set while closed; on Open the stored IDs 3, 1, 2 come back as 1, 2, 3.
  t.SetPrimaryIndex("PK", "ID");
  t.Open();
  std::vector<long long> ids;
  for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("ID").AsInt64());
  EXPECT_EQ(ids, (std::vector<long long>{1, 2, 3}));
}

TEST(MemTable, ChangingDefinitionsDropsTheRecords) {
  TMemTable t;
  t.AddFieldDef("Name", TFieldType::String, 20);
  t.CreateDataSet();
  AddName(t, "a", true);
  t.Close();
  // A new definition on a closed table makes Open start empty, now with two fields.
  t.AddFieldDef("More", TFieldType::Integer);
  t.Open();
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(t.FieldCount(), 2);
}

// Whatever a reader could see changing gives the table a generation it
// never had, and one no other table has; reading does not.
TEST(MemTableGeneration, EveryChangeGivesANewNumberReadingKeepsIt) {
  TMemTable t("T");
  t.AddFieldDef("ID", TFieldType::Integer, 0, true);
  t.AddFieldDef("Name", TFieldType::String, 20);
  t.SetPrimaryIndex("ID", "ID");
  t.CreateDataSet();
  TMemTable other("U");
  // Starting the list with another table's number checks that generations are not shared between
  // tables.
  std::vector<uint64_t> seen{other.Generation()};
  auto add = [&](int id, const char* name) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(id);
    t.FieldByName("Name").SetAsString(name);
    t.Post();
  };
  add(1, "a");
  add(2, "b");
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"append and post", [&] { add(3, "c"); }},
      {"edit and post", [&] { t.First(); t.Edit(); t.FieldByName("Name").SetAsString("x"); t.Post(); }},
      {"a field set while editing", [&] { t.Edit(); t.FieldByName("Name").SetAsString("y"); }},
      {"cancel", [&] { t.Cancel(); }},
      {"a failed post (key violation)",
       [&] {
         t.Append();
         t.FieldByName("ID").SetAsInteger(1);
         // Key 1 is a duplicate; the failed post and the cancel that follows must still leave a
         // new generation.
         EXPECT_THROW(t.Post(), EDatabaseError);
         t.Cancel();
       }},
      {"delete", [&] { t.Last(); t.Delete(); }},
      {"save and load", [&] {
         TMemoryStream s;
         t.SaveToStream(s);
         // Rewinding lets LoadFromStream read what SaveToStream just wrote.
         s.SetPosition(0);
         t.LoadFromStream(s);
       }},
      {"empty", [&] { t.EmptyDataSet(); }},
      {"close", [&] { t.Close(); }},
      {"open", [&] { t.Open(); }},
  };
  for (const auto& c : changes) {
    const uint64_t before = t.Generation();
    c.change();
    EXPECT_NE(t.Generation(), before) << c.what;
    // Zero matches shows the number is new both to this table and to the other one.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), t.Generation()), 0) << c.what;
    seen.push_back(t.Generation());
    // Reading leaves it (reading while editing would post).
    if (t.State() != TDataSetState::Browse) continue;
    const uint64_t now = t.Generation();
    for (t.First(); !t.Eof(); t.Next()) (void)t.FieldByName("Name").AsString();
    // Locate moves the cursor to ID 1 but, like the scan, must not change the generation.
    t.Locate("ID", TVariant(1));
    EXPECT_EQ(t.Generation(), now) << c.what;
  }
}

}  // namespace
}  // namespace pv
