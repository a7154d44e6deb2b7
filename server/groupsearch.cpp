#include "server/groupsearch.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "dbframework/selvosql.h"
#include "document/searchindex.h"
#include "document/taskenums.h"
#include "foundation/dataset.h"
#include "server/dbpelmar.h"
#include "server/vostrel.h"

namespace pv {

// A group's copy: its rows were read into `document` at region age `age`,
// indexed and the rows let go (the index keeps its own copy of the searched
// fields; the document stays for the index to unlisten from). The index
// goes before its document.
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

TGroupSearch::TGroupSearch(TVostrelServer& server) : server_(server) {}

TGroupSearch::~TGroupSearch() = default;

size_t TGroupSearch::GroupCount() const { return groups_.size(); }

void TGroupSearch::Forget() { groups_.clear(); }

void TGroupSearch::Read(TGroup& group, int32_t age) {
  const TTaskEnums& enums = server_.Enums();
  auto document = std::make_unique<TDBPelmar>(server_.App());
  AssignTaskEnums(*document, enums);
  document->Open(GroupPath(group.ID, group.Name), false, false);
  // The notes' texts are read on demand for the pages; search needs all.
  document->LoadNoteTexts();
  auto index = std::make_unique<TSearchIndex>(*document, enums);
  index->Build();
  std::unordered_map<int, int> numberOf;
  TDataSet& tasks = *document->Main();
  const TField& key = tasks.FieldByName(document->MainKeyField());
  const TField& number = tasks.FieldByName("Num");
  numberOf.reserve(static_cast<size_t>(tasks.RecordCount()));
  for (tasks.First(); !tasks.Eof(); tasks.Next()) numberOf[key.AsInteger()] = number.AsInteger();
  document->Close();
  // The old index unlistens from its document before that goes.
  group.Index = std::move(index);
  group.Document = std::move(document);
  group.NumberOf = std::move(numberOf);
  group.Age = age;
  ++reads_;
}

std::vector<TGroupHit> TGroupSearch::Search(const TSearchQuery& query) {
  if (query.Terms.empty() && query.Qualifiers.empty()) return {};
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

  std::vector<TGroupHit> hits;
  for (const auto& group : groups_) {
    for (int task : group->Index->Search(query)) {
      TGroupHit hit;
      if (!group->Index->Searchable(task, hit.Task)) continue;
      hit.Group = group->ID;
      hit.GroupName = group->Name;
      auto number = group->NumberOf.find(task);
      hit.Task.Number = number == group->NumberOf.end() ? 0 : number->second;
      hits.push_back(std::move(hit));
    }
  }
  return hits;
}

}  // namespace pv
