/*
 * Keeps an ordered list of entries that the book owns through unique_ptr; each entry holds a
 * reference to its book and asks it whether its path exists and is remote. SetPath derives the
 * name and the remote flag from the path, then checks existence. Insert, Move and Delete change
 * the list by position or by pointer, and Text and SetText turn it into CR LF separated paths and
 * back.
 */
#include "document/todobook.h"

#include "foundation/errors.h"
#include "foundation/filesystem.h"
#include "foundation/text.h"

namespace pv {

// ---- TTodoBookEntry ---------------------------------------------------------------

void TTodoBookEntry::SetPath(std::string path) {
  path_ = std::move(path);
  // A path that begins with two slashes counts as remote without asking the book.
  remote_ = path_.starts_with("//") || book_.IsRemotePath(path_);
  const std::string file = ExtractFileName(path_);
  const std::string ext = ExtractFileExt(file);
  name_ = file.substr(0, file.size() - ext.size());
  // A new entry starts with exists_ false, so passing true makes its first SetPath ask the book.
  CheckExists(true);
}

void TTodoBookEntry::CheckExists(bool assumed) {
  if (assumed == exists_) return;
  // An entry also counts as existing when only the same path with ".pelmar" appended is found.
  exists_ = book_.FileExists(path_) || book_.FileExists(path_ + ".pelmar");
}

// ---- TTodoBook --------------------------------------------------------------------

TTodoBook::~TTodoBook() { Clear(); }

bool TTodoBook::FileExists(const std::string& path) { return !path.empty() && OSFileSystem().FileExists(path); }

int32_t TTodoBook::FileAge(const std::string& path) { return OSFileSystem().FileAge(path); }

bool TTodoBook::IsRemotePath(const std::string& path) { return !path.empty() && IsNetworkPath(path); }

void TTodoBook::Clear() {
  while (!entries_.empty()) entries_.pop_back();
}

TTodoBookEntry& TTodoBook::Add(std::string path) { return Insert(Count(), std::move(path)); }

TTodoBookEntry& TTodoBook::Insert(int index, std::string path) {
  // index may equal Count, which appends; Add relies on that.
  if (index < 0 || index > Count()) throw Exception(Format("List index out of bounds (%d)", {index}));
  auto entry = std::make_unique<TTodoBookEntry>(*this);
  entry->SetPath(std::move(path));
  TTodoBookEntry& ref = *entry;
  entries_.insert(entries_.begin() + index, std::move(entry));
  return ref;
}

// to is the position after the entry is taken out: with A B C, Move(0, 2) gives B C A and Move(2,
// 0) gives C A B.
void TTodoBook::Move(int from, int to) {
  if (from < 0 || from >= Count()) throw Exception(Format("List index out of bounds (%d)", {from}));
  if (to < 0 || to >= Count()) throw Exception(Format("List index out of bounds (%d)", {to}));
  if (from == to) return;
  auto entry = std::move(entries_[static_cast<size_t>(from)]);
  entries_.erase(entries_.begin() + from);
  entries_.insert(entries_.begin() + to, std::move(entry));
}

// A pointer that is not in the book, nullptr included, leaves the book unchanged; erasing destroys
// the entry, so the caller's pointer must not be used afterwards.
void TTodoBook::Delete(TTodoBookEntry* entry) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->get() == entry) {
      entries_.erase(it);
      return;
    }
  }
}

TTodoBookEntry* TTodoBook::FindByName(std::string_view name) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if ((*it)->Exists() && SameText((*it)->Name(), name)) return it->get();
  return nullptr;
}

int TTodoBook::IndexOfPath(std::string_view path) const {
  for (int i = Count() - 1; i >= 0; --i)
    if (SameText(entries_[static_cast<size_t>(i)]->Path(), path)) return i;
  return -1;
}

std::string TTodoBook::Text() const {
  std::string text;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += entries_[i]->Path();
  }
  return text;
}

// Tracing "a\r\nb\n\nc" gives the lines a, b, an empty one and c, so an empty line becomes an
// entry with an empty path; a line break at the very end adds no entry.
void TTodoBook::SetText(std::string_view text) {
  Clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    Add(std::string(text.substr(pos, end - pos)));
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
}

}  // namespace pv
