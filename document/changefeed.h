// The change feed's events: what the open documents already record with a
// time, newest first. No data is stored for it; the events are read from
// the tables whenever the feed is asked for.
//
//  - The events: a task created (its field "Created"), resolved
//    ("Resolved"), closed ("Closed"), a note added (the note's "Created").
//    A field that is null gives no event. A task closed straight from work
//    is stamped resolved and closed at the same moment: that is one event,
//    the closing, so a resolution at exactly the closing time gives none.
//    A task that was reopened keeps the times of its earlier resolution
//    and closing, and those events stay in the feed.
//  - Left out: every event of a task whose activity says deleted (its
//    notes too), the same test as TPelmar::TaskState, and a note whose task
//    the document does not hold: neither has a page to link to.
//  - The person: the task's reporter ("ReporterID") for a created task,
//    its solver ("SolverID") for a resolved or closed one, the note's
//    author ("ReporterID") for a note, as the program names its users
//    (TPersonName: Vostrel stores user numbers); "" when the field is empty
//    or names nobody.
//  - Order, newest first: by time; at the same time the higher task
//    number first; in one task at the same time the later step of its life
//    first (closed, resolved, note, created); among its notes the higher
//    note key first; across documents, with all that equal, the document
//    given first. The order is total, so the same tables always give the
//    same events in the same order.
//  - Several documents (Vostrel's groups) are read as one: the newest
//    `count` events of them all, each knowing its document.
//  - The tables' current records are where they were afterwards (each
//    table's record is located again by its key, with its Eof / Bof). The
//    tables must be in browse state: a record being edited or inserted
//    raises EDatabaseError, and nothing was read. A document that reads
//    the texts of notes only when they are shown (TPelmar::NoteTextsNeeded)
//    is asked for those of the events' tasks.
//  - Cost: one pass over each table, from its last record to its first
//    (the newest are mostly the last), keeping only the `count` newest in a
//    bounded heap: of a record older than all of those only its times are
//    read, and nothing is sorted but the kept ones. Then `count` records
//    are located by key for their texts and persons. The benchmark
//    document (10,000 tasks, 30,000 notes) takes about as long as one walk
//    of both tables reading their times (bench/document).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "foundation/datetime.h"

namespace pv {

class TField;
class TPelmar;

// The feed's length.
inline constexpr size_t kChangeFeedLength = 50;

// In the order of a task's life (the order of ties within one task is the
// reverse).
enum class TChangeKind : uint8_t { Created, NoteAdded, Resolved, Closed };

// The names of the fields that differ between the programs (the names a
// page has in TDocumentView): the task's number as the pages show and link
// it ("ID"; "Num" in Vostrel's groups) and the texts of tasks and notes
// ("Note"; "Notes" in the groups). The keys that tie notes to their tasks
// are the document's own (TPelmar::KeyFieldName, NoteParentField).
struct TChangeFeedFields {
  std::string TaskNumber = "ID";
  std::string TaskText = "Note";
  std::string NoteText = "Note";
};

// A document to read: open, loaded, its tables in browse state.
struct TChangeSource {
  TPelmar* Document = nullptr;
  // Its name in the pages' addresses and the events' ids (CP1250; a
  // group's name in Vostrel).
  std::string Name;
  TChangeFeedFields Fields;
};

struct TChangeEvent {
  TChangeKind Kind = TChangeKind::Created;
  TDateTime Time = 0;
  int Number = 0;  // the task's number (TChangeFeedFields::TaskNumber)
  int Task = 0;    // the task's key
  int Note = 0;    // the note's key; 0 for the events of a task
  size_t Source = 0;     // the document's place among the sources
  std::string Document;  // its name (TChangeSource::Name)
  std::string TaskText;  // the task's whole text (CP1250)
  std::string NoteText;  // the note's text; "" for the events of a task
  std::string Person;    // display name; "" when none
};

// The display name of the user a reporter or solver field names; the
// field is never null. Empty: the field's text.
using TPersonName = std::function<std::string(const TField& field)>;

// True when a comes before b in the feed's order (see above).
bool ChangeIsNewer(const TChangeEvent& a, const TChangeEvent& b);

// The newest `count` events of the documents, newest first.
std::vector<TChangeEvent> NewestChanges(std::span<const TChangeSource> sources, size_t count = kChangeFeedLength,
                                        const TPersonName& person = {});

}  // namespace pv
