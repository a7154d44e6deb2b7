// The record-set behaviour every data set shares, exercised on TMemTable.
#include "foundation/dataset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/memtable.h"

namespace pv {
namespace {

// A table with a primary index on ID and a name, holding IDs 10, 20, 30.
class DataSetTest : public ::testing::Test {
 public:
  // SetUp and each row of the loop tests go through Reset, so every case starts from the same
  // three records.
  void SetUp() override { Reset(); }

  // A new table replaces the old one, so handlers installed by RecordEvents or a test are dropped
  // along with the records.
  void Reset() {
    owned = std::make_unique<TMemTable>("T");
    table = owned.get();
    log.clear();
    // The trailing true makes ID required: a post with a null ID fails as at 604, while
    // NullKeyIsNotTheKeyZero leaves it off and posts a null key.
    table->AddFieldDef("ID", TFieldType::Integer, 0, true);
    table->AddFieldDef("Name", TFieldType::String, 10);
    // The primary index keeps records in ID order and refuses a second record with the same ID, as
    // RequiredFieldAndKeyViolationKeepTheInsertion shows.
    table->SetPrimaryIndex("ID", "ID");
    table->CreateDataSet();
    for (int id : {10, 20, 30}) Add(id, "n" + std::to_string(id));
  }

  // Append, set, Post: the posted record is left current.
  void Add(int id, const std::string& name) {
    table->Append();
    table->FieldByName("ID").SetAsInteger(id);
    table->FieldByName("Name").SetAsString(name);
    table->Post();
  }

  int CurrentId() { return table->FieldByName("ID").AsInteger(); }

  std::vector<int> Ids() {
    std::vector<int> ids;
    for (table->First(); !table->Eof(); table->Next()) ids.push_back(CurrentId());
    return ids;
  }

  // Every event appends its name to log.
  void RecordEvents() {
    // Each call makes a handler that remembers one event name and ignores the data set it is
    // passed.
    auto record = [this](const char* name) { return [this, name](TDataSet&) { log.push_back(name); }; };
    table->BeforeInsert = record("BeforeInsert");
    table->AfterInsert = record("AfterInsert");
    table->BeforeEdit = record("BeforeEdit");
    table->AfterEdit = record("AfterEdit");
    table->BeforePost = record("BeforePost");
    table->AfterPost = record("AfterPost");
    table->BeforeCancel = record("BeforeCancel");
    table->AfterCancel = record("AfterCancel");
    table->BeforeDelete = record("BeforeDelete");
    table->AfterDelete = record("AfterDelete");
    table->OnNewRecord = record("OnNewRecord");
  }

