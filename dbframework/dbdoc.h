// The database description: what the applications of a store say about
// their tables in their description document "dbdoc.xml" (one of the
// application's files, see selvoapp.h). For each table: its key column, the
// column (or columns) that name a row for display, whether it is one of the
// application's own (an enumeration); for each column: its title and
// description in the user's language, the table it refers to, the generator
// that numbers it and its default value. Table providers (tableprov.h) dress
// their data sets with it.
//
// One TDatabaseDescriptor belongs to each store (DescriptorOf) and collects
// the documents of every application that became active on that store
// (DescribeApp, called from TSelvoScriptApp::AfterActivate).
//
// The document:
//
//   <?xml version="1.0" encoding="windows-1250"?>
//   <application id="TODO" version="4">
//     <title>...</title> <description>...</description>
//     <table id="TaskGroup" key="GroupID" value="Description" internal="1">
//       <title/> <description/>
//       <field id="GroupID" lookup="OtherTable" generator="G" default="0">
//         <title>Projekt</title> <description>...</description>
//       </field>
//     </table>
//   </application>
//
// "id" and "version" of the application default to the application's own;
// a document of another application or version, or an element that does
// not belong where it stands, is refused. A refused or damaged document
// changes nothing: the error names the file (and for a syntax error the
// line and column), the descriptions loaded before stay as they were, and
// the next activation reads the document again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "foundation/dataset.h"
#include "foundation/text.h"
#include "foundation/variant.h"

namespace pv {

class TSelvoStore;
class TSelvoApp;
class TXMLNode;
class TDatabaseDescriptor;
class TTableDescriptor;

// A sorted list of descriptors under upper-cased names; lookups ignore case.
template <class T>
class TDescriptorList {
 public:
  using TMap = std::map<std::string, std::unique_ptr<T>>;
  T* Find(std::string_view name) const {
    const auto it = items_.find(UpperCase(name));
    return it == items_.end() ? nullptr : it->second.get();
  }
  int Count() const { return static_cast<int>(items_.size()); }
  // In order of the upper-cased names.
  typename TMap::const_iterator begin() const { return items_.begin(); }
  typename TMap::const_iterator end() const { return items_.end(); }

 protected:
  TMap items_;
};

// One column.
class TFieldDescriptor {
 public:
  // The texts by index.
  enum TText : int {
    dtName = 0,           // column identifier, upper-cased
    dtQualifiedName = 1,  // table identifier "." column identifier as written
    dtTitle = 2,          // the title; the identifier as written until one is read
    dtDescription = 3,
    dtLookup = 4,     // the table the column refers to
    dtGenerator = 5,  // the generator that numbers it ("\Name" for a store-wide one)
  };
  static constexpr int kTextCount = 6;

  // Unassigned (Empty) unless the document gives one; a text otherwise.
  TVariant Default;
  // A descriptor the texts listed in Inherited come from; none here.
  TFieldDescriptor* Base = nullptr;
  uint8_t Inherited = 0;  // bit i: take text i from Base

  const std::string& Text(int index) const;
  void SetText(int index, std::string text) { texts_[static_cast<size_t>(index)] = std::move(text); }
  const std::string& Name() const { return Text(dtName); }
  const std::string& Title() const { return Text(dtTitle); }
  const std::string& Description() const { return Text(dtDescription); }
  const std::string& Lookup() const { return Text(dtLookup); }
  const std::string& Generator() const { return Text(dtGenerator); }

 private:
  std::string texts_[kTextCount];
};

class TFieldDescriptors : public TDescriptorList<TFieldDescriptor> {
 public:
  // A new entry is stored under the upper-cased name with that name as its
  // identifier (text 0).
  TFieldDescriptor& FindOrAdd(std::string_view name);
};

// One table.
class TTableDescriptor {
 public:
  explicit TTableDescriptor(TDatabaseDescriptor& owner, std::string tableName)
      : owner_(owner), TableName(std::move(tableName)) {}
  ~TTableDescriptor();
  TTableDescriptor(const TTableDescriptor&) = delete;
  TTableDescriptor& operator=(const TTableDescriptor&) = delete;

  TDatabaseDescriptor& Owner() const { return owner_; }

 private:
  TDatabaseDescriptor& owner_;

 public:
  std::string TableName;  // upper-cased
  TFieldDescriptors Fields;
  std::string KeyField;
  // The display column, or several separated by ";" (then "VALUE_" once
  // ValueExpression has run).
  std::string ValueField;
  // The application whose document describes the table, and whether the
  // table is one of its own (written through "app.table.name").
  std::string AppID;
  bool Internal = false;

  // The SQL expression of the display value (keywords of the command
  // language), computed once: the value column; failing one, the first
  // column in order of the identifiers other than the key; several columns
  // joined with ";" between them, named VALUE_.
  const std::string& ValueExpression();
  // The key and the display value of every row, read once through the
  // application (which supplies the physical name of an internal table)
  // and kept; read-only. None when the table has no key or no value.
  TDataSet* LookupDataSet(TSelvoApp& app);
  // The statement LookupDataSet runs.
  std::string LookupSql();
  // Forgets the kept lookup rows (after the table changed).
  void DropLookupData() { lookupData_.reset(); }

 private:
  std::string valueExpression_;
  bool valueExpressionReady_ = false;
  std::unique_ptr<TDataSet> lookupData_;
};

class TTableDescriptors : public TDescriptorList<TTableDescriptor> {
 public:
  explicit TTableDescriptors(TDatabaseDescriptor& owner) : owner_(owner) {}
  TTableDescriptor& FindOrAdd(std::string_view name);
  TDatabaseDescriptor& Owner() const { return owner_; }

 private:
  friend class TDatabaseDescriptor;
  TDatabaseDescriptor& owner_;
};

class TDatabaseDescriptor {
 public:
  explicit TDatabaseDescriptor(TSelvoStore& store) : store_(store), Tables(*this) {}
  TDatabaseDescriptor(const TDatabaseDescriptor&) = delete;
  TDatabaseDescriptor& operator=(const TDatabaseDescriptor&) = delete;

  TSelvoStore& Store() const { return store_; }

 private:
  TSelvoStore& store_;

 public:
  TTableDescriptors Tables;
  // The applications whose document has been loaded (also when it was
  // empty or missing), upper-cased.
  std::set<std::string> LoadedApps;

  // Loads the application's document "dbdoc" once; an application already
  // in LoadedApps changes nothing. Raises ESelvoError (the application's
  // component error) for a refused or damaged document, which then changes
  // nothing and is read again next time.
  void LoadApp(TSelvoApp& app);
  // Fills the descriptions from a document's text; fileName names it in
  // errors. Raises like LoadApp; on error nothing has changed.
  void LoadDocument(TSelvoApp& app, const std::string& text, std::string_view fileName = "dbdoc.xml");
};

// The store's descriptor, created on first use; it lives as long as the
// store.
TDatabaseDescriptor& DescriptorOf(TSelvoStore& store);
// DescriptorOf the application's store, with the application's document
// loaded into it once.
TDatabaseDescriptor& DescribeApp(TSelvoApp& app);

// Title and description texts: lines trimmed, joined with CR LF, trailing
// white space removed.
std::string CleanDescriptionText(std::string_view text);

}  // namespace pv
