// The page bodies. Each appends its body to the page's writer; the frame
// (head and footer) is the router's. The generator calls them through its
// virtual page functions, so a program or a test can replace a page.
#pragma once

#include <string>

namespace pv {

class TPage;

namespace pages {

// List pages (webui/listpages.cpp).
void WriteDocumentIndex(TPage& page);
void WritePendingPage(TPage& page);
void WriteOverview(TPage& page);
void WriteResolvedPage(TPage& page);
void WriteHistoryPage(TPage& page);

// Task pages and the update action (webui/taskpages.cpp). The update
// action ends with ERedirect.
void DoUpdate(TPage& page);
// form: the fourth path segment ("bug.htm" ...).
void WriteNewTaskForm(TPage& page, const std::string& form);
// The task is the current record of the view's Tasks; form: the fourth
// path segment.
void WriteTaskPage(TPage& page, const std::string& form);

// The search results (webui/searchpage.cpp): the document's tasks, or
// without a document those of every document the program searches
// (TPageGenerator::SearchAllDocuments). "#123" alone ends with ERedirect.
void WriteSearchPage(TPage& page);

}  // namespace pages
}  // namespace pv