  // owned keeps the table alive; table is the plain pointer the cases and lambdas use, and Reset
  // replaces both together.
  std::unique_ptr<TMemTable> owned;
  TMemTable* table = nullptr;
  std::vector<std::string> log;
};

struct EventCase {
  const char* name;
  std::function<void(DataSetTest&)> setup;  // runs before events are recorded
  std::function<void(TMemTable&)> action;
  std::vector<std::string> events;
  TDataSetState stateAfter;
};

// The table is left in Edit with a changed, unposted Name, so the next Post, Cancel or move has a
// pending change to settle.
void EditName(DataSetTest& t) {
  t.table->Edit();
  t.table->FieldByName("Name").SetAsString("changed");
}

TEST_F(DataSetTest, EventSequences) {
  using S = TDataSetState;
  // Insert while editing first posts the pending edit. Moving off a changed record posts it, but
  // moving off an unchanged one cancels it. Delete during an insertion cancels it, and Edit on an
  // empty table starts an insertion. Post and Cancel in Browse fire nothing.
  const EventCase cases[] = {
      {"insert", nullptr, [](TMemTable& t) { t.Insert(); }, {"BeforeInsert", "OnNewRecord", "AfterInsert"}, S::Insert},
      {"append", nullptr, [](TMemTable& t) { t.Append(); }, {"BeforeInsert", "OnNewRecord", "AfterInsert"}, S::Insert},
      {"edit", nullptr, [](TMemTable& t) { t.Edit(); }, {"BeforeEdit", "AfterEdit"}, S::Edit},
      {"post edit", EditName, [](TMemTable& t) { t.Post(); }, {"BeforePost", "AfterPost"}, S::Browse},
      {"cancel edit", EditName, [](TMemTable& t) { t.Cancel(); }, {"BeforeCancel", "AfterCancel"}, S::Browse},
      {"delete", nullptr, [](TMemTable& t) { t.Delete(); }, {"BeforeDelete", "AfterDelete"}, S::Browse},
      {"post in browse", nullptr, [](TMemTable& t) { t.Post(); }, {}, S::Browse},
      {"cancel in browse", nullptr, [](TMemTable& t) { t.Cancel(); }, {}, S::Browse},
      {"edit while editing", EditName, [](TMemTable& t) { t.Edit(); }, {}, S::Edit},
      {"insert while editing",
       EditName,
       [](TMemTable& t) { t.Insert(); },
       {"BeforePost", "AfterPost", "BeforeInsert", "OnNewRecord", "AfterInsert"},
       S::Insert},
      {"next while editing", EditName, [](TMemTable& t) { t.Next(); }, {"BeforePost", "AfterPost"}, S::Browse},
      {"next after unchanged edit",
       [](DataSetTest& t) { t.table->Edit(); },
       [](TMemTable& t) { t.Next(); },
       {"BeforeCancel", "AfterCancel"},
       S::Browse},
      {"locate while editing",
       EditName,
       [](TMemTable& t) { t.Locate("ID", 30); },
       {"BeforePost", "AfterPost"},
       S::Browse},
      {"delete while inserting",
       [](DataSetTest& t) { t.table->Insert(); },
       [](TMemTable& t) { t.Delete(); },
       {"BeforeCancel", "AfterCancel"},
       S::Browse},
      {"edit on empty table",
       [](DataSetTest& t) { t.table->EmptyDataSet(); },
       [](TMemTable& t) { t.Edit(); },
       {"BeforeInsert", "OnNewRecord", "AfterInsert"},
       S::Insert},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row may have left the table in Edit or Insert, or emptied it.
    Reset();  // fresh records and no handlers
    table->First();
    if (c.setup) c.setup(*this);
    log.clear();
    // Handlers go on only after setup, so the setup's own Edit or Insert leaves nothing in log.
    RecordEvents();
    c.action(*table);
    EXPECT_EQ(log, c.events);
    EXPECT_EQ(table->State(), c.stateAfter);
  }
}

// An exception from a Before* event (or OnNewRecord) aborts the operation:
// same state, same records, same current record.
TEST_F(DataSetTest, FailingBeforeEventAbortsTheOperation) {
  struct Case {
    const char* name;
    // A pointer to an event member of TDataSet, so one loop can install a throwing handler on any
    // event through table->*c.event.
    TDataSet::TEvent TDataSet::*event;
    std::function<void(TMemTable&)> setup;
    std::function<void(TMemTable&)> action;
  };
  auto none = [](TMemTable&) {};
  // The post and cancel rows need a pending change, otherwise they would do nothing in Browse.
  auto edit = [](TMemTable& t) {
    t.Edit();
    t.FieldByName("Name").SetAsString("changed");
  };
  const Case cases[] = {
      {"insert", &TDataSet::BeforeInsert, none, [](TMemTable& t) { t.Insert(); }},
      {"new record", &TDataSet::OnNewRecord, none, [](TMemTable& t) { t.Append(); }},
      {"edit", &TDataSet::BeforeEdit, none, [](TMemTable& t) { t.Edit(); }},
      {"post", &TDataSet::BeforePost, edit, [](TMemTable& t) { t.Post(); }},
      {"cancel", &TDataSet::BeforeCancel, edit, [](TMemTable& t) { t.Cancel(); }},
      {"delete", &TDataSet::BeforeDelete, none, [](TMemTable& t) { t.Delete(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    table->Locate("ID", 20);
    c.setup(*table);
    // State and name are taken after setup, so for the post and cancel rows they are Edit and
    // "changed".
    TDataSetState state = table->State();
    std::string name = table->FieldByName("Name").AsString();
    table->*c.event = [](TDataSet&) { throw EDatabaseError("refused"); };
    EXPECT_THROW(c.action(*table), EDatabaseError);
    EXPECT_EQ(table->State(), state);
    EXPECT_EQ(table->FieldByName("Name").AsString(), name);
    // The handler is removed first, or the Cancel used for cleanup would throw again in the cancel
    // row.
    table->*c.event = nullptr;
    // For rows that stayed in Browse this Cancel fires nothing; for the others it drops the edit
    // or insertion.
    table->Cancel();
    EXPECT_EQ(CurrentId(), 20);
    EXPECT_EQ(Ids(), (std::vector<int>{10, 20, 30}));
  }
}

TEST_F(DataSetTest, RequiredFieldAndKeyViolationKeepTheInsertion) {
  table->Locate("ID", 20);
  table->Insert();
  table->FieldByName("Name").SetAsString("new");
  // The message carries the table name "T" as a prefix.
  try {
    table->Post();
    FAIL() << "posted without a key";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "T: Field 'ID' must have a value");
  }
  // A failed Post leaves the insertion open with its values, so the caller can correct the record
  // and post again.
  EXPECT_EQ(table->State(), TDataSetState::Insert);
  // 30 already belongs to a record, so the key is now present but duplicate.
  table->FieldByName("ID").SetAsInteger(30);
  try {
    table->Post();
    FAIL() << "posted a duplicate key";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "T: Key violation");
  }
  EXPECT_EQ(table->State(), TDataSetState::Insert);
  EXPECT_EQ(table->FieldByName("Name").AsString(), "new");
  table->Cancel();
  // Cancel returns to the record that was current when Insert began, and nothing was added.
  EXPECT_EQ(CurrentId(), 20);  // back where the insertion started
  EXPECT_EQ(table->RecordCount(), 3);
}

TEST_F(DataSetTest, RequiredFieldsAreCheckedAfterBeforePost) {
  // The document assigns the key in its BeforePost handler.
  table->BeforePost = [](TDataSet& d) {
    // Only sets ID when it is null, so the Append below posts with ID 25 though nothing else
    // assigned it.
    if (d.FieldByName("ID").IsNull()) d.FieldByName("ID").SetAsInteger(25);
  };
  table->Append();
  table->Post();
  EXPECT_EQ(CurrentId(), 25);
  // RecNo is 1-based: 25 sorts between 20 and 30, so the appended record is third, not last.
  EXPECT_EQ(table->RecNo(), 3);  // posted insertion is current, in key order
  EXPECT_EQ(Ids(), (std::vector<int>{10, 20, 25, 30}));
}

TEST_F(DataSetTest, EditingTheKeyIntoAnotherRecordsKeyIsRefused) {
  table->Locate("ID", 10);
  table->Edit();
  table->FieldByName("ID").SetAsInteger(20);
  // 20 belongs to another record: Post throws and the edit stays open with ID 20 unposted.
  EXPECT_THROW(table->Post(), EDatabaseError);
  EXPECT_EQ(table->State(), TDataSetState::Edit);
  table->FieldByName("ID").SetAsInteger(40);
  // 40 is free; the record moves from first to last in key order and stays current.
  table->Post();
  EXPECT_EQ(CurrentId(), 40);
  EXPECT_EQ(Ids(), (std::vector<int>{20, 30, 40}));
}

TEST_F(DataSetTest, CancelOfEditRestoresTheRecord) {
  table->Locate("ID", 20);
  table->Edit();
  table->FieldByName("Name").SetAsString("changed");
  table->FieldByName("ID").SetAsInteger(99);
  // Cancel restores the key as well as the Name, so the record is still found at 20.
  table->Cancel();
  EXPECT_EQ(CurrentId(), 20);
  EXPECT_EQ(table->FieldByName("Name").AsString(), "n20");
}

TEST_F(DataSetTest, DeleteLeavesTheCursorOnTheFollowingRecord) {
  table->Locate("ID", 20);
  // Deleting 20 makes 30, the next record in key order, current.
  table->Delete();
  EXPECT_EQ(CurrentId(), 30);
  EXPECT_FALSE(table->Eof());
  // Worked example: of 10 and 30, deleting 30 leaves 10 current with Eof set.
  table->Delete();  // the last record: the new last one is current, at the end
  EXPECT_EQ(CurrentId(), 10);
  EXPECT_TRUE(table->Eof());
  table->Delete();
  EXPECT_TRUE(table->IsEmpty());
  EXPECT_TRUE(table->Eof());
  EXPECT_TRUE(table->Bof());
  // On an empty table the fields read null rather than keeping the deleted record's values.
  EXPECT_TRUE(table->FieldByName("ID").IsNull());
  EXPECT_THROW(table->Delete(), EDatabaseError);
}

TEST_F(DataSetTest, DeleteInsideAWalkVisitsEveryRecord) {
  for (int id = 40; id <= 90; id += 10) Add(id, "x");
  table->First();
  while (!table->Eof()) {
    // Delete already moves to the following record, so Next runs only after a record is kept;
    // calling it after Delete would skip one. Of 10 to 90 this removes 20, 40, 60 and 80.
    if (CurrentId() % 20 == 0) {
      table->Delete();
    } else {
      table->Next();
    }
  }
  EXPECT_EQ(Ids(), (std::vector<int>{10, 30, 50, 70, 90}));
}

TEST_F(DataSetTest, EofAndBofFollowTheCursor) {
  table->First();
  EXPECT_TRUE(table->Bof());
  EXPECT_FALSE(table->Eof());
  table->Last();
  // Last sets Eof at once, unlike Prior at 694 which clears it while still on a record.
  EXPECT_TRUE(table->Eof());
  EXPECT_EQ(CurrentId(), 30);
  table->Next();  // stays on the last record
  EXPECT_EQ(CurrentId(), 30);
  table->Prior();
  EXPECT_FALSE(table->Eof());
  EXPECT_EQ(CurrentId(), 20);
  table->Prior();
  table->Prior();
  EXPECT_TRUE(table->Bof());
  EXPECT_EQ(CurrentId(), 10);
  EXPECT_EQ(table->RecNo(), 1);
  table->EmptyDataSet();
  table->First();
  EXPECT_TRUE(table->Eof() && table->Bof());
  // RecNo is 0 only when there is no record; on a record it starts at 1.
  EXPECT_EQ(table->RecNo(), 0);
}

TEST_F(DataSetTest, LocateMovesOnlyWhenFound) {
  // The field name is matched without case ("name"), the value with case (710).
  EXPECT_TRUE(table->Locate("name", "n30"));
  EXPECT_EQ(CurrentId(), 30);
  EXPECT_FALSE(table->Locate("Name", "N20"));  // case-sensitive
  EXPECT_FALSE(table->Locate("ID", 25));
  // A value that does not convert to the field's type is a miss, not an error, and the cursor
  // stays on 30.
  EXPECT_FALSE(table->Locate("ID", "not a number"));
  EXPECT_EQ(CurrentId(), 30);
  // A numeric text converts to the integer key.
  EXPECT_TRUE(table->Locate("ID", "10"));
  EXPECT_EQ(CurrentId(), 10);
  // An unknown field name throws instead of returning false.
  EXPECT_THROW(table->Locate("Missing", 1), EDatabaseError);
}

TEST_F(DataSetTest, LocateFindsNullFields) {
  table->Locate("ID", 20);
  table->Edit();
  // Clear makes the field null, which Locate can then find with a null variant.
  table->FieldByName("Name").Clear();
  table->Post();
  table->First();
  EXPECT_TRUE(table->Locate("Name", TVariant::Null()));
  EXPECT_EQ(CurrentId(), 20);
}

// Counts how often the engine reads a stored record.
class CountingTable : public TMemTable {
 public:
  using TMemTable::TMemTable;
  int reads = 0;

 protected:
  // Every read of a stored record through InternalRecord is counted before it is passed on.
  const TRecord& InternalRecord(int index) override {
    ++reads;
    return TMemTable::InternalRecord(index);
  }
};

TEST(DataSetIndex, LocateByKeyUsesTheIndexOtherFieldsScan) {
  CountingTable t("T");
  t.AddFieldDef("ID", TFieldType::Integer, 0, true);
  t.AddFieldDef("PID", TFieldType::Integer);
  t.SetPrimaryIndex("ID", "ID");
  t.CreateDataSet();
  // Worked example: IDs are 2i, so the sorted keys are 2, 4, ..., 2000 and 1234 sits at RecNo 1234
  // / 2 = 617.
  for (int i = 1000; i >= 1; --i) {  // reverse order: the index sorts
    t.Append();
    t.FieldByName("ID").SetAsInteger(i * 2);
    t.FieldByName("PID").SetAsInteger(i);
    t.Post();
  }
  t.reads = 0;
  EXPECT_TRUE(t.Locate("ID", 1234));
  EXPECT_FALSE(t.Locate("ID", 1235));
  // The hit at 1234 and the miss at 1235 both needed no stored record: the key lookup goes through
  // the index only.
  EXPECT_EQ(t.reads, 0);
  EXPECT_EQ(t.RecNo(), 617);
  EXPECT_TRUE(t.Locate("PID", 999));
  // PID has no index, so finding 999 reads record after record; 999 belongs to ID 1998.
  EXPECT_GT(t.reads, 900);
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1998);
}

// LocateKey finds what Locate finds, on the indexed key and on another
// integer field, and keeps finding it through the read-ahead of a walk
// whose positions went stale (records added and removed in between).
TEST(DataSetIndex, LocateKeyAgreesWithLocateThroughReadAhead) {
  TMemTable t("T");
  t.AddFieldDef("ID", TFieldType::Integer, 0, true);
  t.AddFieldDef("PID", TFieldType::Integer);
  t.AddFieldDef("Name", TFieldType::String, 10);
  t.SetPrimaryIndex("ID", "ID");
  t.CreateDataSet();
  for (int i = 1; i <= 40; ++i) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(i * 10);
    // i % 7 gives PID values 0 to 6, each on several records, so LocateKey must stop on the same
    // one Locate picks.
    t.FieldByName("PID").SetAsInteger(i % 7);
    t.FieldByName("Name").SetAsString("n" + std::to_string(i * 10));
    t.Post();
  }
  TField& id = t.FieldByName("ID");
  TField& pid = t.FieldByName("PID");
  // "-" stands for a miss, so hits and misses compare as one string.
  auto nameAt = [&](const TField& field, int64_t value) {
    return t.LocateKey(field, value) ? t.FieldByName("Name").AsString() : std::string("-");
  };
  auto expected = [&](const char* field, int64_t value) {
    return t.Locate(field, TVariant(static_cast<long long>(value))) ? t.FieldByName("Name").AsString()
                                                                      : std::string("-");
  };
  // 5 and 0 are PID values that repeat; 10 and 400 are the ends of the ID range; 401, -10 and 1 <<
  // 40 miss, the last beyond the 32-bit range.
  for (int64_t value : {int64_t{10}, int64_t{200}, int64_t{400}, int64_t{5}, int64_t{0}, int64_t{-10},
                        int64_t{401}, int64_t{1} << 40}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(nameAt(id, value), expected("ID", value));
    EXPECT_EQ(nameAt(pid, value), expected("PID", value));
  }
  // A walk in an order of its own, named ahead; while it goes, a record
  // goes in before all of them, one goes, one comes that was not there
  // when the walk was named, and other keys are located in between.
  std::vector<int64_t> walk;
  // Worked example: i runs 40, 37, ..., 1, giving IDs 400, 370, ..., 10, fourteen keys; then 55 at
  // index 14, 1000 at 15 and 370 again at 16.
  for (int i = 40; i >= 1; i -= 3) walk.push_back(i * 10);
  walk.push_back(55);  // no such record
  walk.push_back(1000);
  walk.push_back(370);
  t.ReadAheadKeys(id, walk);
  for (size_t i = 0; i < walk.size(); ++i) {
    SCOPED_TRACE(walk[i]);
    if (i == 2) {
      // Locates of other keys between steps of the walk, one hit and one miss.
      EXPECT_TRUE(t.LocateKey(id, 390));
      EXPECT_FALSE(t.LocateKey(id, 391));
    }
    if (i == 3) {
      // ID 1 sorts before every record, shifting the position of each one the walk named.
      t.Append();
      t.FieldByName("ID").SetAsInteger(1);
      t.FieldByName("Name").SetAsString("first");
      t.Post();
    }
    if (i == 6) {
      // 20 is not in the walk, so its removal only shifts positions back.
      ASSERT_TRUE(t.Locate("ID", 20));
      t.Delete();
    }
    if (i == 8) {
      // 1000 did not exist when the walk was named; it must still be found at index 15.
      t.Append();
      t.FieldByName("ID").SetAsInteger(1000);
      t.FieldByName("Name").SetAsString("last");
      t.Post();
    }
    const bool found = t.LocateKey(id, walk[i]);
    // Every key but 55 is expected to be found, 370 twice.
    EXPECT_EQ(found, walk[i] != 55);
    if (found) {
      EXPECT_EQ(id.AsInteger(), walk[i]);
    }
  }
  // The key 0 goes first.
  t.Append();
  t.FieldByName("ID").SetAsInteger(0);
  t.FieldByName("Name").SetAsString("zero");
  t.Post();
  // Key 0 was appended last yet sorts first, and is found as an ordinary key.
  EXPECT_EQ(nameAt(id, 0), "zero");
  EXPECT_THROW(t.LocateKey(TMemTable("Other").FieldByName("ID"), 1), EDatabaseError);
}

// Keys far from evenly spread: every key is found at its place in key
// order, every value between two keys is not, whichever way the keys came.
TEST(DataSetIndex, UnevenKeysAreFoundInKeyOrder) {
  // The extremes are min + 1 and max − 1, so min and max themselves are absent and checked as
  // misses at 868 and 869; the cubes 100 + i³ spread the rest unevenly.
  std::vector<int64_t> keys = {std::numeric_limits<int64_t>::min() + 1, -1000000, -3, 0, 1, 2, 3, 50, 51,
                               52, 4096, 1LL << 33, (1LL << 33) + 1, std::numeric_limits<int64_t>::max() - 1};
  for (int i = 0; i < 30; ++i) keys.push_back(100 + i * i * i);
  std::sort(keys.begin(), keys.end());
  TMemTable t("T");
  t.AddFieldDef("ID", TFieldType::LargeInt, 0, true);
  t.SetPrimaryIndex("ID", "ID");
  t.CreateDataSet();
  for (size_t i = 0; i < keys.size(); ++i) {  // odd places first, then even ones
    // Worked example: with 44 keys, steps 0 to 21 append sorted positions 1, 3, ..., 43, and steps
    // 22 to 43 append 0, 2, ..., 42.
    const size_t at = i < keys.size() / 2 ? 2 * i + 1 : 2 * (i - keys.size() / 2);
    t.Append();
    t.FieldByName("ID").SetAsInt64(keys[at]);
    t.Post();
  }
  TField& id = t.FieldByName("ID");
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    ASSERT_TRUE(t.LocateKey(id, keys[i]));
    // RecNo i + 1 shows the index placed each key at its sorted position despite the append order.
    EXPECT_EQ(t.RecNo(), static_cast<int>(i) + 1);
    // Only where the gap exceeds one is key + 1 free: between 3 and 50, 4 is a miss.
    if (i + 1 < keys.size() && keys[i + 1] - keys[i] > 1) {
      EXPECT_FALSE(t.LocateKey(id, keys[i] + 1));
    }
  }
  EXPECT_FALSE(t.LocateKey(id, std::numeric_limits<int64_t>::min()));
  EXPECT_FALSE(t.LocateKey(id, std::numeric_limits<int64_t>::max()));
}

