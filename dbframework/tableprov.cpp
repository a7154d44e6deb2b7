/*
 * Opens one described table as a data set and keeps it in step with the application's description.
 * Setup binds the provider to the application and the table descriptor, and must come before Open
 * for OpenData to return a data set. Open replaces the data set and lookup columns, then hooks the
 * data set's new-record and before-post events back to InitRecord and BeforePost. Those hooks fill
 * defaults and keys through ForceValue, which gets past the read-only marks that OpenData sets.
 */
#include "dbframework/tableprov.h"

#include "dbframework/dbdoc.h"
#include "dbframework/selvolang.h"
#include "dbframework/selvostore.h"
#include "foundation/errors.h"
#include "foundation/text.h"

namespace pv {

namespace {

// The format arguments of a statement: none for an empty value, the
// elements of an array, or the value itself.
TSelvoArgs ArgsOf(const TVariant& params) {
  // An array supplies one argument per element; any other non-empty value supplies a single
  // argument.
  if (params.IsEmpty()) return {};
  if (params.IsArray()) return params.AsArray();
  return {params};
}

// Sets a field that may be marked read-only.
void ForceValue(TField& field, const TVariant& value) {
  const bool readOnly = field.ReadOnly;
  field.ReadOnly = false;
  // The saved read-only mark is put back on both paths, so a failing SetValue leaves the field as
  // it found it.
  try {
    field.SetValue(value);
  } catch (...) {
    field.ReadOnly = readOnly;
    throw;
  }
  field.ReadOnly = readOnly;
}

}  // namespace

TTableProvider::~TTableProvider() = default;

void TTableProvider::Setup(TSelvoApp& app, std::string_view tableName, std::string_view internalFields) {
  if (!tableName.empty()) TableName = std::string(tableName);
  if (!internalFields.empty()) InternalFields = std::string(internalFields);
  app_ = &app;
  // Only the first successful lookup binds a table and key column; later calls change TableName
  // but keep the bound table.
  if (table_ != nullptr) return;
  TTableDescriptor* table = DescribeApp(app).Tables.Find(TableName);
  if (table != nullptr) {
    table_ = table;
    keyField_ = table->KeyField;
  }
}

const std::string& TTableProvider::GetSQL(int index) const {
  // Only indices 0 and 1 exist.
  if (index < 0 || index > 1) throw EDatabaseError("SQL index out of range");
  return sql_[index];
}

void TTableProvider::SetSQL(int index, std::string sql) {
  if (index < 0 || index > 1) throw EDatabaseError("SQL index out of range");
  sql_[index] = std::move(sql);
}

void TTableProvider::Close() {
  data_.reset();
  lookups_.clear();
}

void TTableProvider::Open(const TVariant& params) {
  // Closing first leaves Data() and the lookup columns empty if OpenData throws.
  Close();
  data_ = OpenData(params);
  if (data_) {
    // Repeated here so that a data set from an overriding OpenData also gets a read-only key.
    if (TField* key = data_->FindField(keyField_)) key->ReadOnly = true;
    // Only ever turns IsReadOnly on; the provider never clears it.
    if (!IsReadOnly && !data_->CanModify()) IsReadOnly = true;
    data_->OnNewRecord = [this](TDataSet& d) { InitRecord(d); };
    data_->BeforePost = [this](TDataSet& d) { BeforePost(d); };
  }
  params_ = params;
}

bool TTableProvider::IsInternalField(std::string_view name) const {
  for (std::string_view item : SplitList(InternalFields, ';'))
    if (SameText(TrimView(item), name)) return true;
  return false;
}

std::unique_ptr<TDataSet> TTableProvider::OpenData(const TVariant& params) {
  if (sql_[0].empty() || table_ == nullptr || app_ == nullptr) return nullptr;
  // efNoOpen lets Execute hand back the data set unopened, and it is opened just below.
  const uint8_t flags = static_cast<uint8_t>((IsReadOnly ? efReadOnly : 0) | efNoOpen);
  std::unique_ptr<TDataSet> data = app_->Execute(sql_[0], flags, ArgsOf(params));
  if (!data) return nullptr;
  // The columns exist once the data set is open; a failed open frees it
  // (the unique_ptr) and the error passes on.
  if (!data->Active()) data->Open();

  std::vector<TLookupColumn> lookups;
  for (int i = 0; i < data->FieldCount(); ++i) {
    TField& field = data->Fields(i);
    const TFieldDescriptor* described = table_->Fields.Find(field.FieldName());
    if (described == nullptr) {
      field.Visible = false;
      continue;
    }
    field.DisplayLabel = described->Title();
    // The name check runs after a field is found in the description, so an internal field also
    // gets the described title.
    if (IsInternalField(field.FieldName())) {
      field.Visible = false;
      field.ReadOnly = true;
      continue;
    }
    if (described->Lookup().empty()) continue;
    TTableDescriptor* lookupTable = table_->Owner().Tables.Find(described->Lookup());
    if (lookupTable == nullptr) continue;
    field.Visible = false;
    TLookupColumn column;
    column.Name = "_" + field.FieldName();
    column.KeyColumn = field.FieldName();
    column.Title = described->Title();
    column.Table = lookupTable;
    // The lookup rows hold the key in column 0 and the display value in column 1, so the lookup
    // column takes column 1's size.
    if (TDataSet* rows = lookupTable->LookupDataSet(*app_); rows != nullptr && rows->FieldCount() > 1)
      column.Size = rows->Fields(1).Size();
    lookups.push_back(std::move(column));
  }
  if (TField* key = data->FindField(keyField_)) key->ReadOnly = true;
  lookups_ = std::move(lookups);
  return data;
}

std::string TTableProvider::LookupText(std::string_view name) {
  for (const TLookupColumn& column : lookups_) {
    if (!SameText(column.Name, name)) continue;
    if (!data_ || !data_->Active()) return {};
    // Column 0 of the lookup rows is searched for this row's key, and column 1 supplies the text.
    const TField& key = data_->FieldByName(column.KeyColumn);
    if (key.IsNull()) return {};
    TDataSet* rows = column.Table->LookupDataSet(*app_);
    if (rows == nullptr || rows->FieldCount() < 2) return {};
    if (!rows->Locate(rows->Fields(0), key.Value())) return {};
    return rows->Fields(1).AsString();
  }
  // Raised only when no lookup column has that name, even when the data set is closed.
  throw EDatabaseError("No lookup column '" + std::string(name) + "'");
}

void TTableProvider::InitRecord(TDataSet& data) {
  if (table_ == nullptr) return;
  for (const auto& [name, described] : table_->Fields) {
    if (described->Default.IsEmpty()) continue;
    // ForceValue lets a default reach a column marked read-only, the key column among them.
    if (TField* field = data.FindField(name)) ForceValue(*field, described->Default);
  }
}

TVariant TTableProvider::NewKey() {
  if (table_ == nullptr || app_ == nullptr) return {};
  const TFieldDescriptor* key = table_->Fields.Find(keyField_);
  if (key == nullptr || key->Generator().empty()) return {};
  return TVariant(app_->NextValue(key->Generator()));
}

void TTableProvider::BeforePost(TDataSet& data) {
  TField* key = data.FindField(keyField_);
  // The key is filled only for an inserted row whose key is still null. An Empty NewKey leaves the
  // key unset.
  if (key != nullptr && data.State() == TDataSetState::Insert && key->IsNull()) ForceValue(*key, NewKey());
  currentKey_ = key != nullptr ? key->Value() : TVariant();
}

}  // namespace pv
