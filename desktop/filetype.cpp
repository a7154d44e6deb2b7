#include "desktop/filetype.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/startup.h"
#include "document/pelmar.h"
#include "document/taskenums.h"
#include "foundation/text.h"
#include "foundation/xdgfolders.h"

extern char** environ;

namespace pv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMimeType = "application/x-pelmar";
constexpr const char* kMimeIcon = "application-x-pelmar";
constexpr const char* kDesktopFile = "pelmar.desktop";
constexpr const char* kClass = "pelmarFile";

constexpr const char* kIcon =
#include "pelmar_icon.inc"
    ;

// File names in UTF-8, as the kernel takes them.
fs::path DataPath(const std::string& below) {
  return fs::path(Cp1250ToUtf8(XdgFolder("XDG_DATA_HOME", "/.local/share"))) / below;
}
fs::path ConfigPath(const std::string& below) {
  return fs::path(Cp1250ToUtf8(XdgFolder("XDG_CONFIG_HOME", "/.config"))) / below;
}

bool ReadFile(const fs::path& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  content = text.str();
  return !in.bad();
}

// Writes the file unless it holds exactly `content` already: to a
// temporary name beside it, then renamed over it. True when written.
bool WriteIfChanged(const fs::path& path, const std::string& content) {
  std::string current;
  if (ReadFile(path, current) && current == content) return false;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return false;
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0644) == 0;
  for (size_t done = 0; ok && done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Runs a tool with its output discarded; its exit status, -1 when it could
// not be started (not installed) or had to be stopped after 10 seconds.
int RunTool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The text with each of the given characters replaced by its text.
std::string Escape(std::string_view text, std::initializer_list<std::pair<char, const char*>> replacements) {
  std::string out;
  for (char c : text) {
    const char* replacement = nullptr;
    for (const auto& [from, to] : replacements)
      if (c == from) replacement = to;
    if (replacement)
      out += replacement;
    else
      out += c;
  }
  return out;
}

std::string XmlEscape(std::string_view text) {
  return Escape(text, {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}});
}

// A value of a desktop entry: backslash and control characters escaped.
std::string DesktopValue(std::string_view text) {
  return Escape(text, {{'\\', "\\\\"}, {'\n', "\\n"}, {'\t', "\\t"}, {'\r', "\\r"}});
}

// One argument of an Exec line, always quoted: inside the quotes '"', '`',
// '$' and '\' take a backslash, and "%" is doubled (a field code otherwise).
std::string ExecArgument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  return out + "\"";
}

// The program of a command line written as the registry has it:
// "program" "%1" or program %1. Empty when there is none.
std::string CommandProgram(std::string_view command, bool& takesFile) {
  command = TrimView(command);
  std::string program;
  std::string_view rest;
  if (!command.empty() && command[0] == '"') {
    const size_t close = command.find('"', 1);
    if (close == std::string_view::npos) return "";
    program = command.substr(1, close - 1);
    rest = command.substr(close + 1);
  } else {
    const size_t blank = command.find(' ');
    program = command.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : command.substr(blank);
  }
  takesFile = rest.find("%1") != std::string_view::npos;
  return program;
}

bool WriteMimePackage(const std::string& description) {
  const std::string package =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "  <mime-type type=\"" + std::string(kMimeType) + "\">\n"
      "    <comment>" + XmlEscape(Cp1250ToUtf8(description)) + "</comment>\n"
      "    <icon name=\"" + kMimeIcon + "\"/>\n"
      "    <sub-class-of type=\"application/vnd.rar\"/>\n"
      "    <glob pattern=\"*.pelmar\"/>\n"
      "  </mime-type>\n"
      "</mime-info>\n";
  if (!WriteIfChanged(DataPath("mime/packages/pelmar.xml"), package)) return false;
  RunTool({"update-mime-database", DataPath("mime").string()});
  return true;
}

bool WriteIcons() {
  // Both, even when the first was unchanged.
  const bool app = WriteIfChanged(DataPath("icons/hicolor/scalable/apps/pelmar.svg"), kIcon);
  const bool type =
      WriteIfChanged(DataPath(std::string("icons/hicolor/scalable/mimetypes/") + kMimeIcon + ".svg"), kIcon);
  return app || type;
}

bool WriteDesktopEntry(const std::string& command) {
  bool takesFile = false;
  const std::string program = CommandProgram(command, takesFile);
  if (program.empty()) return false;
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Pelmar\n"
      "GenericName=Úkolník\n"
      "Comment=Úkoly a chyby softwarových projektů\n"
      "Exec=" + DesktopValue(ExecArgument(Cp1250ToUtf8(program)) + (takesFile ? " %f" : "")) + "\n"
      "Icon=pelmar\n"
      "Terminal=false\n"
      "MimeType=" + kMimeType + ";\n"
      "Categories=Office;ProjectManagement;\n";
  if (!WriteIfChanged(DataPath(std::string("applications/") + kDesktopFile), entry)) return false;
  RunTool({"update-desktop-database", DataPath("applications").string()});
  return true;
}

// XDG_TEMPLATES_DIR of user-dirs.dirs, empty when it is not set or is the
// home folder itself.
fs::path TemplatesFolder() {
  const std::string folder = XdgUserDir("XDG_TEMPLATES_DIR");
  if (folder.empty()) return {};
  const char* home = std::getenv("HOME");
  std::error_code ec;
  if (home && fs::equivalent(folder, home, ec)) return {};
  return folder;
}

