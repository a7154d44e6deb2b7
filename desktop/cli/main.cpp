// pelmar: a small command-line front end over todo documents.
//
//   pelmar [demo] [DIR]       creates a demo document in memory, lists it
//                             and saves its members into DIR
//   pelmar list DIR           lists the document saved in DIR
//   pelmar add DIR CATEGORY MODULE TEXT
//                             adds a task to the document saved in DIR
//
// DIR defaults to the "pelmar-demo" folder in the XDG data directory. Text
// on the command line and on the terminal is UTF-8; the document keeps
// code page 1250.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "document/pelmar.h"
#include "document/tablecopy.h"
#include "document/taskenums.h"
#include "foundation/datetime.h"
#include "foundation/errors.h"
#include "foundation/filesystem.h"
#include "foundation/inifiles.h"
#include "foundation/memtable.h"
#include "foundation/text.h"

namespace pv {
namespace {

const TTaskEnums& Enums() { return DesktopTaskEnums(); }

std::string DefaultDir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::string base = data && *data ? data : std::string(home ? home : "/tmp") + "/.local/share";
  return Utf8ToCp1250(base) + "/pelmar/pelmar-demo";
}

void Print(std::string_view cp1250) { std::cout << Cp1250ToUtf8(cp1250); }

void AttachEnums(TPelmar& doc) {
  doc.CategoryEnum = &Enums().Category.Enum();
  doc.StatusEnum = &Enums().Status.Enum();
  doc.ActivityEnum = &Enums().Activity.Enum();
  doc.PriorityEnum = &Enums().Priority.Enum();
}

void AddTask(TPelmar& doc, const std::string& category, const std::string& module, const std::string& text) {
  TDataSet& main = *doc.Main();
  main.Insert();
  main.FieldByName("Module").SetAsString(module);
  main.FieldByName("Note").SetAsString(text);
  main.FieldByName("Created").SetAsDateTime(Now());
  main.FieldByName("Category").SetAsInteger(Enums().Category.Enum().ValueOf(category, 0));
  main.FieldByName("Priority").SetAsInteger(Enums().Priority.DefaultNumber());
  main.FieldByName("Status").SetAsInteger(Enums().Status.DefaultNumber());
  main.FieldByName("Activity").SetAsInteger(Enums().Activity.DefaultNumber());
  doc.PostRecord(main);
}

void AddNote(TPelmar& doc, const std::string& text) {
  TDataSet& notes = *doc.MainNotes();
  notes.Insert();
  notes.FieldByName("Note").SetAsString(text);
  notes.FieldByName("Created").SetAsDateTime(Now());
  doc.PostRecord(notes);
}

void SaveTable(TDataSet& table, const std::string& path) {
  auto stream = OSFileSystem().OpenStream(path, fmCreate);
  static_cast<TMemTable&>(table).SaveToStream(*stream);
}

// Writes the members a document file carries: the two tables and the
// settings with the key counters and the enumerations the numbers use.
void SaveMembers(TPelmar& doc, const std::string& dir) {
  ForceDirs(OSFileSystem(), dir);
  SaveTable(*doc.Main(), dir + "/Main.dat");
  SaveTable(*doc.MainNotes(), dir + "/MainNotes.dat");
  TFileSysIniFile settings(OSFileSystem(), dir + "/Main.ini");
  settings.WriteString("Enums", "Category", doc.CategoryEnum->AsText());
  settings.WriteString("Enums", "Status", doc.StatusEnum->AsText());
  settings.WriteString("Enums", "Activity", doc.ActivityEnum->AsText());
  settings.WriteString("Enums", "Priority", doc.PriorityEnum->AsText());
  settings.WriteInteger("ID", "Main", doc.LastKey(TPelmar::kMainTable));
  settings.WriteInteger("ID", "MainNotes", doc.LastKey(TPelmar::kNotesTable));
  settings.UpdateFile();
}

// Copies the saved members back into a document (same field names and
// enumerations: only our own files are read here).
void LoadMembers(TPelmar& doc, const std::string& dir) {
  doc.OpenInMemory(dir);
  AttachEnums(doc);
  for (TDataSet* live : {doc.Main(), doc.MainNotes()}) {
    const std::string path = dir + "/" + live->Name() + ".dat";
    if (!OSFileSystem().FileExists(path)) continue;
    TMemTable stored;
    auto stream = OSFileSystem().OpenStream(path, fmOpenRead | fmShareDenyWrite);
    stored.LoadFromStream(*stream);
    CopyRecords(stored, *live, {}, nullptr);
  }
  TFileSysIniFile settings(OSFileSystem(), dir + "/Main.ini");
  doc.SetLastKey(TPelmar::kMainTable, settings.ReadInteger("ID", "Main", 0));
  doc.SetLastKey(TPelmar::kNotesTable, settings.ReadInteger("ID", "MainNotes", 0));
  doc.StartTracking();
}

void List(TPelmar& doc) {
  TDataSet& main = *doc.Main();
  Print(Format("%s: %d tasks\n", {doc.Name(), main.RecordCount()}));
  for (main.First(); !main.Eof(); main.Next()) {
    Print(Format("#%d [%s] %s (%s, %s)\n", {main.FieldByName("ID").AsInteger(),
                                            Enums().Category.TextOf(main.FieldByName("Category").AsInteger()),
                                            main.FieldByName("Module").AsString(),
                                            Enums().Priority.TextOf(main.FieldByName("Priority").AsInteger()),
                                            Enums().Activity.TextOf(main.FieldByName("Activity").AsInteger())}));
    Print("    " + main.FieldByName("Note").AsString() + "\n");
    TDataNavigator& notes = doc.Notes();
    for (notes.First(); !notes.Eof(); notes.Next())
      Print("    - " + doc.MainNotes()->FieldByName("Note").AsString() + "\n");
  }
}

int Demo(const std::string& dir) {
  TPelmar doc;
  doc.OpenInMemory(dir);
  AttachEnums(doc);
  doc.StartTracking();
  AddTask(doc, "bug", "tisk", Utf8ToCp1250("Při tisku úkolníku se ztrácí diakritika v poznámkách."));
  AddNote(doc, Utf8ToCp1250("Týká se jen písma bez českých znaků."));
  AddNote(doc, Utf8ToCp1250("Opraveno v nastavení fontů."));
  AddTask(doc, "feature", "export", Utf8ToCp1250("Export všech úkolníků do jednoho archivu."));
  AddTask(doc, "question", "server", Utf8ToCp1250("Má server přihlašovat i účty systému?"));
  List(doc);
  SaveMembers(doc, dir);
  Print("Saved to " + dir + "\n");
  return 0;
}

int Run(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "demo" : args[0];
  const std::string dir = args.size() > 1 ? args[1] : DefaultDir();
  if (command == "demo") return Demo(dir);
  if (command == "list") {
    TPelmar doc;
    LoadMembers(doc, dir);
    List(doc);
    return 0;
  }
  if (command == "add" && args.size() == 5) {
    TPelmar doc;
    LoadMembers(doc, dir);
    AddTask(doc, args[2], args[3], args[4]);
    SaveMembers(doc, dir);
    Print(Format("Added task %d\n", {doc.TaskKey()}));
    return 0;
  }
  std::cerr << "usage: pelmar [demo [DIR] | list DIR | add DIR CATEGORY MODULE TEXT]\n";
  return 2;
}

}  // namespace
}  // namespace pv

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(pv::Utf8ToCp1250(argv[i]));
  try {
    return pv::Run(args);
  } catch (const std::exception& e) {
    std::cerr << "pelmar: " << pv::Cp1250ToUtf8(e.what()) << "\n";
    return 1;
  }
}
