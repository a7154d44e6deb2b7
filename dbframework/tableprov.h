// Table providers: one application table opened as a data set and dressed
// by the application's database description (dbdoc.h). Columns get their
// titles; a column that refers to another described table is hidden and
// gets a lookup column showing that table's display value; columns the
// description does not know are hidden; the key column is read-only and a
// new row gets its key from the table's generator and the described
// default values. Concrete providers derive from TTableProvider, set the
// statement (SetSQL(0, ...)) and override the hooks: DeleteRecord (what
// deleting the current row means, for example a whole group with its
// rows) and Title.
//
// The statement runs through the application's Execute. Open's parameters
// are its format arguments (one value, or the elements of an array): each
// reaches the SQL as a quoted literal with its quotes doubled where the
// statement writes '%s', and only as a plain word or number elsewhere (see
// selvolang.h), never pasted as SQL.
//
// The data set engine has no lookup fields of its own: the provider lists
// its lookup columns (LookupColumns) and gives their text for the current
// row (LookupText), from the lookup rows the description keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/dataset.h"
#include "foundation/variant.h"

namespace pv {

class TSelvoApp;
class TTableDescriptor;

class TTableProvider {
 public:
  TTableProvider() = default;
  virtual ~TTableProvider();
  TTableProvider(const TTableProvider&) = delete;
  TTableProvider& operator=(const TTableProvider&) = delete;

  std::string ComponentName;
  virtual const char* ClassName() const { return "TTableProvider"; }

  // Binds the provider to an application; a non-empty table name and list
  // of internal fields replace the current ones. Unless a table is bound
  // already, looks the table up in the application's description (loading
  // the application's document if needed) and takes the key column from
  // it. A table the description does not know leaves Table() empty.
  void Setup(TSelvoApp& app, std::string_view tableName = {}, std::string_view internalFields = {});

  TSelvoApp* App() const { return app_; }
  TTableDescriptor* Table() const { return table_; }
  const std::string& KeyField() const { return keyField_; }
  // The table's name in the description.
  std::string TableName;
  // Columns (";"-separated) that stay hidden and read-only and get no
  // lookup column.
  std::string InternalFields;
  // Set by the owner; set by Open when the data set cannot be modified.
  bool IsReadOnly = false;

  // Element 0 is the statement OpenData runs; element 1 is kept unused.
  const std::string& GetSQL(int index) const;
  void SetSQL(int index, std::string sql);

  // Opens the data set: Close, then OpenData with the parameters. A
  // statement or open error passes on with Data() empty.
  void Open(const TVariant& params = {});
  // Open with no parameters.
  void Refresh() { Open(TVariant()); }
  void Close();
  TDataSet* Data() const { return data_.get(); }
  const TVariant& Params() const { return params_; }
  // The key of the row posted last; Empty when there is no key column.
  const TVariant& CurrentKey() const { return currentKey_; }

  struct TLookupColumn {
    std::string Name;       // "_" followed by the column's name
    std::string KeyColumn;  // the column of Data() holding the key
    std::string Title;
    TTableDescriptor* Table = nullptr;  // the table looked up
    int32_t Size = 0;                   // of the looked-up value column
  };
  const std::vector<TLookupColumn>& LookupColumns() const { return lookups_; }
  // The display value for the current row of Data() of the lookup column
  // of that name; "" when the key is null or not found. Raises
  // EDatabaseError for a name that is no lookup column.
  std::string LookupText(std::string_view name);

  // Hooks: the data set of the statement (none without a statement or a
  // described table); the initial values of a new row (the described
  // defaults); deleting the current row (nothing here); a new key (the next
  // value of the key column's generator, Empty without one); the title
  // shown for the provider (its class name); the table's name.
  virtual std::unique_ptr<TDataSet> OpenData(const TVariant& params);
  virtual void InitRecord(TDataSet& data);
  virtual void DeleteRecord() {}
  virtual TVariant NewKey();
  virtual std::string Title() const { return ClassName(); }
  virtual std::string GetTableName() const { return TableName; }

 protected:
  // Before a row is posted: an inserted row with an empty key gets NewKey;
  // CurrentKey becomes the key column's value.
  void BeforePost(TDataSet& data);

 private:
  bool IsInternalField(std::string_view name) const;

  TSelvoApp* app_ = nullptr;
  TTableDescriptor* table_ = nullptr;
  std::string keyField_;
  std::string sql_[2];
  TVariant params_;
  TVariant currentKey_;
  std::vector<TLookupColumn> lookups_;
  std::unique_ptr<TDataSet> data_;
};

}  // namespace pv