TEST(DataSetIndex, NullKeyIsNotTheKeyZero) {
  TMemTable t("T");
  // No required flag, so the first record posts with a null ID.
  t.AddFieldDef("ID", TFieldType::Integer);
  t.AddFieldDef("Name", TFieldType::String, 10);
  t.SetPrimaryIndex("ID", "ID");
  t.CreateDataSet();
  t.Append();
  t.FieldByName("Name").SetAsString("null");
  t.Post();
  for (int id : {0, 5}) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(id);
    t.FieldByName("Name").SetAsString("n" + std::to_string(id));
    t.Post();
  }
  TField& id = t.FieldByName("ID");
  for (int pass = 0; pass < 2; ++pass) {  // the second time through the read-ahead
    SCOPED_TRACE(pass);
    if (pass == 1) {
      // The second pass answers the same lookups after ReadAheadKeys, where 0 must still not match
      // the null key.
      t.ReadAheadKeys(id, {0, 5});
    }
    ASSERT_TRUE(t.LocateKey(id, 0));
    EXPECT_EQ(t.FieldByName("Name").AsString(), "n0");
    ASSERT_TRUE(t.LocateKey(id, 5));
    EXPECT_EQ(t.FieldByName("Name").AsString(), "n5");
    // The null-keyed record is reachable only by Locate with a null variant.
    ASSERT_TRUE(t.Locate("ID", TVariant::Null()));
    EXPECT_EQ(t.FieldByName("Name").AsString(), "null");
  }
}

