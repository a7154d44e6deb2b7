/*
 * Connects the framework's datasets to Qt SQL. TSqlQueryDataSet runs its statement in
 * InternalInitFieldDefs, which executes the query, keeps it in query_ and derives the field
 * definitions from its record. InternalOpen then reads every row into records_ and releases the
 * query, so an open result holds no cursor. Posting and deleting call ResolveTable on first use to
 * find the table and its primary key, then send INSERT, UPDATE or DELETE with bound values through
 * Run, and change records_ only after the statement succeeds. Text passes between the program's
 * strings and Qt through Cp1250ToUtf8 and Utf8ToCp1250. The settings helpers parse a database name
 * into key and value pairs and hide passwords for display.
 */
#include "dbbackends/sqlquery.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTime>
#include <QVariant>
#include <algorithm>
#include <cmath>

#include "dbframework/selvolang.h"
#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {

namespace {

// Type codes of the Firebird client: SQL_BLOB, SQL_TEXT (CHAR); the
// driver reports them with bit 0 set for a nullable column.
constexpr int kSqlBlob = 520;
constexpr int kSqlText = 452;
// Type codes of ODBC for long text (SQL_LONGVARCHAR, SQL_WLONGVARCHAR):
// Access MEMO, SQLite TEXT.
constexpr int kOdbcLongText = -1;
constexpr int kOdbcLongWideText = -10;
// Date and time values are held as days since this epoch, with the fraction as the time of day:
// 1900-01-01 is 2.0, and noon on that day is 2.5.
const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;

// Qt's metatype decides most columns. In the default case the raw type code decides: bit 0 is
// masked so that a nullable blob (521) matches kSqlBlob, and long-text codes or a column with no
// positive length become Memo, anything else String.
TFieldType FieldTypeOf(const QSqlField& field) {
  switch (field.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      return TFieldType::Integer;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
      return TFieldType::LargeInt;
    case QMetaType::Double:
    case QMetaType::Float:
      return TFieldType::Float;
    case QMetaType::Bool:
      return TFieldType::Boolean;
    case QMetaType::QDate:
      return TFieldType::Date;
    case QMetaType::QDateTime:
    case QMetaType::QTime:
      return TFieldType::DateTime;
    case QMetaType::QByteArray:
      return TFieldType::Blob;
    default:
      return ((field.typeID() & ~1) == kSqlBlob || field.typeID() == kOdbcLongText ||
              field.typeID() == kOdbcLongWideText || field.length() <= 0)
                 ? TFieldType::Memo
                 : TFieldType::String;
  }
}

// A QDate gives whole days and a QTime only the day fraction; for example 06:00 is 21600000 /
// 86400000 = 0.25. Any other value is read as a QDateTime, and its days and fraction are added.
double ToDateTime(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::QDate:
      return static_cast<double>(kEpoch.daysTo(v.toDate()));
    case QMetaType::QTime:
      return v.toTime().msecsSinceStartOfDay() / kMsPerDay;
    default: {
      const QDateTime dt = v.toDateTime();
      return static_cast<double>(kEpoch.daysTo(dt.date())) + dt.time().msecsSinceStartOfDay() / kMsPerDay;
    }
  }
}

// floor keeps the fraction positive for dates before the epoch. For example, -0.25 gives days -1
// and a fraction of 0.75, which is 1899-12-29 18:00. The milliseconds are rounded.
QDateTime FromDateTime(double value) {
  const double days = std::floor(value);
  const qint64 ms = std::llround((value - days) * kMsPerDay);
  return QDateTime(kEpoch.addDays(static_cast<qint64>(days)), QTime(0, 0)).addMSecs(ms);
}

// Quotes a name for SQL when it is not a plain upper-case name.
std::string SqlName(const std::string& name) {
  // Any character outside A-Z, 0-9, "_" and "$" quotes the whole name, lower case included, and
  // embedded quotes are doubled: Name becomes "Name", and A"B becomes "A""B". An empty name comes
  // back as it is.
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$')) {
      std::string out = "\"";
      for (char d : name) {
        out += d;
        if (d == '"') out += d;
      }
      return out + "\"";
    }
  return name;
}

}  // namespace

// Both conversions go through UTF-8, so a character that Utf8ToCp1250 cannot represent does not
// survive a round trip through Qt.
QString ToQString(std::string_view text) { return QString::fromUtf8(Cp1250ToUtf8(text)); }

