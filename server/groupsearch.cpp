#include "server/groupsearch.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "dbframework/selvoregion.h"
#include "dbframework/selvosql.h"
#include "dbframework/selvousers.h"
#include "document/searchindex.h"
#include "document/taskenums.h"
#include "foundation/dataset.h"
#include "foundation/variant.h"
#include "server/dbpelmar.h"
#include "server/vostrel.h"
#include "webui/docview.h"

namespace pv {

// A group's copy: its rows as read into `Document` at region age `Age`
// (with the writes of this process followed since), and their index. The
// copy's tables have no events: nothing but this component changes them,
// and it tells the index itself. The index goes before its document.
struct TGroupSearch::TGroup {
  static constexpr int32_t kUnread = INT32_MIN;

  int32_t ID = 0;
  std::string Name;
  int32_t RegionID = 0;
  int32_t Age = kUnread;
  std::unique_ptr<TDBPelmar> Document;
  std::unique_ptr<TSearchIndex> Index;
  std::unordered_map<int, int> NumberOf;  // task key -> number in the group
};

TGroupSearch::TGroupSearch(TVostrelServer& server) : server_(server) {
  server_.OnDocumentOpened = [this](TDBPelmar& document) { Follow(&document); };
  server_.OnDocumentClosing = [this](TDBPelmar&) { Follow(nullptr); };
  Follow(server_.Document());
}

TGroupSearch::~TGroupSearch() {
  Follow(nullptr);
  server_.OnDocumentOpened = nullptr;
  server_.OnDocumentClosing = nullptr;
}

void TGroupSearch::Follow(TDBPelmar* document) {
  if (followed_) {
    followed_->OnAddRecord.Unlisten(listeners_[0]);
    followed_->OnChangeRecord.Unlisten(listeners_[1]);
  }
  followed_ = document;
  if (!followed_) return;
  listeners_[0] = followed_->OnAddRecord.Listen([this](TDataSet& table, bool loading) {
    if (!loading) Posted(table);
  });
  listeners_[1] = followed_->OnChangeRecord.Listen([this](TDataSet& table) { Posted(table); });
}

// A record of the server's open group was posted: it was written to the
// database in a write of the group's region, which has just been left. The
// copy takes the record; when the copy was as of the age before this write,
// it is as of the age after it. Deletions are not followed: the age they
// raise makes the group read again.
void TGroupSearch::Posted(TDataSet& source) {
  auto* region = dynamic_cast<TRegion*>(followed_->Region());
  auto held = std::find_if(groups_.begin(), groups_.end(),
                           [&](const auto& g) { return g && g->ID == followed_->GroupID() && g->Index; });
  if (!region || held == groups_.end()) return;
  TGroup& group = **held;
  const bool task = source.Tag() == TPelmar::kMainTable;
  try {
    TDataSet& target = task ? *group.Document->Main() : *group.Document->MainNotes();
    const std::string& keyName = group.Document->KeyFieldName(task ? TPelmar::kMainTable : TPelmar::kNotesTable);
    const int key = source.FieldByName(keyName).AsInteger();
    const bool known = target.Locate(keyName, TVariant(key));
    if (known)
      target.Edit();
    else
      target.Append();
    for (int i = 0; i < target.FieldCount(); ++i) {
      TField& to = target.Fields(i);
      const TField* from = source.FindField(to.FieldName());
      if (!from) continue;
      if (from->IsNull())
        to.Clear();
      else
        to.SetValue(from->Value());
    }
    target.Post();
    if (known)
      group.Index->RecordChanged(target);
    else
      group.Index->RecordAdded(target);
    if (task) group.NumberOf[key] = target.FieldByName("Num").AsInteger();
  } catch (const std::exception&) {
    // The page's write went through; the copy is read again instead.
    group.Age = TGroup::kUnread;
    return;
  }
  if (group.Age == region->LastAge() - 1) group.Age = region->LastAge();
}

size_t TGroupSearch::GroupCount() const { return groups_.size(); }

void TGroupSearch::UserNamesChanged() {
  for (const auto& group : groups_)
    if (group->Index) group->Index->Build();
}

void TGroupSearch::Forget() { groups_.clear(); }

void TGroupSearch::Read(TGroup& group, int32_t age) {
  const TTaskEnums& enums = server_.Enums();
  auto document = std::make_unique<TDBPelmar>(server_.App());
  AssignTaskEnums(*document, enums);
  document->Open(GroupPath(group.ID, group.Name), false, false);
  // The notes' texts are read on demand for the pages; search needs all.
  document->LoadNoteTexts();
  // The tables hold user numbers; search matches and shows the names.
  auto index = std::make_unique<TSearchIndex>(*document, enums, [this](const TField& user) {
    const TSelvoUser* found = server_.Users().FindByID(user.AsInteger());
    return found ? found->Name() : std::string();
  });
  index->Build();
  std::unordered_map<int, int> numberOf;
  TDataSet& tasks = *document->Main();
  const TField& key = tasks.FieldByName(document->MainKeyField());
  const TField& number = tasks.FieldByName("Num");
  numberOf.reserve(static_cast<size_t>(tasks.RecordCount()));
  for (tasks.First(); !tasks.Eof(); tasks.Next()) numberOf[key.AsInteger()] = number.AsInteger();
  // The old index unlistens from its document before that goes.
  group.Index = std::move(index);
  group.Document = std::move(document);
  group.NumberOf = std::move(numberOf);
  group.Age = age;
  ++reads_;
}

void TGroupSearch::Update() {
  // The groups as the server lists them, each with its copy when held.
  std::vector<std::unique_ptr<TGroup>> groups;
  for (const TVostrelServer::TGroupRow& row : server_.Groups()) {
    auto held = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g && g->ID == row.ID; });
    std::unique_ptr<TGroup> group;
    if (held != groups_.end()) {
      group = std::move(*held);
    } else {
      group = std::make_unique<TGroup>();
      group->ID = row.ID;
      group->RegionID = server_.Store().RegionID(GroupRegionName(row.ID));
    }
    group->Name = row.Name;  // perhaps renamed
    groups.push_back(std::move(group));
  }
  groups_ = std::move(groups);

  std::vector<int32_t> regions;
  for (const auto& group : groups_) regions.push_back(group->RegionID);
  const std::vector<int32_t> ages = server_.Store().ReadRegionAges(regions);
  for (size_t i = 0; i < groups_.size(); ++i)
    if (groups_[i]->Age != ages[i] || !groups_[i]->Index) Read(*groups_[i], ages[i]);
}

