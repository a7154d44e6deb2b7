// The search over every task group of the server: a parsed query
// (document/tasksearch.h) answered with the matching tasks of all groups.
// The same copies of the groups are the change feed's sources over all
// groups (ChangeSources).
//
//  - Every group is read once into a word index of its own (TSearchIndex
//    over a copy of the group's rows that this component owns), and the
//    region age it was read at is kept with it. The server's open group is
//    never used: a search neither reads its tables nor moves their cursors.
//  - Before each search the ages of all groups' change regions are read in
//    one statement; a group whose age moved is read again, and only it. A
//    write in progress elsewhere is seen at the next search: the age is read
//    before the rows.
//  - A task or note posted through the server's open group (the pages of
//    this process) is taken into that group's copy at once, through the
//    document's record events; when nobody else wrote the group before,
//    its age then moved by this write alone and the group is not read
//    again. Deleting a task or note, and every write of another process,
//    make the group read again. The component sets the server's
//    OnDocumentOpened / OnDocumentClosing for this.
//  - The groups are the server's list (TVostrelServer::Groups, in the order
//    of their names, kept current by its check before every page): a group
//    added is read at its first search, a group deleted is forgotten. Every
//    user who may see a page may see every group.
//  - The answer is every group's hits, groups in the order of their names,
//    within a group in the index's order (ascending by the task's key).
//    An empty query, or one that only jumps to a task (#123), finds
//    nothing: opening that task, and listing the task of a bare number
//    first, is the page's.
//  - A hit's texts point into the component: valid until its next Search,
//    the next post through the server's open group, or its destruction.
//
// Errors of the database are raised as they come (Exception); a group
// whose read failed keeps its previous copy and is read again next time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "document/changefeed.h"
#include "document/tasksearch.h"

namespace pv {

class TDataSet;
class TDBPelmar;
class TVostrelServer;

// One task found.
struct TGroupHit {
  int32_t Group = 0;           // the group's number (GroupID)
  std::string_view GroupName;  // its name
  // The task as search sees it: its number in the group ("Num", as the
  // pages show and address it), texts, module, solver, reporter, category
  // and state display texts, priority and the texts of its notes. Solver
  // and reporter are the users' names (the tables hold their numbers), as
  // the pages show them: "řešitel:" and "zadal:" match the names.
  TSearchableTask Task;
};

class TGroupSearch {
 public:
  // Uses the server's groups, database and enumerations; reads nothing
  // until the first search, and follows the server's open group from now
  // on. The server must be open (OpenDatabase) and outlive the component,
  // which belongs to that one opening of the database (after StopServer,
  // make a new one).
  explicit TGroupSearch(TVostrelServer& server);
  ~TGroupSearch();
  TGroupSearch(const TGroupSearch&) = delete;
  TGroupSearch& operator=(const TGroupSearch&) = delete;

  // The hits of every group, groups read (again) first where needed.
  std::vector<TGroupHit> Search(const TSearchQuery& query);
  // The task of that number ("Num") in every group that has one (deleted
  // tasks not), as Search answers: what "#123" finds over every group.
  std::vector<TGroupHit> Numbered(int number);
  // Every group's copy as a source of the change feed (document/
  // changefeed.h), groups read (again) first where needed, as for a
  // search; in the order of the groups' names, each under its name. The
  // copies stay valid as a hit's texts do.
  std::vector<TChangeSource> ChangeSources();

  // Groups held, and how many times a group was read since construction
  // (for the tests and the benchmark).
  size_t GroupCount() const;
  size_t Reads() const { return reads_; }
  // The users' names changed: every group's index takes them from its copy
  // (no group is read again).
  void UserNamesChanged();
  // Drops every group's copy: the next search reads them all.
  void Forget();

 private:
  struct TGroup;
  // Takes the server's list of groups and reads again every group whose
  // region's age moved (or that was not read).
  void Update();
  static bool Hit(const TGroup& group, int task, TGroupHit& hit);
  // Reads the group anew; `age` is its region's age read before.
  void Read(TGroup& group, int32_t age);
  // Listens to the record events of the server's open group (none: stops).
  void Follow(TDBPelmar* document);
  void Posted(TDataSet& table);

  TVostrelServer& server_;
  std::vector<std::unique_ptr<TGroup>> groups_;  // in the order of the server's list
  size_t reads_ = 0;
  TDBPelmar* followed_ = nullptr;
  int listeners_[2] = {0, 0};
};

}  // namespace pv