std::string FromQString(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return Utf8ToCp1250(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

// ";" and CR both separate items, and blank items are dropped. "C:\a.mdb" gives db=C:\a.mdb, while
// "db=x; user=y" gives two trimmed settings, db and user.
TSettingsList ParseSettingsList(std::string_view databaseName) {
  std::string text(databaseName);
  for (char& c : text)
    if (c == ';' || c == '\r') c = '\n';
  std::vector<std::string> items;
  for (std::string_view line : SplitList(text, '\n'))
    if (!Trim(line).empty()) items.push_back(Trim(line));
  TSettingsList settings;
  if (databaseName.find('=') == std::string_view::npos) {
    // A file name: one item, or the whole text when it holds a ";".
    if (!items.empty()) settings.push_back(TSetting{"db", items.size() == 1 ? items[0] : Trim(databaseName)});
    return settings;
  }
  for (const std::string& item : items) {
    const TNameValue pair = SplitNameValue(item);
    settings.push_back(TSetting{Trim(pair.Name), Trim(pair.Value)});
  }
  return settings;
}

// Keys compare without regard to case, and a later duplicate wins. A missing key gives "".
std::string SettingValue(const TSettingsList& settings, std::string_view key) {
  std::string value;
  for (const TSetting& s : settings)
    if (SameText(s.Key, key)) value = s.Value;
  return value;
}

// Text without a password or pwd key is returned unchanged. Otherwise the text is rebuilt from the
// parsed settings joined by ";", so the original separators and spacing are not kept.
std::string DatabaseNameForDisplay(std::string_view databaseName) {
  const auto secret = [](const TSetting& s) { return SameText(s.Key, "password") || SameText(s.Key, "pwd"); };
  const TSettingsList settings = ParseSettingsList(databaseName);
  if (std::none_of(settings.begin(), settings.end(), secret)) return std::string(databaseName);
  std::string shown;
  for (const TSetting& s : settings) {
    if (!shown.empty()) shown += ';';
    shown += s.Key + "=" + (secret(s) ? std::string("***") : s.Value);
  }
  return shown;
}

TSqlQueryDataSet::TSqlQueryDataSet(QString connectionName, std::string sql, bool editable)
    : connection_(std::move(connectionName)), sql_(std::move(sql)), editable_(editable) {}

TSqlQueryDataSet::~TSqlQueryDataSet() = default;

void TSqlQueryDataSet::InternalInitFieldDefs() {
  QSqlDatabase db = QSqlDatabase::database(connection_, false);
  if (!db.isOpen()) DatabaseError("The database connection is closed");
  // A forward-only query that is executed here. InternalOpen drains it, so the dataset must open
  // right after its field definitions are built.
  query_ = std::make_unique<QSqlQuery>(db);
  query_->setForwardOnly(true);
  if (!query_->exec(ToQString(sql_))) {
    const std::string message = FromQString(query_->lastError().text());
    query_.reset();
    throw ESelvoError(message);
  }
  const QSqlRecord rec = query_->record();
  std::vector<TFieldDef> defs;
  std::vector<std::string> textBlobs, allBlobs;
  bool blobsLookedUp = false, blobsRefreshed = false;
  charLimits_.clear();
  for (int i = 0; i < rec.count(); ++i) {
    const QSqlField f = rec.field(i);
    TFieldType type = FieldTypeOf(f);
    const std::string name = FromQString(f.name());
    // Blob columns are reclassified only when the BlobColumns callback is set. Without it, every
    // binary column stays Blob.
    if (type == TFieldType::Blob && BlobColumns) {
      // A join's text columns are known by name from the tables it reads:
      // a column named like a text column of one of them is text.
      auto lookUp = [&](bool fresh) {
        textBlobs.clear();
        allBlobs.clear();
        // A single-table SELECT asks only about its table; anything else asks about each table
        // that SourceTables finds.
        const std::string table = SingleTable();
        for (const std::string& source : table.empty() ? SourceTables() : std::vector<std::string>{table}) {
          TBlobColumns columns = BlobColumns(source, fresh);
          for (std::string& column : columns.Text) textBlobs.push_back(std::move(column));
          for (std::string& column : columns.All) allBlobs.push_back(std::move(column));
        }
      };
      auto known = [&](const std::vector<std::string>& list) {
        return std::any_of(list.begin(), list.end(), [&](const std::string& column) { return SameText(column, name); });
      };
      // The first blob column asks for the cached answer. Later blob columns in the same result
      // reuse that answer unless a name is unknown.
      if (!blobsLookedUp) lookUp(false);
      blobsLookedUp = true;
      // A column the tables' answer does not know was added since it was
      // given: asked anew once per result.
      if (!known(allBlobs) && !blobsRefreshed) {
        lookUp(true);
        blobsRefreshed = true;
      }
      if (known(textBlobs)) type = TFieldType::Memo;
    }
    // The reported length is in bytes; dividing by BytesPerChar (at least 1) gives characters. For
    // example, 40 bytes at 4 bytes per character is 10 characters.
    const int32_t chars = static_cast<int32_t>(f.length()) / std::max(1, BytesPerChar);
    // Only fixed-length CHAR columns of type String get a limit; every other column gets -1, which
    // InternalOpen reads as no truncation.
    charLimits_.push_back(type == TFieldType::String && (f.typeID() & ~1) == kSqlText ? chars : -1);
    defs.push_back(TFieldDef{name, type, type == TFieldType::String ? chars : 0, false});
  }
  // The definitions are rebuilt only when name, type or size differ. Reopening the same statement
  // therefore keeps the existing field definitions.
  bool same = defs.size() == FieldDefs().size();
  for (size_t i = 0; same && i < defs.size(); ++i)
    same = defs[i].Name == FieldDefs()[i].Name && defs[i].DataType == FieldDefs()[i].DataType &&
           defs[i].Size == FieldDefs()[i].Size;
  if (!same) {
    ClearFieldDefs();
    for (const auto& d : defs) AddFieldDef(d.Name, d.DataType, d.Size);
  }
}

void TSqlQueryDataSet::InternalOpen() {
  records_.clear();
  // When no query is held, the result opens with no rows.
  if (!query_) return;
  const int count = FieldCount();
  while (query_->next()) {
    TRecord record = NewRecord();
    for (int i = 0; i < count; ++i) {
      const QVariant v = query_->value(i);
      // A NULL skips both the value and the SetNull(false) below, so the field keeps the state
      // that NewRecord gave it.
      if (v.isNull()) continue;
      const TField& field = Fields(i);
      const auto f = static_cast<uint32_t>(i);
      switch (field.DataType()) {
        case TFieldType::Integer:
        case TFieldType::LargeInt:
          record.SetInt(f, v.toLongLong());
          break;
        case TFieldType::Boolean:
          // Booleans are stored as the integers 0 and 1, which FieldValue turns back into a bool.
          record.SetInt(f, v.toBool() ? 1 : 0);
          break;
        case TFieldType::Float:
          record.SetFloat(f, v.toDouble());
          break;
        case TFieldType::Date:
        case TFieldType::DateTime:
          record.SetFloat(f, ToDateTime(v));
          break;
        case TFieldType::Blob: {
          const QByteArray bytes = v.toByteArray();
          record.MutableText(static_cast<uint32_t>(field.TextIndex())).assign(bytes.constData(), static_cast<size_t>(bytes.size()));
          break;
        }
        case TFieldType::Memo:
          // Bytes in a Memo column are taken to be UTF-8 text.
          if (v.metaType().id() == QMetaType::QByteArray) {
            const QByteArray bytes = v.toByteArray();
            record.MutableText(static_cast<uint32_t>(field.TextIndex())) =
                Utf8ToCp1250(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
          } else {
            record.MutableText(static_cast<uint32_t>(field.TextIndex())) = FromQString(v.toString());
          }
          break;
        default: {
          std::string& text = record.MutableText(static_cast<uint32_t>(field.TextIndex()));
          text = FromQString(v.toString());
          // A CHAR column comes padded to its length in bytes of the
          // connection's character set.
          const int limit = charLimits_[static_cast<size_t>(i)];
          if (limit >= 0 && text.size() > static_cast<size_t>(limit)) text.resize(static_cast<size_t>(limit));
          break;
        }
      }
      record.SetNull(f, false);
    }
    records_.push_back(std::move(record));
  }
  // A row that cannot be fetched ends the loop like the last one did: an
  // error, or the result would silently lack the rows after it.
  const QSqlError error = query_->lastError();
  // The query is released before the error is raised, so a failed fetch leaves neither a query nor
  // partial rows.
  query_.reset();
  if (error.isValid()) {
    records_.clear();
    throw ESelvoError(FromQString(error.text()));
  }
}

void TSqlQueryDataSet::InternalClose() { query_.reset(); }

std::string TSqlQueryDataSet::SingleTable() const {
  // Matches only SELECT … FROM followed by one name and then an optional WHERE or ORDER clause. A
  // quoted name keeps its case, and a plain one is upper-cased: "select * from Orders where x=1"
  // gives ORDERS, while a comma list or a JOIN gives "".
  static const QRegularExpression single(
      R"(^\s*SELECT\s+.+?\s+FROM\s+("[^"]+"|[A-Za-z0-9_$]+)\s*(WHERE\s.*|ORDER\s.*)?$)",
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  const auto match = single.match(ToQString(sql_));
  if (!match.hasMatch()) return {};
  QString table = match.captured(1);
  if (table.startsWith('"')) {
    table = table.mid(1, table.size() - 2);
  } else {
    table = table.toUpper();
  }
  return FromQString(table);
}

std::vector<std::string> TSqlQueryDataSet::SourceTables() const {
  // Each FROM clause runs up to WHERE, ORDER, GROUP, HAVING, UNION, ")" or the end. A table is the
  // name after the start of the clause, a comma or JOIN, with duplicates dropped in first-seen
  // order. "FROM a x JOIN "B" ON …" gives A and B.
  static const QRegularExpression clause(
      R"(\bFROM\s+(.+?)(?=\s+(?:WHERE|ORDER|GROUP|HAVING|UNION)\b|\)|$))",
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression item(R"((?:^|,|\bJOIN\s)\s*("[^"]+"|[A-Za-z0-9_$]+))",
                                       QRegularExpression::CaseInsensitiveOption);
  std::vector<std::string> tables;
  for (auto c = clause.globalMatch(ToQString(sql_)); c.hasNext();) {
    const QString list = c.next().captured(1);
    for (auto i = item.globalMatch(list); i.hasNext();) {
      QString table = i.next().captured(1);
      table = table.startsWith('"') ? table.mid(1, table.size() - 2) : table.toUpper();
      const std::string name = FromQString(table);
      if (std::find(tables.begin(), tables.end(), name) == tables.end()) tables.push_back(name);
    }
  }
  return tables;
}

void TSqlQueryDataSet::ResolveTable() {
  // Resolved once per dataset. If any key column is missing from the result, keyFields_ stays
  // empty and WhereOf falls back to matching on column values.
  if (tableResolved_) return;
  table_ = SingleTable();
  if (table_.empty()) DatabaseError("Only the result of a single-table SELECT can be changed");
  QSqlDatabase db = QSqlDatabase::database(connection_, false);
  const QSqlIndex key = db.primaryIndex(ToQString(table_));
  keyFields_.clear();
  for (int i = 0; i < key.count(); ++i) {
    const TField* field = FindField(FromQString(key.fieldName(i)));
    if (!field) {
      keyFields_.clear();
      break;
    }
    keyFields_.push_back(field->Index());
  }
  tableResolved_ = true;
}

QVariant TSqlQueryDataSet::FieldValue(const TRecord& record, int index) const {
  const TField& field = Fields(index);
  const auto f = static_cast<uint32_t>(index);
  // A NULL is sent as a null of the column's type, so the driver binds a value of the matching SQL
  // type.
  if (record.IsNull(f)) {
    switch (field.DataType()) {
      case TFieldType::Integer: return QVariant(QMetaType::fromType<int>());
      case TFieldType::LargeInt: return QVariant(QMetaType::fromType<qlonglong>());
      case TFieldType::Float: return QVariant(QMetaType::fromType<double>());
      case TFieldType::Date: return QVariant(QMetaType::fromType<QDate>());
      case TFieldType::DateTime: return QVariant(QMetaType::fromType<QDateTime>());
      case TFieldType::Blob: return QVariant(QMetaType::fromType<QByteArray>());
      default: return QVariant(QMetaType::fromType<QString>());
    }
  }
  switch (field.DataType()) {
    case TFieldType::Integer: return QVariant(static_cast<int>(record.Int(f)));
    case TFieldType::LargeInt: return QVariant(static_cast<qlonglong>(record.Int(f)));
    case TFieldType::Boolean: return QVariant(record.Int(f) != 0);
    case TFieldType::Float: return QVariant(record.Float(f));
    // A Date drops any fraction of the day through floor.
    case TFieldType::Date: return QVariant(kEpoch.addDays(static_cast<qint64>(std::floor(record.Float(f)))));
    case TFieldType::DateTime: return QVariant(FromDateTime(record.Float(f)));
    case TFieldType::Blob: {
      const std::string& bytes = record.Text(static_cast<uint32_t>(field.TextIndex()));
      return QVariant(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
    default: return QVariant(ToQString(record.Text(static_cast<uint32_t>(field.TextIndex()))));
  }
}

// TRWQuery sets QuoteName to the driver's quoting; other datasets use SqlName.
std::string TSqlQueryDataSet::Name(const std::string& name) const { return QuoteName ? QuoteName(name) : SqlName(name); }

// Without a key, every column except Blob and Memo is compared. An old NULL is matched with IS
// NULL and binds nothing. The bound values are appended to values, so an UPDATE's SET values stay
// first, in the order of their placeholders.
std::string TSqlQueryDataSet::WhereOf(const TRecord& record, std::vector<QVariant>& values) const {
  std::vector<int> fields = keyFields_;
  if (fields.empty())
    for (int i = 0; i < FieldCount(); ++i)
      if (Fields(i).DataType() != TFieldType::Blob && Fields(i).DataType() != TFieldType::Memo) fields.push_back(i);
  std::string where;
  for (int i : fields) {
    if (!where.empty()) where += " AND ";
    const std::string name = Name(Fields(i).FieldName());
    if (record.IsNull(static_cast<uint32_t>(i))) {
      where += name + " IS NULL";
    } else {
      where += name + "=?";
      values.push_back(FieldValue(record, i));
    }
  }
  return where;
}

void TSqlQueryDataSet::Run(const std::string& sql, const std::vector<QVariant>& values) const {
  QSqlDatabase db = QSqlDatabase::database(connection_, false);
  if (!db.isOpen()) DatabaseError("The database connection is closed");
  QSqlQuery query(db);
  if (!query.prepare(ToQString(sql))) throw ESelvoError(FromQString(query.lastError().text()));
  for (size_t i = 0; i < values.size(); ++i) query.bindValue(static_cast<int>(i), values[i]);
  if (!query.exec()) throw ESelvoError(FromQString(query.lastError().text()));
  // Zero affected rows means the WHERE found no row, which is reported as a change made by another
  // user.
  if (query.numRowsAffected() == 0) DatabaseError("The record was changed or deleted by another user");
}

// An insert lists only non-null fields, leaving the others to the database. An update sets every
// field and finds its row by the old record at position. records_ changes only after Run succeeds,
// and an insert position past the end is clamped to the end.
int TSqlQueryDataSet::InternalPost(TRecord& record, int position, bool inserting) {
  if (!editable_) DatabaseError("Cannot modify a read-only dataset");
  ResolveTable();
  std::vector<QVariant> values;
  std::string sql;
  if (inserting) {
    std::string names, marks;
    for (int i = 0; i < FieldCount(); ++i) {
      if (record.IsNull(static_cast<uint32_t>(i))) continue;
      if (!names.empty()) {
        names += ", ";
        marks += ", ";
      }
      names += Name(Fields(i).FieldName());
      marks += "?";
      values.push_back(FieldValue(record, i));
    }
    if (names.empty()) DatabaseError("A record without values cannot be inserted");
    sql = "INSERT INTO " + Name(table_) + " (" + names + ") VALUES (" + marks + ")";
  } else {
    std::string set;
    for (int i = 0; i < FieldCount(); ++i) {
      if (!set.empty()) set += ", ";
      set += Name(Fields(i).FieldName()) + "=?";
      values.push_back(FieldValue(record, i));
    }
    sql = "UPDATE " + Name(table_) + " SET " + set + " WHERE " +
          WhereOf(records_[static_cast<size_t>(position)], values);
  }
  Run(sql, values);
  if (inserting) {
    const size_t at = std::min(static_cast<size_t>(position), records_.size());
    records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(at), record);
    return static_cast<int>(at);
  }
  records_[static_cast<size_t>(position)] = record;
  return position;
}

// The row is found by its cached old values or key through WhereOf, and it leaves records_ only
// after the DELETE has succeeded.
void TSqlQueryDataSet::InternalDelete(int index) {
  if (!editable_) DatabaseError("Cannot modify a read-only dataset");
  ResolveTable();
  std::vector<QVariant> values;
  Run("DELETE FROM " + Name(table_) + " WHERE " + WhereOf(records_[static_cast<size_t>(index)], values), values);
  records_.erase(records_.begin() + index);
}

}  // namespace pv
