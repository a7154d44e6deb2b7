// Path and directory helpers that work on any TFileSystem.
#include <sys/statfs.h>

#include <ctime>

#include "foundation/datetime.h"
#include "foundation/errors.h"
#include "foundation/filesystem.h"
#include "foundation/text.h"

namespace pv {

void AddBackslash(std::string& path) {
  if (!path.empty() && path.back() != '/') path += '/';
}

void RemoveBackslash(std::string& path) {
  if (!path.empty() && path.back() == '/') path.pop_back();
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string ExtractFilePath(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

std::string ExtractFileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Position of the extension's dot, or npos.
static size_t ExtensionDot(std::string_view path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string_view::npos) return dot;
  if (slash != std::string_view::npos && dot < slash) return std::string_view::npos;
  return dot;
}

std::string ExtractFileExt(std::string_view path) {
  const size_t dot = ExtensionDot(path);
  return std::string(dot == std::string_view::npos ? std::string_view() : path.substr(dot));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  const size_t dot = ExtensionDot(path);
  std::string result(dot == std::string_view::npos ? path : path.substr(0, dot));
  result += ext;
  return result;
}

// Magic numbers (struct statfs f_type) of file systems whose files live on
// another machine.
static bool IsNetworkFsType(unsigned long type) {
  switch (type) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFE534D42UL:  // SMB2
    case 0xFF534D42UL:  // CIFS
    case 0x65735546UL:  // FUSE (sshfs and other user-space mounts)
    case 0x5346414FUL:  // AFS (OpenAFS)
    case 0x6B414653UL:  // AFS (kernel client)
    case 0x73757245UL:  // Coda
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
    case 0x564CUL:      // NCP
    case 0x0BD00BD0UL:  // Lustre
    case 0x01161970UL:  // GFS2
      return true;
    default:
      return false;
  }
}

bool IsNetworkPath(const std::string& path) {
  if (path.rfind("//", 0) == 0) return true;
  // A file that does not exist yet lies where its nearest existing parent does.
  std::string probe = Cp1250ToUtf8(path);
  for (;;) {
    struct statfs info;
    if (::statfs(probe.empty() ? "." : probe.c_str(), &info) == 0) {
      return IsNetworkFsType(static_cast<unsigned long>(info.f_type));
    }
    if (probe.empty() || probe == "/") return false;
    while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
    const size_t slash = probe.rfind('/');
    probe = slash == std::string::npos ? std::string() : probe.substr(0, slash == 0 ? 1 : slash);
  }
}

std::string CombinePath(TFileSystem* fs, const std::string& base, const std::string& path, bool trailing) {
  std::string result = path;
  if (!IsAbsolutePath(path)) {
    result = base;
    AddBackslash(result);
    result += path;
  }
  if (fs) {
    // Expanding with a real file system would replace a wildcard name by a
    // matching file; the pattern must survive.
    const std::string last = ExtractFileName(result);
    const bool wildcard = last.find_first_of("*?") != std::string::npos;
    result = fs->ExpandFileName(result);
    if (wildcard) result = ExtractFilePath(result) + last;
  }
  if (trailing) {
    AddBackslash(result);
  } else {
    RemoveBackslash(result);
  }
  return result;
}

bool ClearDirectory(TFileSystem& fs, const std::string& dir) {
  std::string prefix = dir;
  AddBackslash(prefix);
  bool ok = true;
  TSearchRec rec;
  for (int r = fs.FindFirst(prefix + "*.*", faAnyFile, rec); r == 0; r = fs.FindNext(rec)) {
    const std::string child = prefix + rec.Name;
    const bool real_dir = (rec.Attr & faDirectory) != 0 && (rec.Attr & faSymLink) == 0;
    if (!real_dir) {
      ok = fs.DeleteFile(child) && ok;  // files, and links (never followed)
    } else if (rec.Name != "." && rec.Name != "..") {
      ok = ClearDirectory(fs, child) && ok;
      ok = fs.RemoveDir(child) && ok;
    }
  }
  fs.FindClose(rec);
  return ok;
}

bool DeleteTree(TFileSystem& fs, const std::string& dir) {
  const bool cleared = ClearDirectory(fs, dir);
  std::string bare = dir;
  RemoveBackslash(bare);
  return fs.RemoveDir(bare) && cleared;
}

bool CopyFileTo(TFileSystem& source_fs, const std::string& source, TFileSystem& target_fs,
                const std::string& target) {
  TSearchRec rec;
  if (source_fs.FindFirst(source, faAnyFile, rec) != 0) {
    source_fs.FindClose(rec);
    return false;
  }
  bool ok = false;
  try {
    std::unique_ptr<TStream> in = source_fs.OpenStream(source, fmOpenRead | fmShareDenyNone);
    std::unique_ptr<TStream> out = target_fs.OpenStream(target, fmCreate);
    try {
      out->CopyFrom(*in, 0);
      ok = true;
    } catch (const std::exception&) {
      // Falls through: a partial copy is removed below.
    }
    out.reset();
    if (ok) {
      target_fs.SetFileAge(target, rec.Time);
      target_fs.SetAttributes(target, rec.Attr & (faReadOnly | faHidden | faSysFile | faArchive));
    } else {
      target_fs.DeleteFile(target);
    }
  } catch (const std::exception&) {
    ok = false;  // source or target could not be opened
  }
  source_fs.FindClose(rec);
  return ok;
}

bool CopyFileTo(const std::string& source, const std::string& target) {
  return CopyFileTo(DefaultFileSystem(), source, DefaultFileSystem(), target);
}

// The root ("/", or "//server" and "//server/share" of a network name) is
// never created.
static bool IsRootName(const std::string& d) {
  if (d.empty() || d == "/") return true;
  if (d.rfind("//", 0) != 0) return false;
  const size_t server_end = d.find('/', 2);
  return server_end == std::string::npos || d.find('/', server_end + 1) == std::string::npos;
}

static bool ForceDir(TFileSystem& fs, std::string d) {
  RemoveBackslash(d);
  if (IsRootName(d) || fs.DirectoryExists(d)) return true;
  const std::string parent = ExtractFilePath(d);
  if (parent == d) return true;
  // When the parent cannot be made, d is not attempted; callers find the
  // directory missing when they use it.
  if (!ForceDir(fs, parent)) return true;
  return fs.CreateDir(d);
}

bool ForceDirs(TFileSystem& fs, const std::string& dir) {
  const std::string full = fs.ExpandFileName(dir);
  if (full == kInvalidFileName) return false;
  return ForceDir(fs, full);
}

bool ForceDirs(const std::string& dir) { return ForceDirs(DefaultFileSystem(), dir); }

int32_t FileTimeToDosTime(std::time_t file_time) { return UnixToDosTime(file_time); }

int32_t NowDosTime() { return FileTimeToDosTime(std::time(nullptr)); }

}  // namespace pv
