// The server's page generator: its hooks reach the TVostrelServer that owns
// it. Tasks are addressed by their number in the group ("Num"), users by
// their number in the database, and the pending page lists the open,
// assigned tasks of every group.
#pragma once

#include <memory>
#include <string>

#include "webui/pagegen.h"

namespace pv {

class TDataSet;
class TGroupSearch;
class TVostrelServer;
struct TTaskEnums;

class TServerGenerator : public TPageGenerator {
 public:
  // The server's database is open (OpenDatabase): the generator belongs
  // to that opening, and searches its groups (TGroupSearch, made at the
  // first search) until destroyed.
  explicit TServerGenerator(TVostrelServer& server);
  ~TServerGenerator() override;

  // Switches the server to the named group; its name, "" for none. The
  // request was authenticated before: there is no logon per group.
  std::string SelectDocument(const std::string& name, const std::string& user, const std::string& password,
                             TDocumentView& view) override;
  // The user the request logged on as (TVostrelServer::Authenticate).
  std::string LogonUser() override;
  std::string HomeUrl() override { return "/pelmar/index.htm"; }
  // The open group's name (the footer shows it), else "".
  std::string DocumentFileBase() override;
  std::string DefaultDocName() override { return "index.htm"; }
  // The pages carry no text size.
  int FontSize() override { return 0; }
  TCfgReader& ResourceReader() override;
  TTodoBook& Book() override;
  // Every user of the database with its number: users are identified by
  // number.
  bool ListUsers(TUserList& users) override;
  // The name of the user whose number the field holds; "" for none.
  std::string UserDisplayName(const TField& field) override;
  bool HasPendingPage() override { return true; }
  bool OpenDocumentModified() override;
  // The open, assigned tasks of all groups in the cross-group order.
  std::unique_ptr<TPendingTasks> PendingList() override;
  std::string HomeLinkUrl(const TPage&) override { return DefaultDocName(); }
  // The user names of the list rows come from the database, which other
  // processes change: the stamp of the request's user list
  // (TVostrelServer::UserNamesStamp), none outside an accepted request.
  std::optional<uint64_t> ListRowsStamp() override;
  // The feed of all groups, read from the copies of the search over every
  // group (server/groupsearch.h): a group is read again only when its
  // region's age moved.
  bool HasAllChangesFeed() override { return true; }
  std::vector<TChangeSource> AllChangeSources() override;
  std::string ProgramName() override { return "Vostrel"; }

  // The search over every group, made at its first use (the server is open
  // by then) and kept while the generator lives, one run of the server.
  TGroupSearch& GroupSearch();
  // Every group is searched (TGroupSearch), its users by their names.
  bool SearchesAllDocuments() override { return true; }
  std::vector<TFoundTask> SearchAllDocuments(const TSearchQuery& query) override;

 private:
  TVostrelServer& server_;
  // One for the server: it takes over the server's OnDocumentOpened /
  // OnDocumentClosing.
  std::unique_ptr<TGroupSearch> groupSearch_;
  std::optional<uint64_t> namesStamp_;  // the user names' stamp at the last search
};

// The sort key of a pending task (the current row of the table): the
// ranks of activity (testing first, then scheduled testing, developing,
// scheduled development, not started), priority and category as five
// digits, then the creation time. A value the enumeration does not know
// counts as the enumeration's default.
std::string PendingTaskKey(TDataSet& tasks, const TTaskEnums& enums);

}  // namespace pv
