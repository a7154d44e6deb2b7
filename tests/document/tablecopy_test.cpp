/*
 * Checks the table-copying helpers on in-memory tables: ConvertEnumNumber maps a stored
 * enumeration number to a live one through the code both numberings share, FieldInList matches a
 * name in a comma list, and CopyRecords copies records by field name, converting enumerated fields
 * and calling back once per record added. A record the live table refuses ends the copy with an
 * exception, and the records copied before it remain.
 */
#include "document/tablecopy.h"

#include <gtest/gtest.h>

#include "document/taskenums.h"
#include "foundation/enums.h"
#include "foundation/errors.h"
#include "foundation/memtable.h"

namespace pv {
namespace {

TEST(TableCopy, EnumeratedNumbersFollowTheirCode) {
  // The database numbering of statuses differs from the desktop's from 15 on.
  const TEnum database(
      "active=1,bugFixed,bugNoReproduce,bugDuplicate,bugPostponed,bugWontFix,bugNotBug,taskFixed,"
      "taskDuplicate,taskWontFix,taskAlreadyImplemented,featureImplemented,featureWontImplement,"
      "featureAlreadyImplemented,questionResponded,questionWontRespond,questionSPAM,questionWaitingForInfo,"
      "featureDuplicate,retired");
  const TEnum& desktop = DesktopTaskEnums().Status.Enum();
  struct Case { int stored, live; };
  // Traced through the database list: 19 is featureDuplicate, which the desktop numbers 15, and 15
  // is questionResponded, which the desktop numbers 16; both cases without a desktop code give 0.
  for (const Case& c : {Case{1, 1}, Case{14, 14}, Case{19, 15}, Case{15, 16}, Case{18, 19},
                        Case{20, 0} /* code unknown to the desktop */, Case{77, 0} /* no code */})
    EXPECT_EQ(ConvertEnumNumber(c.stored, database, desktop), c.live) << c.stored;
}

TEST(TableCopy, FieldListsMatchWholeNamesIgnoringCase) {
  EXPECT_TRUE(FieldInList("Category", "Category"));
  // Each comma-separated name is compared whole and without regard to letter case, so an empty
  // list matches nothing.
  EXPECT_TRUE(FieldInList("category", "Status,CATEGORY"));
  EXPECT_FALSE(FieldInList("Cat", "Category"));
  EXPECT_FALSE(FieldInList("Category", ""));
}

TEST(TableCopy, CopiesByNameConvertsAndSkips) {
  TMemTable stored;
  stored.AddFieldDef("Extra", TFieldType::String, 10);
  // Lower case here, yet it fills the live Status field, since names are matched ignoring case;
  // Extra has no live field and is left out.
  stored.AddFieldDef("status", TFieldType::Integer);
  stored.AddFieldDef("ID", TFieldType::Integer);
  stored.AddFieldDef("Note", TFieldType::Memo);
  stored.CreateDataSet();
  for (int id : {1, 2}) {
    stored.Append();
    stored.FieldByName("Extra").SetAsString("x");
    stored.FieldByName("status").SetAsInteger(id == 1 ? 2 : 1);
    stored.FieldByName("ID").SetAsInteger(id);
    if (id == 1) stored.FieldByName("Note").SetAsString("text");
    stored.Post();
  }

  TMemTable live;
  live.AddFieldDef("ID", TFieldType::Integer, 0, true);
  live.AddFieldDef("Status", TFieldType::Integer);
  live.AddFieldDef("Note", TFieldType::Memo);
  live.SetPrimaryIndex("ID", "ID");
  live.CreateDataSet();
  live.FieldByName("Note").ReadOnly = true;

  const TEnum from("a=1,b=2"), to("b=10,a=20");
  int added = 0;
  // Conversion goes by code: stored 2 is b in from, which to numbers 10; stored 1 is a, which to
  // numbers 20.
  CopyRecords(stored, live, {{}, {&from, &to}}, [&](TDataSet&) { ++added; });
  EXPECT_EQ(added, 2);
  ASSERT_TRUE(live.Locate("ID", TVariant(1)));
  EXPECT_EQ(live.FieldByName("Status").AsInteger(), 10);
  EXPECT_TRUE(live.FieldByName("Note").IsNull());  // read-only: skipped
  ASSERT_TRUE(live.Locate("ID", TVariant(2)));
  EXPECT_EQ(live.FieldByName("Status").AsInteger(), 20);
}

TEST(TableCopy, AFailingRecordStopsTheCopyAndKeepsEarlierOnes) {
  TMemTable stored;
  stored.AddFieldDef("ID", TFieldType::Integer);
  stored.CreateDataSet();
  for (int id : {1, 1, 2}) {
    stored.Append();
    stored.FieldByName("ID").SetAsInteger(id);
    stored.Post();
  }
  TMemTable live;
  live.AddFieldDef("ID", TFieldType::Integer, 0, true);
  live.SetPrimaryIndex("ID", "ID");
  live.CreateDataSet();
  // The second record repeats ID 1 against the live primary index, so the copy throws there and
  // never reaches ID 2.
  EXPECT_THROW(CopyRecords(stored, live, {}, nullptr), EDatabaseError);  // duplicate key
  EXPECT_EQ(live.RecordCount(), 1);
  EXPECT_EQ(live.State(), TDataSetState::Browse);
}

}  // namespace
}  // namespace pv
