#include "resources/cfgreader.h"

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <vector>

#include "foundation/filesystem.h"
#include "foundation/littleendian.h"
#include "foundation/pathnames.h"
#include "foundation/text.h"
#include "resources/exe_archive.h"
#include "resources/lzhuf.h"

namespace pv {

namespace {

constexpr uint32_t kCompressedFlag = 0x80000000u;
constexpr uint32_t kLengthMask = 0x7FFFFFFFu;

void ReadExact(TStream& stream, void* buffer, int64_t count) {
  if (count > 0 && stream.Read(buffer, count) != count) {
    throw EReadError("The resource archive is truncated: it ends inside a record");
  }
}

uint32_t ReadDword(TStream& stream) {
  uint8_t b[4];
  ReadExact(stream, b, 4);
  return ReadLittleEndian32(b);
}

// The next record's name; empty at the end of the archive, which is the
// zero length byte or the end of the file.
std::string ReadName(TStream& stream) {
  uint8_t length = 0;
  if (stream.Read(&length, 1) != 1 || length == 0) return std::string();
  std::string name(length, '\0');
  ReadExact(stream, name.data(), length);
  return name;
}

// Reads `length` payload bytes, first making sure the stream has them, so
// that a damaged length field cannot make us reserve gigabytes.
std::string ReadPayload(TStream& stream, uint32_t length) {
  if (stream.Size() - stream.Position() < static_cast<int64_t>(length)) {
    throw EReadError("The resource archive is truncated: a payload is longer than the rest of the file");
  }
  std::string payload(length, '\0');
  ReadExact(stream, payload.data(), length);
  return payload;
}

// The archive name as a relative path below the extraction folder, with
// "/" between folders. Names that would land outside the folder (absolute,
// with a drive, with a ".." step) are refused before anything is written.
std::string SafeRelativePath(const std::string& archiveName) {
  std::string path = archiveName;
  for (auto& c : path) {
    if (c == '\\') c = '/';
  }
  const auto refuse = [&](const char* why) {
    throw EResourceError("The resource archive contains an unsafe name (" + std::string(why) + "): " + archiveName);
  };
  if (path.find('\0') != std::string::npos) refuse("a zero byte");
  if (path[0] == '/') refuse("absolute");
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) refuse("a drive");
  if (path.empty() || path.back() == '/' || path.find("//") != std::string::npos)
    refuse("an empty folder or file name");
  if (!PathSteps(path, TParentSteps::Refuse)) refuse("a step up");
  return path;
}

// DOS date-times compare by their bits as unsigned numbers; -1 means "no
// such file" and is older than everything.
int64_t AgeOrder(int32_t age) { return age == -1 ? -1 : static_cast<int64_t>(static_cast<uint32_t>(age)); }

std::unique_ptr<TStream> OpenExeArchive(const std::string& exeName) {
  std::unique_ptr<TStream> stream = OSFileSystem().OpenStream(exeName, fmOpenRead | fmShareDenyWrite);
  const std::optional<uint64_t> imageEnd = ElfImageEnd(*stream);
  if (!imageEnd) return nullptr;
  stream->SetPosition(static_cast<int64_t>(*imageEnd));
  return stream;
}

}  // namespace

TCfgArrayReader::TCfgArrayReader(std::unique_ptr<TStream> stream) {
  if (!stream) return;
  std::string dir = OSFileSystem().GetTempFileName("/");
  if (dir.empty()) throw EFOpenError("Cannot create a temporary folder for the program's resources");
  AddBackslash(dir);
  extractDir_ = dir;
  try {
    Unpack(*stream);
  } catch (...) {
    // The object will not exist, so nobody could delete the folder later.
    DeleteTree(OSFileSystem(), extractDir_);
    throw;
  }
}

TCfgArrayReader::~TCfgArrayReader() {
  if (!extractDir_.empty()) DeleteTree(OSFileSystem(), extractDir_);
}

void TCfgArrayReader::Unpack(TStream& stream) {
  for (;;) {
    const std::string name = ReadName(stream);
    if (name.empty()) return;
    noArchive_ = false;
    UnpackRecord(stream, name);
  }
}

void TCfgArrayReader::UnpackRecord(TStream& stream, const std::string& name) {
  const uint32_t size = ReadDword(stream);
  const int32_t time = static_cast<int32_t>(ReadDword(stream));
  const std::string relative = SafeRelativePath(name);
  const uint32_t length = size & kLengthMask;
  std::string data;
  if (length > 0) {
    data = ReadPayload(stream, length);
    if (size & kCompressedFlag) data = DecompressPayload(data);
  }
  const std::string path = extractDir_ + relative;
  ForceDirs(OSFileSystem(), ExtractFilePath(path));
  {
    std::unique_ptr<TStream> file = OSFileSystem().OpenStream(path, fmCreate);
    file->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  }
  try {
    OSFileSystem().SetFileAge(path, time);
  } catch (const Exception&) {
    // A time the file system cannot take leaves the file's own time.
  }
}

std::string TCfgArrayReader::ResourcePath(const std::string& name, int) { return extractDir_ + name; }

std::string TCfgArrayReader::ResourceDir() { return extractDir_; }

TExeCfgArrayReader::TExeCfgArrayReader(const std::string& exeName)
    : TCfgArrayReader(OpenExeArchive(exeName)), exeName_(exeName) {}

TCfgReader::TCfgReader() : TCfgReader(OwnExeName()) {}

TCfgReader::TCfgReader(const std::string& exeName) : TExeCfgArrayReader(exeName) {}

std::string TCfgReader::ResourceDir() {
  if (!NoArchive()) return ExtractDir();
  return ChangeFileExt(ExeName(), ".dat") + "/";
}

std::string TCfgReader::ResourcePath(const std::string& name, int mode) {
  if (IsAbsolutePath(name)) return name;
  const std::string local = ResourceDir() + name;
  const std::string packed = ExtractDir() + name;
  TFileSystem& fs = OSFileSystem();
  switch (mode) {
    case 0:
      return fs.FileExists(local) ? local : packed;
    case 1:
      return packed;
    case 2:
      if (fs.FileExists(local) && AgeOrder(fs.FileAge(packed)) < AgeOrder(fs.FileAge(local))) return local;
      return packed;
    default:
      throw EResourceError("Invalid resource path mode: " + std::to_string(mode));
  }
}

std::string OwnExeName() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) throw EFOpenError("Cannot find the program's own executable (/proc/self/exe)");
    if (static_cast<size_t>(n) < buffer.size()) return Utf8ToCp1250(std::string(buffer.data(), static_cast<size_t>(n)));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace pv
