/*
 * Works out where the desktop program keeps its settings and its own documents, both through the
 * XDG folder helpers under the subfolder "pelmar". It also writes a first demo document: a new
 * TPelmar gets the desktop task enums, its main table is filled with a few tasks and their notes
 * through PostRecord, and the document is then closed.
 */
#include "desktop/startup.h"

#include <cstdlib>

#include "document/pelmar.h"
#include "document/taskenums.h"
#include "foundation/datetime.h"
#include "foundation/errors.h"
#include "foundation/filesystem.h"
#include "foundation/text.h"
#include "foundation/xdgfolders.h"

namespace pv {

std::string SettingsFileName(const std::string& executable) {
  return ProgramSettingsFile(executable, "pelmar", "pelmar.ini");
}

std::string DataFolder() { return ProgramDataFolder("pelmar"); }

void CreateDemoDocument(const std::string& path) {
  // The path comes without the ".pelmar" extension, so the test adds it. An existing file of that
  // name is left untouched, whatever it holds.
  if (OSFileSystem().FileExists(path + ".pelmar")) return;
  const TTaskEnums& e = DesktopTaskEnums();
  TPelmar doc;
  AssignTaskEnums(doc, e);
  // A false result means nothing was created. It is reported as an Exception that carries the
  // path.
  if (!doc.Open(path, true, false)) throw Exception("Cannot create the demo document " + path);
  doc.LoadData();
  struct Task {
    const char* category;
    const char* priority;
    const char* activity;
    const char* module;
    const char* text;
    const char* note;
  };
  const Task tasks[] = {
      {"bug", "highFix", "developing", "tisk", "Při tisku úkolníku se ztrácí diakritika v poznámkách.",
       "Týká se jen písem bez českých znaků."},
      {"feature", "mediumWhenIdle", "notStarted", "export",
       "Export všech úkolníků do jednoho archivu pro přenos na jiný počítač.", nullptr},
      {"question", "lowWhenIdle", "notStarted", "server", "Má server přihlašovat i uživatele systému?",
       "Viz také todo:1."},
      {"task", "mediumFix", "scheduledTesting", "web", "Vyzkoušet stránky v běžných prohlížečích.", nullptr},
  };
  TDataSet& main = *doc.Main();
  for (const Task& t : tasks) {
    main.Insert();
    // Each code is looked up by name in its enum. The 0 passed to ValueOf is the fallback for a
    // name the enum does not know.
    main.FieldByName("Category").SetAsInteger(e.Category.Enum().ValueOf(t.category, 0));
    main.FieldByName("Priority").SetAsInteger(e.Priority.Enum().ValueOf(t.priority, 0));
    main.FieldByName("Activity").SetAsInteger(e.Activity.Enum().ValueOf(t.activity, 0));
    main.FieldByName("Status").SetAsInteger(e.Status.DefaultNumber());
    main.FieldByName("Module").SetAsString(t.module);
    // The literals here are UTF-8, while the document holds CP1250 text, so every task and note
    // text is converted before it is stored.
    main.FieldByName("Note").SetAsString(Utf8ToCp1250(t.text));
    main.FieldByName("Created").SetAsDateTime(Now());
    // PostRecord leaves the posted task current, even for a document that must reopen its table to
    // show a new record. The note inserted next sets no parent field itself and relies on that
    // current task.
    doc.PostRecord(main);
    if (t.note) {
      doc.MainNotes()->Insert();
      doc.MainNotes()->FieldByName("Note").SetAsString(Utf8ToCp1250(t.note));
      doc.MainNotes()->FieldByName("Created").SetAsDateTime(Now());
      doc.PostRecord(*doc.MainNotes());
    }
  }
  // A failure while closing reaches the caller here instead of only being logged, as it would be
  // in TPelmar's destructor.
  doc.Close();
}

}  // namespace pv