std::vector<TChangeSource> TGroupSearch::ChangeSources() {
  Update();
  TDocumentView view;
  TGroupDocument::SetGroupFieldNames(view);
  const TChangeFeedFields fields = ChangeFeedFields(view);
  std::vector<TChangeSource> sources;
  sources.reserve(groups_.size());
  for (const auto& group : groups_) sources.push_back({group->Document.get(), group->Name, fields});
  return sources;
}

bool TGroupSearch::Hit(const TGroup& group, int task, TGroupHit& hit) {
  if (!group.Index->Searchable(task, hit.Task)) return false;
  hit.Group = group.ID;
  hit.GroupName = group.Name;
  auto number = group.NumberOf.find(task);
  hit.Task.Number = number == group.NumberOf.end() ? 0 : number->second;
  return true;
}

std::vector<TGroupHit> TGroupSearch::Search(const TSearchQuery& query) {
  if (query.Terms.empty() && query.Qualifiers.empty()) return {};
  Update();
  std::vector<std::vector<int>> found;
  size_t count = 0;
  for (const auto& group : groups_) count += found.emplace_back(group->Index->Search(query)).size();
  std::vector<TGroupHit> hits;
  hits.reserve(count);
  for (size_t i = 0; i < groups_.size(); ++i)
    for (int task : found[i])
      if (TGroupHit hit; Hit(*groups_[i], task, hit)) hits.push_back(std::move(hit));
  return hits;
}

std::vector<TGroupHit> TGroupSearch::Numbered(int number) {
  Update();
  std::vector<TGroupHit> hits;
  for (const auto& group : groups_)
    for (const auto& [task, num] : group->NumberOf)
      // Deleted tasks have no state text: no search finds them.
      if (TGroupHit hit; num == number && Hit(*group, task, hit) && !hit.Task.State.empty()) hits.push_back(hit);
  return hits;
}

}  // namespace pv