TEST_F(DataSetTest, SettingFieldsNeedsEditModeAndAWritableField) {
  table->First();
  try {
    // Setting any field in Browse throws before anything changes.
    table->FieldByName("Name").SetAsString("x");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "T: Dataset not in edit or insert mode");
  }
  table->FieldByName("ID").ReadOnly = true;
  table->Edit();
  // A read-only field refuses both a new value and Clear even in Edit; the record keeps ID 10.
  EXPECT_THROW(table->FieldByName("ID").SetAsInteger(1), EDatabaseError);
  EXPECT_THROW(table->FieldByName("ID").Clear(), EDatabaseError);
  EXPECT_EQ(CurrentId(), 10);
}

TEST_F(DataSetTest, FieldsByName) {
  // Field names match without case; Fields is 0-based while FieldNo is 1-based, so Name is
  // Fields(1) and FieldNo 2.
  EXPECT_EQ(&table->FieldByName("name"), &table->Fields(1));
  EXPECT_EQ(table->FindField("NAME")->FieldNo(), 2);
  // FindField returns nullptr for an unknown name where FieldByName throws.
  EXPECT_EQ(table->FindField("Other"), nullptr);
  try {
    table->FieldByName("Other");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "T: Field 'Other' not found");
  }
}

TEST_F(DataSetTest, CloseAndOpenKeepRecordsAndFields) {
  TField* name = &table->FieldByName("Name");
  table->Locate("ID", 20);
  table->Edit();
  name->SetAsString("pending");
  // Close drops the edit without posting it; afterwards moves throw and fields read null.
  table->Close();  // drops the pending change
  EXPECT_FALSE(table->Active());
  EXPECT_THROW(table->First(), EDatabaseError);
  EXPECT_TRUE(name->IsNull());
  table->Open();
  // Open gives back the same TField objects, so a pointer kept across Close still works and reads
  // the posted "n20".
  EXPECT_EQ(name, &table->FieldByName("Name"));
  EXPECT_EQ(Ids(), (std::vector<int>{10, 20, 30}));
  EXPECT_TRUE(table->Locate("ID", 20));
  EXPECT_EQ(name->AsString(), "n20");
}

