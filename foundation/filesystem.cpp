// TFileSystem's own behaviour, the process-wide file systems and the
// helpers that work through the default file system.
#include "foundation/filesystem.h"

#include <cstddef>

namespace pv {

namespace {

// The process-wide OS file system, once made; cleared if it is ever destroyed.
TFileSystem* g_os_file_system = nullptr;
// The default file system; null means OSFileSystem().
TFileSystem* g_default_file_system = nullptr;

}  // namespace

TFileSystem::~TFileSystem() {
  if (this == g_os_file_system) {
    g_os_file_system = nullptr;
    g_default_file_system = nullptr;
  } else if (this == g_default_file_system) {
    g_default_file_system = nullptr;  // falls back to OSFileSystem()
  }
}

void TFileSystem::Commit() {}
bool TFileSystem::SetCommitPassword(const std::string&) { return false; }

bool TFileSystem::DoSetCurrentDir(const std::string&) { return false; }
bool TFileSystem::DoRemoveDir(const std::string&) { return false; }

void TFileSystem::AddRef() { ++ref_count_; }

void TFileSystem::Release() {
  if (--ref_count_ <= 0) delete this;
}

std::unique_ptr<TFileMapping> TFileSystem::GetMapping(const std::string&, TFileSystem&) {
  return nullptr;
}

bool TFileSystem::DeleteFile(const std::string&) { return false; }

// By the entry's attributes, not its time: a file whose time has no DOS
// form (before 1980, say) exists all the same.
bool TFileSystem::FileExists(const std::string& name) {
  const int32_t attr = GetAttributes(name);
  return attr != -1 && (attr & faDirectory) == 0;
}

bool TFileSystem::DirectoryExists(const std::string& name) {
  const int32_t attr = GetAttributes(name);
  return attr != -1 && (attr & faDirectory) != 0;
}

// The extension's first character after the dot becomes "~": ".txt" ->
// ".~xt"; a name without extension gets ".~".
std::string TFileSystem::BackupName(const std::string& name) {
  std::string ext = ExtractFileExt(name);
  if (ext.size() >= 2) {
    ext[1] = '~';
  } else {
    ext = ".~";
  }
  return ChangeFileExt(name, ext);
}

int TFileSystem::FindFirst(const std::string&, int32_t, TSearchRec&) { return -1; }
void TFileSystem::FindClose(TSearchRec&) {}
std::string TFileSystem::SearchText(const TSearchRec&) { return std::string(); }

std::string TFileSystem::FileText(const std::string& name) {
  TSearchRec rec;
  std::string text;
  if (FindFirst(name, faAnyFile, rec) == 0) text = SearchText(rec);
  FindClose(rec);
  return text;
}

int32_t TFileSystem::GetAttributes(const std::string& name) {
  TSearchRec rec;
  const int32_t attr = FindFirst(name, faAnyFile, rec) == 0 ? rec.Attr : -1;
  FindClose(rec);
  return attr;
}

int TFileSystem::SetAttributes(const std::string&, int32_t) { return -1; }

int32_t TFileSystem::FileAge(const std::string& name) {
  TSearchRec rec;
  const int32_t age = FindFirst(name, faAnyFile, rec) == 0 ? rec.Time : -1;
  FindClose(rec);
  return age;
}

int TFileSystem::SetFileAge(const std::string&, int32_t) { return -1; }
std::string TFileSystem::GetCurrentDir() { return std::string(); }

bool TFileSystem::SetCurrentDir(const std::string& dir) {
  std::string full = ExpandFileName(dir);
  if (full == kInvalidFileName) return false;
  if (full != "/") RemoveBackslash(full);
  return DirectoryExists(full) && DoSetCurrentDir(full);
}

bool TFileSystem::CreateDir(const std::string&) { return false; }

// A directory counts as empty only when its listing shows something and
// everything in it is a directory whose name begins with "." (the entries
// "." and ".." that a directory lists for itself).
bool TFileSystem::RemoveDir(const std::string& dir) {
  const std::string full = ExpandFileName(dir);
  std::string pattern = full;
  AddBackslash(pattern);
  pattern += "*.*";
  TSearchRec rec;
  bool found = false;
  bool empty = true;
  for (int r = FindFirst(pattern, faAnyFile, rec); r == 0; r = FindNext(rec)) {
    found = true;
    if ((rec.Attr & faDirectory) == 0 || rec.Name.empty() || rec.Name[0] != '.') {
      empty = false;
      break;
    }
  }
  FindClose(rec);
  return found && empty && DoRemoveDir(full);
}

// Resolves "/.." steps: each removes the component before it. A result that
// becomes empty climbed above the root.
static bool ResolveParentSteps(std::string& s) {
  for (size_t p = s.find("/.."); p != std::string::npos; p = s.find("/..")) {
    const size_t slash = p == 0 ? std::string::npos : s.rfind('/', p - 1);
    const size_t keep = slash == std::string::npos ? 0 : slash + 1;  // chars kept before the cut
    s.erase(keep, p + 3 - keep);
    if (s.empty()) return false;
    if (keep >= s.size()) break;
    if (s[keep] == '.') {
      s.insert(keep, 1, '.');
    } else if (s[keep] == '/') {
      s.erase(keep, 1);
    }
  }
  return true;
}

// Removes "/." steps that end the name or are followed by "/"; stops at the
// first "/." that begins a longer name (".hidden").
static void RemoveCurrentDirSteps(std::string& s) {
  for (size_t p = s.find("/."); p != std::string::npos; p = s.find("/.")) {
    if (p + 2 < s.size() && s[p + 2] != '/') break;
    s.erase(p, 2);
  }
  if (s.empty()) s.push_back('/');  // "/." is the root itself
}

std::string TFileSystem::ExpandFileName(const std::string& name) {
  std::string s;
  if (!name.empty() && name[0] == '/') {
    s = name;
  } else {
    s = GetCurrentDir();
    if (!s.empty() && s.back() != '/') s += '/';
    s += name;
  }
  if (!ResolveParentSteps(s)) return std::string(kInvalidFileName);
  RemoveCurrentDirSteps(s);
  return s;
}

int32_t TFileSystem::NowDosTime() { return -1; }
int TFileSystem::Option() { return 0; }

TFileSystem& OSFileSystem() {
  // Never deleted: see the header.
  static TFileSystem* const instance = [] {
    g_os_file_system = new TOSFileSystem;
    return g_os_file_system;
  }();
  return *instance;
}

TFileSystem& DefaultFileSystem() {
  return g_default_file_system ? *g_default_file_system : OSFileSystem();
}

TFileSystem* SetDefaultFileSystem(TFileSystem* fs) {
  TFileSystem* previous = &DefaultFileSystem();
  if (fs == nullptr) fs = &OSFileSystem();
  if (fs == previous) return previous;
  fs->AddRef();
  g_default_file_system = fs == &OSFileSystem() ? nullptr : fs;
  previous->Release();
  return previous;
}

std::unique_ptr<TStream> OpenFileStream(const std::string& name, int mode) {
  return DefaultFileSystem().OpenStream(name, mode);
}

bool DeleteFile(const std::string& name) { return DefaultFileSystem().DeleteFile(name); }
bool FileExists(const std::string& name) { return DefaultFileSystem().FileExists(name); }
std::string GetTempFileName(std::string_view ext) { return DefaultFileSystem().GetTempFileName(ext); }

int FindFirst(const std::string& path, int32_t attr, TSearchRec& rec) {
  return DefaultFileSystem().FindFirst(path, attr, rec);
}

int FindNext(TSearchRec& rec) { return DefaultFileSystem().FindNext(rec); }
void FindClose(TSearchRec& rec) { DefaultFileSystem().FindClose(rec); }

int64_t FileSizeOf(const std::string& name) {
  TFileSystem& fs = DefaultFileSystem();
  TSearchRec rec;
  const int64_t size = fs.FindFirst(name, faAnyFile, rec) == 0 ? rec.Size : -1;
  fs.FindClose(rec);
  return size;
}

}  // namespace pv
