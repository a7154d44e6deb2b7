/*
 * Tests a navigator that keeps a list of record keys, each with a sort key, over a keyed in-memory
 * table. The fixture builds a table with an integer key "ID" and a string "Module" and points the
 * navigator at it. Add appends and posts a record and then registers that current record with the
 * navigator. Walk moves through the list with First, Eof and Next and reads "ID" from the table,
 * so each navigator step positions the table on the listed record. SortByModule replaces the
 * default sort key with the Module text, and must be set before records are added.
 */
#include "document/navigator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/memtable.h"

namespace pv {
namespace {

class NavigatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table.AddFieldDef("ID", TFieldType::Integer, 0, true);
    table.AddFieldDef("Module", TFieldType::String, 40);
    table.SetPrimaryIndex("ID", "ID");
    table.CreateDataSet();
    nav.SetDataSet(&table);
    nav.SetKeyField("ID");
  }

  void Add(int key, const std::string& module) {
    table.Append();
    table.FieldByName("ID").SetAsInteger(key);
    table.FieldByName("Module").SetAsString(module);
    table.Post();
    nav.Add();
  }

  std::vector<int> Walk() {
    std::vector<int> keys;
    for (nav.First(); !nav.Eof(); nav.Next()) keys.push_back(table.FieldByName("ID").AsInteger());
    return keys;
  }

  void SortByModule() {
    // The callback fills the sort key for the dataset's current record; without it the zero-padded
    // key is used.
    nav.OnGetKey = [](TDataNavigator&, TDataSet& ds, std::string& key) {
      key = ds.FieldByName("Module").AsString();
    };
  }

  TMemTable table;
  TDataNavigator nav;
};

TEST_F(NavigatorTest, DefaultSortKeyIsTheZeroPaddedKey) {
  Add(42, "");
  // 42 is padded to six digits as "000042".
  EXPECT_EQ(nav.SortKeyAt(0), "000042");
  Add(1234567, "");
  Add(999999, "");
  // A key of seven digits gets no padding.
  EXPECT_EQ(nav.SortKeyAt(1), "1234567");
  nav.Sort();
  // Seven digits compare as text: 1234567 comes before 999999.
  EXPECT_EQ(Walk(), (std::vector<int>{42, 1234567, 999999}));
}

TEST_F(NavigatorTest, WalksInSortKeyOrderEitherWay) {
  SortByModule();
  Add(1, "c");
  Add(2, "a");
  Add(3, "b");
  nav.Sort();
  EXPECT_EQ(Walk(), (std::vector<int>{2, 3, 1}));
  nav.Ascending = false;
  nav.Sort();
  EXPECT_EQ(Walk(), (std::vector<int>{1, 3, 2}));
  nav.Ascending = true;
  // A reversed comparison with Ascending true gives the same order as descending.
  nav.OnCompare = [](const std::string& a, const std::string& b) { return b.compare(a); };
  nav.Sort();
  EXPECT_EQ(Walk(), (std::vector<int>{1, 3, 2}));
}

TEST_F(NavigatorTest, UpdateResortsOnlyWhenTheSortKeyChanged) {
  SortByModule();
  Add(1, "a");
  Add(2, "b");
  nav.Sort();
  ASSERT_TRUE(table.Locate("ID", TVariant(1)));
  table.Edit();
  table.FieldByName("Module").SetAsString("z");
  table.Post();
  // Module changed from "a" to "z", so Update moves key 1 behind key 2.
  nav.Update();
  EXPECT_EQ(Walk(), (std::vector<int>{2, 1}));

  table.Append();
  table.FieldByName("ID").SetAsInteger(9);
  table.Post();
  // Update and Remove act on the table's current record, here key 9, which the list does not hold.
  // Update throws, while Remove only returns false.
  EXPECT_THROW(nav.Update(), Exception);  // 9 was never added
  EXPECT_FALSE(nav.Remove());
  ASSERT_TRUE(table.Locate("ID", TVariant(2)));
  EXPECT_TRUE(nav.Remove());
  EXPECT_EQ(Walk(), std::vector<int>{1});
}

TEST_F(NavigatorTest, GoToOutOfRangeOrToAMissingRecordSetsEof) {
  Add(1, "a");
  Add(2, "b");
  nav.GoTo(1);
  EXPECT_EQ(nav.Index(), 1);
  EXPECT_FALSE(nav.Eof());
  nav.GoTo(5);
  EXPECT_TRUE(nav.Eof());
  // A failed GoTo sets Eof but leaves Index where it was.
  EXPECT_EQ(nav.Index(), 1);
  nav.GoTo(-1);
  EXPECT_TRUE(nav.Eof());
  ASSERT_TRUE(table.Locate("ID", TVariant(2)));
  table.Delete();  // the list still names key 2
  // Position 1 still names key 2, whose record is gone, so the move fails with Eof.
  nav.GoTo(1);
  EXPECT_TRUE(nav.Eof());
  nav.Last();
  EXPECT_TRUE(nav.Eof());
  nav.First();
  EXPECT_FALSE(nav.Eof());
  EXPECT_EQ(nav.Index(), 0);
}