// ---------------------------------------------------------------------------
// Field values

class FieldTest : public ::testing::Test {
 protected:
  // One field of each type, with no index and nothing required; Append leaves each test in Insert
  // on a fresh record.
  void SetUp() override {
    table.AddFieldDef("I", TFieldType::Integer);
    table.AddFieldDef("L", TFieldType::LargeInt);
    table.AddFieldDef("S", TFieldType::String, 5);
    table.AddFieldDef("M", TFieldType::Memo);
    table.AddFieldDef("D", TFieldType::Date);
    table.AddFieldDef("T", TFieldType::DateTime);
    table.AddFieldDef("F", TFieldType::Float);
    table.AddFieldDef("B", TFieldType::Boolean);
    table.AddFieldDef("X", TFieldType::Blob);
    table.CreateDataSet();
    table.Append();
  }
  TField& F(const char* name) { return table.FieldByName(name); }
  TMemTable table{"Fields"};
};

// A new record is null in every field, and typed reads give "", 0, 0.0 and false instead of
// throwing.
TEST_F(FieldTest, NewRecordIsNullEverywhere) {
  for (int i = 0; i < table.FieldCount(); ++i) {
    TField& f = table.Fields(i);
    SCOPED_TRACE(f.FieldName());
    EXPECT_TRUE(f.IsNull());
    EXPECT_TRUE(f.Value().IsNull());
    EXPECT_EQ(f.AsString(), "");
    EXPECT_EQ(f.AsInteger(), 0);
    EXPECT_EQ(f.AsFloat(), 0);
    EXPECT_FALSE(f.AsBoolean());
  }
  table.Post();
  for (int i = 0; i < table.FieldCount(); ++i) EXPECT_TRUE(table.Fields(i).IsNull());
}

