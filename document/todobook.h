// TTodoBook: the documents a program knows about. The desktop keeps its
// recently used documents here (most recent first); the server keeps one
// entry per task group. The book only keeps names, never opens documents;
// existence and age are asked through virtual operations so the server can
// answer them from its database for its pseudo-paths.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

class TTodoBook;

class TTodoBookEntry {
 public:
  explicit TTodoBookEntry(TTodoBook& book) : book_(book) {}

  TTodoBook& Book() const { return book_; }
  const std::string& Path() const { return path_; }
  // The last path component without its extension: the name shown to the
  // user and used in page addresses.
  const std::string& Name() const { return name_; }
  bool Exists() const { return exists_; }
  // On a network ("shared"), else local ("personal").
  bool Remote() const { return remote_; }

  void SetPath(std::string path);
  // Re-checks existence unless `assumed` is what Exists already says.
  void CheckExists(bool assumed);

 private:
  TTodoBook& book_;
  std::string path_;
  std::string name_;
  bool exists_ = false;
  bool remote_ = false;
};

class TTodoBook {
 public:
  TTodoBook() = default;
  virtual ~TTodoBook();
  TTodoBook(const TTodoBook&) = delete;
  TTodoBook& operator=(const TTodoBook&) = delete;

  // A file of that name exists (not a directory).
  virtual bool FileExists(const std::string& path);
  // Modification time as a DOS date-time, -1 when there is no such file.
  virtual int32_t FileAge(const std::string& path);
  // Whether a path lies on a network: "//" or a network file system.
  virtual bool IsRemotePath(const std::string& path);

  int Count() const { return static_cast<int>(entries_.size()); }
  TTodoBookEntry& Items(int index) const { return *entries_.at(static_cast<size_t>(index)); }

  void Clear();
  TTodoBookEntry& Add(std::string path);
  TTodoBookEntry& Insert(int index, std::string path);
  void Move(int from, int to);
  // Removes and frees the entry if it belongs to this book.
  void Delete(TTodoBookEntry* entry);
  // From the last entry to the first: the first existing entry whose Name
  // matches case-insensitively; nullptr when there is none.
  TTodoBookEntry* FindByName(std::string_view name) const;
  // From the last entry to the first: the position of the first entry whose
  // Path matches case-insensitively; -1 when there is none.
  int IndexOfPath(std::string_view path) const;

  // The paths joined by CR LF (no line break after the last).
  std::string Text() const;
  // Clear, then one entry per line (CR, LF or CR LF end a line).
  void SetText(std::string_view text);

 private:
  std::vector<std::unique_ptr<TTodoBookEntry>> entries_;
};

}  // namespace pv
