// Checks that every back end's store must pass, run by each back end's
// tests on its own database.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbframework/selvostore.h"
#include "foundation/text.h"

namespace pv::testing {

// Values from outside (names, texts) reach SQL only as literals with their
// quotes doubled: each is stored and found as written, and runs nothing.
inline void ExpectValuesStoredAsWritten(TSelvoStore& store) {
  store.Execute("CREATE TABLE V (ID INTEGER, S {db.type.string(200)})", efNoResult);
  const std::vector<std::string> values = {
      "O'Brien", "{slv.table.name(USERS)}", "a;b", "x'); DROP TABLE V; --", "line\r\nbreak", "// c", "/* c */",
      "100 %", "''", Utf8ToCp1250("ěščřžýáíé ĚŠČŘŽÝÁÍÉ")};
  for (size_t i = 0; i < values.size(); ++i)
    store.Execute("INSERT INTO V (ID, S) VALUES (%d, '%s')", efNoResult,
                  {TVariant(static_cast<int>(i)), TVariant(values[i])});
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(VarToStr(store.ExecuteScalar("SELECT S FROM V WHERE ID=%d", {TVariant(static_cast<int>(i))})), values[i]);
    EXPECT_TRUE(store.Exists("SELECT * FROM V WHERE S='%s'", {TVariant(values[i])})) << values[i];
    EXPECT_TRUE(store.Exists("SELECT * FROM V WHERE {db.operator.stricomp(S,'%s')}", {TVariant(values[i])}))
        << values[i];
  }
  auto all = store.Execute("SELECT * FROM V", efReadOnly);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->RecordCount(), static_cast<int>(values.size()));
  EXPECT_TRUE(store.Exists("{db.table.exists(V)}"));
}

}  // namespace pv::testing