TEST_F(FieldTest, ValuesSurvivePostPerType) {
  F("I").SetAsInteger(-7);
  F("L").SetAsInt64(1LL << 40);
  F("S").SetAsString("\x8A\x9Al");  // Czech bytes
  F("M").SetAsString(std::string(3000, 'm'));
  F("D").SetAsDateTime(45000.75);
  F("T").SetAsDateTime(45000.75);
  F("F").SetAsFloat(0.1);
  F("B").SetAsBoolean(true);
  F("X").SetAsString(std::string("a\0b", 3));
  table.Post();
  table.First();
  EXPECT_EQ(F("I").AsInteger(), -7);
  EXPECT_EQ(F("L").AsInt64(), 1LL << 40);
  // 1 << 40 does not fit an Integer, so AsInteger throws instead of truncating.
  EXPECT_THROW(F("L").AsInteger(), EConvertError);
  EXPECT_EQ(F("S").AsString(), "\x8A\x9Al");
  EXPECT_EQ(F("M").AsString().size(), 3000u);
  // A Date field keeps only the whole-day part: 45000.75 is stored as 45000.
  EXPECT_EQ(F("D").AsDateTime(), 45000.0);  // the date part only
  EXPECT_EQ(F("T").AsDateTime(), 45000.75);
  EXPECT_EQ(F("F").AsFloat(), 0.1);
  EXPECT_TRUE(F("B").AsBoolean());
  EXPECT_EQ(F("B").AsString(), "True");
  EXPECT_EQ(F("X").AsString(), std::string("a\0b", 3));
  EXPECT_EQ(F("I").Value(), TVariant(-7));
  // A DateTime field's value comes back as a variant of type Date.
  EXPECT_EQ(F("T").Value().Type(), TVarType::Date);
}

