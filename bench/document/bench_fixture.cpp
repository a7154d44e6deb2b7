/*
 * Builds the shared benchmark document: 10,000 tasks with three notes each, drawn from a
 * fixed-seed generator so every fill produces the same content. BuildDocument opens a document in
 * memory, attaches the desktop task enums, starts tracking and only then fills it. FillDocument
 * only writes records into whatever document it is given, and it can be reused for documents
 * opened from disk.
 */
#include "bench/document/bench_fixture.h"

#include <memory>
#include <random>
#include <string>

#include "document/taskenums.h"
#include "foundation/datetime.h"
#include "foundation/text.h"

namespace pv {
namespace {
constexpr int kTasks = 10000;
constexpr int kNotesPerTask = 3;
}  // namespace

void AttachEnums(TPelmar& doc) {
  const TTaskEnums& e = DesktopTaskEnums();
  AssignTaskEnums(doc, e);
}

// A realistic mix: most tasks open, a quarter resolved, some closed; texts
// of a few hundred bytes with Czech letters.
std::unique_ptr<TPelmar> BuildDocument() {
  auto doc = std::make_unique<TPelmar>();
  doc->OpenInMemory("/bench/document");
  AttachEnums(*doc);
  doc->StartTracking();
  FillDocument(*doc);
  return doc;
}

void FillDocument(TPelmar& document, bool webLinks) {
  TPelmar* doc = &document;
  // Seeded with a constant and local to each call, so every filled document matches record for
  // record, including the three documents of the file-command benchmarks.
  std::mt19937 rng(42);
  // Converted to CP1250 once; each task text is this text followed by a prefix of random length 0
  // to size-1 of it, so one to almost two copies.
  const std::string text = Utf8ToCp1250(
      "Při uložení úkolníku na síťový disk se občas ztratí poslední změna; je třeba ověřit zámek "
      "souboru a pořadí zápisu. ");
  TDataSet& main = *doc->Main();
  TDataSet& notes = *doc->MainNotes();
  const TDateTime start = EncodeDate(2024, 1, 1);
  for (int i = 0; i < kTasks; ++i) {
    main.Insert();
    main.FieldByName("Module").SetAsString("modul" + std::to_string(rng() % 40));
    // Created steps 0.05 per task from the start date, so task 20 lies exactly 1.0 after task 0.
    main.FieldByName("Created").SetAsDateTime(start + i * 0.05);
    std::string taskText = text + text.substr(0, rng() % text.size());
    // The id 10000+i makes each task's link distinct.
    if (webLinks) taskText = "Viz http://intranet.example.cz/wiki/Projekty/Pelmar/Chyby/Hlaseni-z-provozu-a-testu?id=" + std::to_string(10000 + i) + " " + taskText;
    main.FieldByName("Note").SetAsString(taskText);
    main.FieldByName("Priority").SetAsInteger(1 + static_cast<int>(rng() % 7));
    main.FieldByName("Category").SetAsInteger(1 + static_cast<int>(rng() % 4));
    main.FieldByName("Status").SetAsInteger(1 + static_cast<int>(rng() % 19));
    // Roll 0-59 gives activity 1-5 (60%), 60-84 gives 6 (25%), 85-99 gives 7 (15%); 6 and 7 get
    // Resolved one unit after Created, 7 also Closed two units after.
    const int roll = static_cast<int>(rng() % 100);
    const int activity = roll < 60 ? 1 + static_cast<int>(rng() % 5) : roll < 85 ? 6 : 7;
    main.FieldByName("Activity").SetAsInteger(activity);
    if (activity >= 6) main.FieldByName("Resolved").SetAsDateTime(start + i * 0.05 + 1);
    if (activity == 7) main.FieldByName("Closed").SetAsDateTime(start + i * 0.05 + 2);
    main.FieldByName("ReporterID").SetAsString("alice");
    main.FieldByName("SolverID").SetAsString("bob");
    doc->PostRecord(main);
    // Notes set no parent field here; each is posted while the task posted just before is current,
    // created 0, 1 and 2 units after it, with a text prefix of 40 to 99 bytes.
    for (int n = 0; n < kNotesPerTask; ++n) {
      notes.Insert();
      notes.FieldByName("Created").SetAsDateTime(start + i * 0.05 + n);
      notes.FieldByName("Note").SetAsString(text.substr(0, 40 + rng() % 60));
      notes.FieldByName("ReporterID").SetAsString("carol");
      doc->PostRecord(notes);
    }
  }
}

}  // namespace pv