TEST_F(NavigatorTest, SettingTableOrKeyFieldEmptiesTheLists) {
  Add(1, "a");
  // Setting the same key field still empties the list.
  nav.SetKeyField("ID");
  EXPECT_TRUE(nav.IsEmpty());
  Add(2, "b");
  // Setting the same dataset also empties it.
  nav.SetDataSet(&table);
  EXPECT_EQ(nav.Count(), 0);
}

TEST_F(NavigatorTest, SortOrdersAnyInputLikeAStableReference) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, 60);
  SortByModule();
  std::vector<std::pair<std::string, int>> expected;
  for (int key = 1; key <= 2000; ++key) {
    std::string module = "m" + std::to_string(pick(rng));
    Add(key, module);
    expected.emplace_back(module, key);
  }
  nav.Sort();
  // Keys were added in rising order, so sorting by (module, key) gives what a stable sort by
  // module alone would.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> sortKeys, expectedKeys;
  for (int i = 0; i < nav.Count(); ++i) sortKeys.push_back(nav.SortKeyAt(i));
  for (auto& e : expected) expectedKeys.push_back(e.first);
  EXPECT_EQ(sortKeys, expectedKeys);
  // Keys travelled with their sort keys.
  for (int i = 0; i < nav.Count(); ++i) {
    ASSERT_TRUE(table.Locate("ID", TVariant(nav.KeyAt(i))));
    ASSERT_EQ(table.FieldByName("Module").AsString(), nav.SortKeyAt(i));
  }
}

// A list's generation changes with its keys and their order, not with
// walking it.
TEST_F(NavigatorTest, GenerationChangesWithTheKeysNotWithWalking) {
  Add(1, "b");
  Add(2, "a");
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"add", [&] { Add(3, "c"); }},
      {"add a key", [&] { nav.AddKey(4, "z"); }},
      {"sort", [&] { nav.Sort(); }},
      {"update", [&] { table.Locate("ID", TVariant(1)); nav.Update(); }},
      {"remove", [&] { table.Locate("ID", TVariant(2)); EXPECT_TRUE(nav.Remove()); }},
      {"clear", [&] { nav.Clear(); }},
      {"another table", [&] { nav.SetDataSet(&table); }},
  };
  for (const auto& c : changes) {
    const uint64_t before = nav.Generation();
    c.change();
    // Every change must move the generation, even a Remove, Clear or SetDataSet on an unchanged
    // table.
    EXPECT_NE(nav.Generation(), before) << c.what;
    const uint64_t now = nav.Generation();
    Walk();
    EXPECT_EQ(nav.Generation(), now) << c.what;
  }
  TDataNavigator fresh;
  // A new navigator's generation differs from that of a used one.
  EXPECT_NE(fresh.Generation(), nav.Generation());
}

// Adding in place and moving a changed key keep the list exactly as sorting
// it all again would: in sort order, ties in the order they came, keys with
// their sort keys; either way round.
TEST_F(NavigatorTest, AddSortedAndUpdateKeepTheOrderOfAFullSort) {
  for (bool ascending : {true, false}) {
    SCOPED_TRACE(ascending ? "ascending" : "descending");
    table.EmptyDataSet();
    nav.Clear();
    SortByModule();
    nav.Ascending = ascending;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pick(0, 40);
    std::vector<std::pair<std::string, int>> reference;  // sort key, key, in arrival order
    auto expected = [&] {
      std::vector<std::pair<std::string, int>> sorted = reference;
      std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
        return ascending ? a.first < b.first : b.first < a.first;
      });
      return sorted;
    };
    auto actual = [&] {
      std::vector<std::pair<std::string, int>> listed;
      for (int i = 0; i < nav.Count(); ++i) listed.emplace_back(nav.SortKeyAt(i), nav.KeyAt(i));
      return listed;
    };
    for (int key = 1; key <= 300; ++key) {
      const std::string module = "m" + std::to_string(pick(rng));
      table.Append();
      table.FieldByName("ID").SetAsInteger(key);
      table.FieldByName("Module").SetAsString(module);
      table.Post();
      nav.AddSorted();
      reference.emplace_back(module, key);
      // The changed record may be any key added so far, including the current one.
      if (key % 3 == 0) {  // an earlier task changes: it moves behind its new equals
        const int changed = 1 + static_cast<int>(rng() % static_cast<unsigned>(key));
        const std::string now = "m" + std::to_string(pick(rng));
        ASSERT_TRUE(table.Locate("ID", TVariant(changed)));
        table.Edit();
        table.FieldByName("Module").SetAsString(now);
        table.Post();
        nav.Update();
        auto it = std::find_if(reference.begin(), reference.end(), [&](const auto& e) { return e.second == changed; });
        // The reference moves the key to the end of arrival order only if its module really
        // changed. An unchanged Update must keep its place among its equals.
        if (it->first != now) {
          reference.erase(it);
          reference.emplace_back(now, changed);
        }
      }
      ASSERT_EQ(actual(), expected()) << "after task " << key;
    }
  }
}

}  // namespace
}  // namespace pv