// The typed reads take integers and floating-point values straight from
// the record; whatever they return must be what the variant rules give
// for the field's Value, errors included.
TEST_F(FieldTest, TypedReadsAgreeWithTheValue) {
  struct Case {
    const char* field;
    TVariant value;
  };
  // Covers the int32 limit, LargeInt values above and below the int32 range, a float far outside
  // every integer range, and texts that are numeric, not numeric, a comma decimal and "true".
  const Case cases[] = {
      {"I", -7},
      {"I", 2147483647},
      {"L", static_cast<long long>(1) << 40},
      {"L", static_cast<long long>(-5)},
      {"L", static_cast<long long>(-3000000000LL)},
      {"B", true},
      {"B", false},
      {"F", 2.5},
      {"F", -1e300},
      {"D", TVariant::FromDateTime(45000)},
      {"T", TVariant::FromDateTime(45000.75)},
      {"S", "12"},
      {"S", "x"},
      {"M", "1,5"},
      {"M", "true"},
  };
  // Runs both reads, catching EConvertError from either; they must fail with the same message, or
  // both succeed with equal values. T is taken from the typed read's return type.
  auto same = [](auto read, auto variantRead) {
    using T = decltype(read());
    std::string a, b;
    T x{}, y{};
    try {
      x = read();
    } catch (const EConvertError& e) {
      a = e.what();
    }
    try {
      y = variantRead();
    } catch (const EConvertError& e) {
      b = e.what();
    }
    EXPECT_EQ(a, b);
    if (a.empty() && b.empty()) {
      EXPECT_EQ(x, y);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + VarToStr(c.value));
    // Edit, set, Post so the typed reads come from the stored record, not from an edit buffer.
    table.Edit();
    F(c.field).SetValue(c.value);
    table.Post();
    const TField& f = F(c.field);
    const TVariant v = f.Value();
    same([&] { return f.AsInteger(); }, [&] { return v.AsInteger(); });
    same([&] { return f.AsInt64(); }, [&] { return v.AsInt64(); });
    same([&] { return f.AsFloat(); }, [&] { return v.AsFloat(); });
    same([&] { return f.AsDateTime(); }, [&] { return v.AsDateTime(); });
    same([&] { return f.AsBoolean(); }, [&] { return v.AsBoolean(); });
    EXPECT_EQ(f.AsString(), v.AsString());
    EXPECT_EQ(f.AsStringView(), v.AsString());
  }
}

