// The Firebird store asks the catalogue once per table which blob columns
// hold text (they come as Memo fields in code page 1250, the others as
// bytes). The list follows a change of the table's columns, made by the
// store itself or by another connection.
#include <gtest/gtest.h>

#include <string>

#include "fb_fixture.h"
#include "foundation/text.h"

namespace pv {
namespace {

std::string W(const char* utf8) { return Utf8ToCp1250(utf8); }

TEST(FirebirdTextColumns, AMemoColumnAddedAfterTheTableWasReadIsText) {
  const std::string path = testing::NewDatabasePath("textcolumns");
  auto store = testing::NewStore(path);
  auto other = testing::NewStore(path);
  const std::string text = W("Příliš žluťoučký kůň úpěl ďábelské ódy");
  struct Case {
    const char* what;
    TSelvoIBStore* changer;
  } cases[] = {{"altered by the store itself", store.get()}, {"altered by another connection", other.get()}};
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string table = "TC" + std::to_string(++id);
    store->Execute("CREATE TABLE " + table + " (ID INTEGER NOT NULL PRIMARY KEY, B {db.type.blob})", efNoResult);
    {
      auto first = store->Execute("SELECT * FROM " + table, 0);  // the table's text columns asked once
      ASSERT_NE(first, nullptr);
    }
    c.changer->Execute("ALTER TABLE " + table + " ADD M {db.type.memo}", efNoResult);
    auto data = store->Execute("SELECT * FROM " + table, 0);
    ASSERT_NE(data->FindField("M"), nullptr);
    EXPECT_EQ(data->FieldByName("M").DataType(), TFieldType::Memo);
    EXPECT_EQ(data->FieldByName("B").DataType(), TFieldType::Blob);
    data->Append();
    data->FieldByName("ID").SetAsInteger(1);
    data->FieldByName("M").SetAsString(text);
    data->Post();
    auto back = store->Execute("SELECT M FROM " + table + " WHERE ID=1", efReadOnly);
    ASSERT_FALSE(back->Eof());
    EXPECT_EQ(back->Fields(0).AsString(), text);
    // What another connection reads is the same text.
    EXPECT_EQ(VarToStr(other->ExecuteScalar("SELECT M FROM " + table + " WHERE ID=1")), text);
  }
}

}  // namespace
}  // namespace pv
