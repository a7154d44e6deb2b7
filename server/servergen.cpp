/*
 * Adapts the web page generator to the running server. Each hook forwards to the TVostrelServer it
 * was given, which supplies the open group, the database's users, the request's logged-on user and
 * the resource reader. Searches over every group go through one TGroupSearch made on first use.
 * Each search first compares the user-names stamp with the one seen last, so the search learns of
 * renamed users. The pending page is built from the application's pending-task query, loaded into
 * a navigator keyed by TaskID and sorted by PendingTaskKey.
 */
#include "server/servergen.h"

#include <span>

#include "dbframework/selvostore.h"
#include "dbframework/selvousers.h"
#include "document/taskenums.h"
#include "document/tasklists.h"
#include "foundation/dataset.h"
#include "foundation/datetime.h"
#include "foundation/text.h"
#include "server/dbpelmar.h"
#include "server/groupsearch.h"
#include "server/todoapp.h"
#include "server/vostrel.h"

namespace pv {
namespace {

// The rank of a task field's code; a number the enumeration does not know
// (and an empty field) counts as the default code.
int Rank(std::span<const char* const> ranks, TDataSet& tasks, const char* field, const TTaskEnum& e) {
  TField& f = tasks.FieldByName(field);
  // A null field gives an empty code, and so does a number the enumeration cannot name, because
  // NameOf gets "" as its fallback.
  std::string code = f.IsNull() ? std::string() : e.Enum().NameOf(f.AsInteger(), "");
  if (code.empty()) code = e.DefaultCode();
  return CodeRank(ranks, code);
}

}  // namespace

std::string PendingTaskKey(TDataSet& tasks, const TTaskEnums& enums) {
  const TRankOrder& order = kPendingOrder;
  // The ranks go in activity, priority, category order, so activity decides first and category
  // only breaks ties; RankedTaskKey also gets the row itself for the rest of the key.
  return RankedTaskKey(Rank(order.Activities, tasks, "Activity", enums.Activity),
                       Rank(order.Priorities, tasks, "Priority", enums.Priority),
                       Rank(order.Categories, tasks, "Category", enums.Category), tasks);
}

TServerGenerator::TServerGenerator(TVostrelServer& server) : server_(server) {}
TServerGenerator::~TServerGenerator() = default;

std::unique_ptr<TPageGenerator> MakeServerGenerator(TVostrelServer& server) {
  return std::make_unique<TServerGenerator>(server);
}

std::string TServerGenerator::SelectDocument(const std::string& name, const std::string&, const std::string&,
                                             TDocumentView& view) {
  // The view is filled after the switch so that it shows the group just selected; the user and
  // password arguments are not used.
  const std::string selected = server_.SelectDocument(name);
  server_.FillView(view);
  return selected;
}

std::string TServerGenerator::LogonUser() {
  // Without an open database there is no application to ask, so the name is "".
  return server_.DatabaseOpen() ? server_.App().LogonUserName : std::string();
}

std::string TServerGenerator::DocumentFileBase() {
  // The footer names the group, never the server's database path: the
  // pages go to everyone on the network.
  if (!server_.Document()) return {};
  return server_.DocumentName();
}

bool TServerGenerator::OpenDocumentModified() { return server_.Document() && server_.Document()->Modified(); }

TCfgReader& TServerGenerator::ResourceReader() { return server_.Reader(); }

TTodoBook& TServerGenerator::Book() { return server_.Book(); }

bool TServerGenerator::ListUsers(TUserList& users) {
  TSelvoUsers& list = server_.Users();
  // Users are copied in the store's order with their IDs; nothing here can report failure, so the
  // result is true.
  for (int i = 0; i < list.Count(); ++i) users.push_back({list.Items(i).Name(), list.Items(i).ID()});
  return true;
}

std::string TServerGenerator::UserDisplayName(const TField& field) {
  if (field.IsNull()) return {};
  // A number no user has gives "", like a null field.
  const TSelvoUser* user = server_.Users().FindByID(field.AsInteger());
  return user ? user->Name() : std::string();
}

std::optional<uint64_t> TServerGenerator::ListRowsStamp() { return server_.UserNamesStamp(); }

TGroupSearch& TServerGenerator::GroupSearch() {
  // Created on the first call only; later calls return the same search.
  if (!groupSearch_) groupSearch_ = std::make_unique<TGroupSearch>(server_);
  return *groupSearch_;
}

std::vector<TChangeSource> TServerGenerator::AllChangeSources() { return GroupSearch().ChangeSources(); }

std::vector<TFoundTask> TServerGenerator::SearchAllDocuments(const TSearchQuery& query) {
  TGroupSearch& search = GroupSearch();
  // The indexes name the users: a change of names is taken before.
  const std::optional<uint64_t> stamp = server_.UserNamesStamp();
  // Only a change between two known stamps counts. The first search just records its stamp, and a
  // search without a stamp keeps the last one. Example: last stamp 5, now 6 → UserNamesChanged,
  // then 6 is kept.
  if (stamp && namesStamp_ && stamp != namesStamp_) search.UserNamesChanged();
  if (stamp) namesStamp_ = stamp;
  // A nonzero JumpTo asks for the task with that number instead of running a text search.
  const std::vector<TGroupHit> hits = query.JumpTo != 0 ? search.Numbered(query.JumpTo) : search.Search(query);
  std::vector<TFoundTask> found;
  found.reserve(hits.size());
  for (const TGroupHit& hit : hits) found.push_back({std::string(hit.GroupName), hit.Task});
  return found;
}

std::unique_ptr<TPendingTasks> TServerGenerator::PendingList() {
  auto pending = std::make_unique<TPendingTasks>();
  pending->Table = server_.App().PendingTasks();
  // A null table from the query is turned into an exception rather than an empty list.
  if (!pending->Table) throw Exception("The pending tasks gave no result");
  TDataNavigator& list = pending->List;
  list.SetDataSet(pending->Table.get());
  list.SetKeyField("TaskID");
  const TTaskEnums& enums = server_.Enums();
  // The key callback holds a reference to the server's enumerations, which must stay valid while
  // the list computes keys.
  list.OnGetKey = [&enums](TDataNavigator&, TDataSet& tasks, std::string& key) { key = PendingTaskKey(tasks, enums); };
  TDataSet& table = *pending->Table;
  // Every row of the query is added as an entry before the single sort at the end.
  for (table.First(); !table.Eof(); table.Next()) list.Add();
  list.Sort();
  return pending;
}

}  // namespace pv