// The template is a real empty document, not an empty file (which is no
// archive and would not open): made in a hidden folder beside its place
// and moved there whole.
bool WriteTemplate() {
  const fs::path folder = TemplatesFolder();
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return false;
  const fs::path file = folder / "Úkolník.pelmar";
  struct stat existing;
  if (::lstat(file.c_str(), &existing) == 0 || errno != ENOENT) return false;
  std::string work = (folder / ".pelmar-template-XXXXXX").string();
  if (!::mkdtemp(work.data())) return false;
  bool made = false;
  try {
    const fs::path made_file = fs::path(work) / "Úkolník.pelmar";
    {
      TPelmar document;
      AssignTaskEnums(document, DesktopTaskEnums());
      const std::string name = Utf8ToCp1250((fs::path(work) / "Úkolník").string());
      if (document.Open(name, true, false)) {
        document.LoadData();
        document.Close();
      }
    }
    // link() does not replace a template that appeared meanwhile.
    made = fs::is_regular_file(made_file, ec) && ::link(made_file.c_str(), file.c_str()) == 0;
  } catch (...) {
    made = false;
  }
  fs::remove_all(work, ec);
  return made;
}

// The desktop entry the user's mimeapps.list names first as the type's
// default; "" when it names none.
std::string DefaultApplication() {
  std::string list;
  if (!ReadFile(ConfigPath("mimeapps.list"), list)) return "";
  bool inDefaults = false;
  for (std::string_view line : SplitList(list, '\n')) {
    line = TrimView(line);
    if (!line.empty() && line[0] == '[') {
      inDefaults = line == "[Default Applications]";
      continue;
    }
    const std::string key = std::string(kMimeType) + "=";
    if (inDefaults && line.substr(0, key.size()) == key) {
      const std::string_view apps = line.substr(key.size());
      return std::string(TrimView(apps.substr(0, apps.find(';'))));
    }
  }
  return "";
}

bool MakeDefaultApplication() {
  if (DefaultApplication() == kDesktopFile) return false;
  return RunTool({"xdg-mime", "default", kDesktopFile, kMimeType}) == 0 && DefaultApplication() == kDesktopFile;
}

// Pelmar becomes the default only where the user has none: a program the
// user chose keeps the type.
bool MakeDefaultUnlessChosen() {
  if (!DefaultApplication().empty()) return false;
  return MakeDefaultApplication();
}

// The program's registration in the user's folders: the type, the icons,
// the desktop entry, the template.
bool WriteUserRegistration(const std::string& executable) {
  bool written = WriteRegistryValue("HKCR\\" + std::string(kClass) + "\\", Utf8ToCp1250("Úkolník"));
  written |= WriteRegistryValue("HKCR\\" + std::string(kClass) + "\\DefaultIcon\\", executable);
  written |= WriteRegistryValue("HKCR\\" + std::string(kClass) + "\\shell\\open\\command\\",
                                "\"" + executable + "\" \"%1\"");
  written |= WriteRegistryValue("HKCR\\.pelmar\\ShellNew\\NullFile", "");
  return written;
}

}  // namespace

bool FileTypeInstalledSystemWide() {
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  const std::string list = dirs && *dirs ? dirs : "/usr/local/share/:/usr/share/";
  for (std::string_view dir : SplitList(list, ':')) {
    if (dir.empty()) continue;
    const fs::path base(std::string{dir});
    std::error_code ec;
    if (fs::exists(base / "mime/packages/pelmar.xml", ec) || fs::exists(base / "applications" / kDesktopFile, ec))
      return true;
  }
  return false;
}

bool SetAsDefaultProgram(const std::string& executable) {
  try {
    if (!FileTypeInstalledSystemWide()) WriteUserRegistration(executable);
    return MakeDefaultApplication() || DefaultApplication() == kDesktopFile;
  } catch (...) {
    return false;
  }
}

bool WriteRegistryValue(const std::string& path, const std::string& value) {
  try {
    const size_t first = path.find('\\');
    if (first == std::string::npos) return false;
    const std::string root = UpperCase(path.substr(0, first));
    if (root != "HKCR" && root != "HKCU" && root != "HKLM" && root != "HKU") return false;
    const std::string rest = path.substr(first + 1);
    std::string key, name;
    if (const size_t split = rest.find("\\\\"); split != std::string::npos) {
      key = rest.substr(0, split);
      name = rest.substr(split + 2);
    } else if (const size_t last = rest.rfind('\\'); last != std::string::npos) {
      key = rest.substr(0, last);
      name = rest.substr(last + 1);
    } else {
      name = rest;
    }
    if (root != "HKCR") return false;  // none of the type's values lives elsewhere
    auto is = [&](std::string_view k, std::string_view n) { return SameText(key, k) && SameText(name, n); };
    if (is(kClass, "")) return WriteMimePackage(value);
    if (is(std::string(kClass) + "\\DefaultIcon", "")) return WriteIcons();
    if (is(std::string(kClass) + "\\shell\\open\\command", "")) return WriteDesktopEntry(value);
    if (is(".pelmar\\ShellNew", "NullFile")) return WriteTemplate();
    if (is(".pelmar", "") && SameText(value, kClass)) return MakeDefaultUnlessChosen();
    return false;
  } catch (...) {
    return false;  // out of memory, a file name the library refused
  }
}

bool RegisterFileType(const std::string& executable) {
  try {
    // A package installed the type for everyone; another default program
    // is the user's choice, which the Help menu's item alone overrides.
    const std::string chosen = DefaultApplication();
    if (FileTypeInstalledSystemWide() || (!chosen.empty() && chosen != kDesktopFile)) return false;
    bool written = WriteUserRegistration(executable);
    // Last: the default application needs the desktop entry in place.
    written |= WriteRegistryValue("HKCR\\.pelmar\\", kClass);
    return written;
  } catch (...) {
    return false;
  }
}

}  // namespace pv
