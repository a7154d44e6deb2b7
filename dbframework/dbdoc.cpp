/*
 * Loads each application's description document into the store's one shared TDatabaseDescriptor
 * and answers questions about its tables and columns. LoadApp reads the document once per
 * application. LoadDocument checks the whole XML tree first, then fills table and field
 * descriptors through FindOrAdd, so documents of several applications merge into one map keyed by
 * upper-cased names. A table descriptor builds its display-value expression and lookup statement
 * on demand. It runs that statement through the application once and keeps the resulting data set
 * until DropLookupData.
 */
#include "dbframework/dbdoc.h"

#include <vector>

#include "dbframework/selvolang.h"
#include "dbframework/selvostore.h"
#include "dbframework/xmldoc.h"

namespace pv {

const std::string& TFieldDescriptor::Text(int index) const {
  // Bit `index` of Inherited chooses Base's text over this descriptor's own, so a descriptor with
  // Inherited = 0b100 takes only its title from Base.
  if (Base != nullptr && (Inherited & (1u << index)) != 0) return Base->Text(index);
  return texts_[static_cast<size_t>(index)];
}

TFieldDescriptor& TFieldDescriptors::FindOrAdd(std::string_view name) {
  std::string key = UpperCase(name);
  // operator[] inserts an empty slot for a new name, so the null check decides whether this call
  // creates the descriptor.
  auto& slot = items_[key];
  if (!slot) {
    slot = std::make_unique<TFieldDescriptor>();
    // Only the identifier is set here; the title stays empty until FillField copies the identifier
    // into it.
    slot->SetText(TFieldDescriptor::dtName, std::move(key));
  }
  return *slot;
}

TTableDescriptor& TTableDescriptors::FindOrAdd(std::string_view name) {
  std::string key = UpperCase(name);
  auto& slot = items_[key];
  // The upper-cased key also becomes the descriptor's TableName, so lookups and generated SQL both
  // use the upper-cased form.
  if (!slot) slot = std::make_unique<TTableDescriptor>(owner_, key);
  return *slot;
}

TTableDescriptor::~TTableDescriptor() = default;

const std::string& TTableDescriptor::ValueExpression() {
  if (valueExpressionReady_) return valueExpression_;
  // With no value column given, the first field in upper-cased name order whose name differs from
  // KeyField (ignoring case) is taken; with no such field the expression stays empty and
  // LookupDataSet gives none.
  if (ValueField.empty()) {
    for (const auto& [name, field] : Fields)
      if (!SameText(name, KeyField)) {
        ValueField = name;
        break;
      }
  }
  if (ValueField.find(';') == std::string::npos) {
    valueExpression_ = ValueField;
  } else {
    std::vector<std::string> columns;
    // Each column is trimmed, then they are folded from the right into nested strcat keywords. For
    // "A;B;C" the result is
    // {db.operator.strcat(A,{db.operator.strcat(';',{db.operator.strcat(B,{db.operator.strcat(';',C)})})})}
    // AS VALUE_.
    for (std::string_view c : SplitList(ValueField, ';')) columns.emplace_back(TrimView(c));
    std::string e = columns.back();
    for (size_t i = columns.size() - 1; i-- > 0;)
      e = "{db.operator.strcat(" + columns[i] + ",{db.operator.strcat(';'," + e + ")})}";
    valueExpression_ = e + " AS VALUE_";
    // ValueField is rewritten to the alias, so readers of the lookup rows find the joined value
    // under VALUE_; the result is kept, so a later change to ValueField has no effect.
    ValueField = "VALUE_";
  }
  valueExpressionReady_ = true;
  return valueExpression_;
}

std::string TTableDescriptor::LookupSql() {
  const std::string& value = ValueExpression();
  // An internal table lives under the name its application gives it.
  const std::string table =
      Internal ? "{app.table.name(" + (AppID.empty() ? std::string() : AppID + ",") + TableName + ")}" : TableName;
  return "select " + KeyField + ", " + value + " from " + table;
}

TDataSet* TTableDescriptor::LookupDataSet(TSelvoApp& app) {
  if (lookupData_) return lookupData_.get();
  if (KeyField.empty() || ValueExpression().empty()) return nullptr;
  // A failed Execute leaves lookupData_ empty, so the next call tries again; a successful one is
  // kept and opened if the application returned it closed.
  lookupData_ = app.Execute(LookupSql(), efReadOnly);
  if (lookupData_ && !lookupData_->Active()) lookupData_->Open();
  return lookupData_.get();
}

std::string CleanDescriptionText(std::string_view text) {
  std::string out;
  bool first = true;
  for (std::string_view line : SplitList(text, '\n')) {
    // Lines are joined with CR LF and each is trimmed, so " a \n b " becomes "a\r\nb"; the final
    // TrimRight drops the line breaks that empty trailing lines leave.
    if (!first) out += "\r\n";
    first = false;
    out += TrimView(line);
  }
  return TrimRight(out);
}

namespace {

// The line and column (from 1) of an offset in a text.
std::string PositionText(const std::string& text, int64_t offset) {
  int line = 1, column = 1;
  // Offsets past the end of the text stop at its last character; columns count bytes, not
  // characters.
  for (int64_t i = 0; i < offset && i < static_cast<int64_t>(text.size()); ++i) {
    if (text[static_cast<size_t>(i)] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

bool IsElement(const TXMLNode& node) { return node.NodeType() == TXMLNodeType::Element; }

// Checks that every child element of node is one of the allowed names.
void CheckChildren(const TXMLNode& node, std::initializer_list<std::string_view> allowed,
                   const std::function<void(const std::string&)>& fail) {
  for (const TXMLNode* c = node.FirstChild(); c != nullptr; c = c->NextSibling()) {
    // Text, comment and other non-element nodes are skipped; names compare case-sensitively.
    if (!IsElement(*c)) continue;
    bool known = false;
    for (std::string_view name : allowed) known |= c->Name == name;
    if (!known) fail("unknown element <" + c->Name + "> in <" + node.Name + ">");
  }
}

void FillField(TFieldDescriptor& field, const TXMLNode& node, const std::string& tableID, const std::string& keyField,
               bool internal) {
  const std::string id = node.Attribute("id");
  field.SetText(TFieldDescriptor::dtLookup, node.Attribute("lookup"));
  // The title starts as the identifier as written and is replaced only when a <title> child
  // exists; a description from an earlier load stays when the new document has none.
  field.SetText(TFieldDescriptor::dtTitle, id);
  // Only the tables of the store's own numbering have generators; the
  // application's internal tables (enumerations) are numbered by hand.
  const std::string generator = node.Attribute("generator", SameText(id, keyField) ? tableID : std::string());
  if (!generator.empty() && !internal) field.SetText(TFieldDescriptor::dtGenerator, "\\" + generator);
  // Default is set only when the attribute exists, so default="" yields an empty text while a
  // missing attribute leaves Default unassigned.
  if (node.FindChild("default", TXMLNodeType::Attribute) != nullptr) field.Default = TVariant(node.Attribute("default"));
  field.SetText(TFieldDescriptor::dtQualifiedName, tableID + "." + id);
  for (const TXMLNode* c = node.FirstChild(); c != nullptr; c = c->NextSibling()) {
    if (!IsElement(*c)) continue;
    if (c->Name == "description") field.SetText(TFieldDescriptor::dtDescription, CleanDescriptionText(c->InnerText()));
    else if (c->Name == "title") field.SetText(TFieldDescriptor::dtTitle, CleanDescriptionText(c->InnerText()));
  }
}

}  // namespace

void TDatabaseDescriptor::LoadApp(TSelvoApp& app) {
  // The set is keyed by the application's identifier.
  if (LoadedApps.count(app.AppID()) != 0) return;
  const std::string text = app.GetDocument("dbdoc");
  if (!text.empty()) LoadDocument(app, text);
  // Inserted only after LoadDocument returns, so a document that raised is read again on the next
  // activation.
  LoadedApps.insert(app.AppID());
}

void TDatabaseDescriptor::LoadDocument(TSelvoApp& app, const std::string& text, std::string_view fileName) {
  const std::string file(fileName);
  TXMLDocument doc;
  doc.PreserveWhiteSpace = true;
  try {
    doc.LoadFromString(text);
  } catch (const EXmlError& e) {
    // The parser's byte offset is turned into line and column so the message points into the file.
    app.Error(file + ", " + PositionText(text, e.Offset()) + ": " + e.what());
  }
  auto fail = [&](const std::string& message) { app.Error(file + ": " + message); };

  // Check the whole document first, so that a refused one changes nothing.
  const TXMLNode* root = doc.Root().FindChild("application");
  // app.Error raises, so `root` is dereferenced below only when the element exists.
  if (root == nullptr) app.Error(file + ": the document has no <application> element");
  const std::string id = root->Attribute("id", app.AppID());
  if (!SameText(id, app.AppID())) fail("the document describes the application " + id + ", not " + app.AppID());
  const std::string version = root->Attribute("version", std::to_string(app.Version));
  if (!SameText(version, std::to_string(app.Version)))
    fail("the document describes version " + version + ", the program expects " + std::to_string(app.Version));
  CheckChildren(*root, {"table", "title", "description"}, fail);
  // This first pass only validates. Every failure raises through app.Error, so the filling loop
  // below runs only for a document that passed all checks, and a refused one changes nothing.
  for (const TXMLNode* t = root->FirstChild(); t != nullptr; t = t->NextSibling()) {
    if (!IsElement(*t) || t->Name != "table") continue;
    if (t->Attribute("id").empty()) fail("a <table> without an id");
    CheckChildren(*t, {"field", "title", "description"}, fail);
    for (const TXMLNode* f = t->FirstChild(); f != nullptr; f = f->NextSibling()) {
      if (!IsElement(*f) || f->Name != "field") continue;
      if (f->Attribute("id").empty()) fail("a <field> of the table " + t->Attribute("id") + " without an id");
      CheckChildren(*f, {"title", "description"}, fail);
    }
  }

  for (const TXMLNode* t = root->FirstChild(); t != nullptr; t = t->NextSibling()) {
    if (!IsElement(*t) || t->Name != "table") continue;
    const std::string tableID = t->Attribute("id");
    // FindOrAdd merges into the store-wide map: a table that another application already described
    // is reused, and its AppID, Internal, KeyField and ValueField are overwritten by this
    // document.
    TTableDescriptor& table = Tables.FindOrAdd(tableID);
    table.AppID = app.AppID();
    table.Internal = t->Attribute("internal") == "1";
    table.KeyField = t->Attribute("key");
    table.ValueField = t->Attribute("value");
    for (const TXMLNode* f = t->FirstChild(); f != nullptr; f = f->NextSibling()) {
      if (!IsElement(*f) || f->Name != "field") continue;
      FillField(table.Fields.FindOrAdd(f->Attribute("id")), *f, tableID, table.KeyField, table.Internal);
    }
  }
}

// The store's member lives here, beside the type it makes: the store's own
// file does not depend on the description.
TDatabaseDescriptor& TSelvoStore::Descriptor() {
  // Created on first call. The deleter is written here, where TDatabaseDescriptor is a complete
  // type, so deleting it does not need the store's header to include this one.
  if (!descriptor_) descriptor_ = {new TDatabaseDescriptor(*this), [](TDatabaseDescriptor* d) { delete d; }};
  return *descriptor_;
}

TDatabaseDescriptor& DescriptorOf(TSelvoStore& store) { return store.Descriptor(); }

TDatabaseDescriptor& DescribeApp(TSelvoApp& app) {
  // Refuses an application that has no store before the descriptor is touched.
  app.Check(app.Store() != nullptr, "The application " + app.AppID() + " has no store");
  TDatabaseDescriptor& descriptor = DescriptorOf(*app.Store());
  descriptor.LoadApp(app);
  return descriptor;
}

}  // namespace pv
