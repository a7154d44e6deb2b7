// pelmar_testdoc PATH [--tasks=N] [--links] [USER:PASSWORD ...]
// Makes a document for the browser tests and benchmarks: one task (or N
// tasks with three notes each), and a user list with the given users.
// With --links the text of every task and note carries web links (the
// overview of 10,000 such tasks is some 5 MB).
#include <cstdio>
#include <exception>
#include <string>

#include "document/pelmar.h"
#include "document/taskenums.h"
#include "foundation/datetime.h"
#include "foundation/passwordhash.h"
#include "foundation/text.h"

int main(int argc, char** argv) {
  // Without a path the program prints the usage line and exits with status 2 before opening
  // anything.
  if (argc < 2) {
    std::fprintf(stderr, "usage: pelmar_testdoc PATH [USER:PASSWORD ...]\n");
    return 2;
  }
  try {
    const pv::TTaskEnums& e = pv::DesktopTaskEnums();
    pv::TPelmar doc;
    pv::AssignTaskEnums(doc, e);
    // The path is converted from UTF-8 to code page 1250 before opening; a failed open ends with
    // status 1 before any record is written.
    if (!doc.Open(pv::Utf8ToCp1250(argv[1]), true, false)) return 1;
    doc.LoadData();
    int tasks = 1;
    bool links = false;
    std::string users;
    for (int i = 2; i < argc; ++i) {
      const std::string pair = argv[i];
      if (pair.starts_with("--tasks=")) {
        // "--tasks=" is eight characters long, so substr(8) is the count: "--tasks=500" gives 500.
        // std::stoi throws on a non-number, and the catch below reports that with status 1.
        tasks = std::stoi(pair.substr(8));
        continue;
      }
      if (pair == "--links") {
        links = true;
        continue;
      }
      const size_t colon = pair.find(':');
      // Users are joined as "name=hash" with commas between them: "ana:x bob:y" gives "ana=<hash
      // of x>,bob=<hash of y>".
      if (!users.empty()) users += ",";
      users += pair.substr(0, colon) + "=" + pv::PasswordHash(pair.substr(colon + 1));
    }
    for (int t = 0; t < tasks; ++t) {
      doc.Main()->Insert();
      // A single task gets module "team". With more tasks, modules cycle over forty names, so task
      // 41 gets "modul1" (41 % 40 = 1).
      doc.Main()->FieldByName("Module").SetAsString(tasks == 1 ? "team" : "modul" + std::to_string(t % 40));
      std::string note = "Společný úkol týmu";
      if (links)
        note += " viz http://intranet.example.cz/wiki/projekty/modul" + std::to_string(t % 40) + "/ukoly/" +
                std::to_string(t) + "?zobrazeni=podrobne&verze=2&oddeleni=vyvoj-a-testovani a https://example.cz/a/" +
                std::to_string(t);
      doc.Main()->FieldByName("Note").SetAsString(pv::Utf8ToCp1250(note));
      // Priority and Activity cycle through 1..7 and Category through 1..4: task 9 gets priority 3
      // (1 + 9 % 7) and category 2 (1 + 9 % 4).
      doc.Main()->FieldByName("Priority").SetAsInteger(1 + t % 7);
      doc.Main()->FieldByName("Category").SetAsInteger(1 + t % 4);
      doc.Main()->FieldByName("Activity").SetAsInteger(1 + t % 7);
      doc.Main()->FieldByName("Created").SetAsDateTime(pv::Now());
      doc.PostRecord(*doc.Main());
      // Notes are made only when more than one task is made, three for each task, each posted
      // after its task.
      for (int n = 0; tasks > 1 && n < 3; ++n) {
        doc.MainNotes()->Insert();
        doc.MainNotes()->FieldByName("Note").SetAsString(pv::Utf8ToCp1250(
            links ? "Poznámka k úkolu, http://intranet.example.cz/wiki/poznamky/" + std::to_string(t) + "/" +
                        std::to_string(n)
                  : std::string("Poznámka k úkolu")));
        doc.PostRecord(*doc.MainNotes());
      }
    }
    // Without user arguments the document's Users parameter is not set.
    if (!users.empty()) doc.SetParam("Users", users);
    doc.Close();
    return 0;
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "pelmar_testdoc: %s\n", ex.what());
    return 1;
  }
}