// AsStringView reads a text without copying it, and another field's text
// from the field itself; a null field reads empty.
TEST_F(FieldTest, StringViewReadsTheStoredText) {
  F("M").SetAsString(std::string(3000, 'm'));
  F("I").SetAsInteger(42);
  table.Post();
  const std::string_view memo = F("M").AsStringView();
  EXPECT_EQ(memo, std::string(3000, 'm'));
  // Two reads give the same data pointer, so the view points into the stored record rather than a
  // fresh copy.
  EXPECT_EQ(memo.data(), F("M").AsStringView().data());  // the stored bytes, not a copy
  // A non-text field's view holds its text form, here "42".
  EXPECT_EQ(F("I").AsStringView(), "42");
  EXPECT_EQ(F("S").AsStringView(), "");
  EXPECT_EQ(F("D").AsStringView(), "");
  table.Edit();
  F("M").SetAsString("edited");
  // During an edit the view reads the edited value; after Cancel it reads the stored 3000
  // characters again.
  EXPECT_EQ(F("M").AsStringView(), "edited");  // the record being edited
  table.Cancel();
  EXPECT_EQ(F("M").AsStringView().size(), 3000u);
}

TEST_F(FieldTest, LongTextIsCutToTheFieldSize) {
  F("S").SetAsString("abcdefgh");
  EXPECT_EQ(F("S").AsString(), "abcde");
  // S holds 5 characters: 1234567 becomes "1234567" and is then cut to "12345"; the memo at 1094
  // is not cut.
  F("S").SetValue(TVariant(1234567));
  EXPECT_EQ(F("S").AsString(), "12345");
  F("M").SetAsString("abcdefgh");
  EXPECT_EQ(F("M").AsString(), "abcdefgh");
}

TEST_F(FieldTest, FailedConversionLeavesTheFieldUnchanged) {
  F("I").SetAsInteger(5);
  F("D").SetAsDateTime(100);
  F("B").SetAsBoolean(true);
  EXPECT_THROW(F("I").SetAsString("abc"), EConvertError);
  // 1 << 40 is out of range for an Integer field, so the value 5 stays.
  EXPECT_THROW(F("I").SetAsInt64(1LL << 40), EConvertError);
  // 31 February is not a date, so the conversion fails and the date 100 is kept.
  EXPECT_THROW(F("D").SetAsString("31.2.2020"), EConvertError);
  EXPECT_THROW(F("B").SetAsString("maybe"), EConvertError);
  EXPECT_THROW(F("D").SetAsDateTime(1e300), EConvertError);  // past 31.12.9999
  EXPECT_EQ(F("I").AsInteger(), 5);
  EXPECT_EQ(F("D").AsDateTime(), 100);
  EXPECT_TRUE(F("B").AsBoolean());
}

TEST_F(FieldTest, ClearingAndEmptyTextMakeNull) {
  F("I").SetAsInteger(5);
  // An empty text clears a non-text field to null.
  F("I").SetAsString("");
  EXPECT_TRUE(F("I").IsNull());
  F("M").SetAsString("");
  EXPECT_FALSE(F("M").IsNull());  // an empty text is a value of a text field
  F("M").SetValue(TVariant::Null());
  EXPECT_TRUE(F("M").IsNull());
  // "2,5" reads as 2.5, a comma taken as the decimal separator.
  F("F").SetAsString("2,5");
  EXPECT_EQ(F("F").AsFloat(), 2.5);
  // A default-constructed TVariant clears the field just as TVariant::Null() does.
  F("F").SetValue(TVariant());
  EXPECT_TRUE(F("F").IsNull());
}

}  // namespace
}  // namespace pv
