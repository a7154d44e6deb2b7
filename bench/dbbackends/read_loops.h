// Reading every row of the benchmark table B (ID, NAME, AMOUNT) through a
// store and, as the reference, directly through QSqlQuery: the same work
// on each side, the texts converted to the system's CP1250.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <cstdint>

#include "dbbackends/sqlquery.h"
#include "dbframework/selvostore.h"

namespace pv {

inline int64_t ReadTableThroughStore(TSelvoStore& store) {
  auto data = store.Execute("SELECT ID, NAME, AMOUNT FROM B", efReadOnly | efForwardOnly);
  int64_t sum = 0;
  size_t chars = 0;
  for (; !data->Eof(); data->Next()) {
    sum += data->Fields(0).AsInteger();
    chars += data->Fields(1).AsString().size();
    sum += static_cast<int64_t>(data->Fields(2).AsFloat());
  }
  return sum + static_cast<int64_t>(chars);
}

inline int64_t ReadTableDirectly(const QSqlDatabase& db) {
  QSqlQuery query(db);
  query.setForwardOnly(true);
  query.exec(QStringLiteral("SELECT ID, NAME, AMOUNT FROM B"));
  int64_t sum = 0;
  size_t chars = 0;
  while (query.next()) {
    sum += query.value(0).toInt();
    chars += FromQString(query.value(1).toString()).size();
    sum += static_cast<int64_t>(query.value(2).toDouble());
  }
  return sum + static_cast<int64_t>(chars);
}

}  // namespace pv
