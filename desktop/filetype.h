// The ".pelmar" document type, made known to the user's desktop at every
// start of the program: file managers then show ".pelmar" files as
// "Úkolník" with their own icon, open them with Pelmar on a double click,
// and offer a new empty one where they have "New document" templates.
//
// The registration is written in the system's own terms, as values of the
// class registry, and WriteRegistryValue maps the few values the program
// writes onto the freedesktop.org files that play their part, in the
// user's XDG data folder ($XDG_DATA_HOME, default ~/.local/share, written
// <data> below) and configuration folder ($XDG_CONFIG_HOME, ~/.config):
//
// | value (under HKCR)                    | what it becomes                                    |
// |---------------------------------------|----------------------------------------------------|
// | pelmarFile\ = description             | <data>/mime/packages/pelmar.xml: the type          |
// |                                       | application/x-pelmar for "*.pelmar" (a kind of RAR |
// |                                       | archive) with the description as its comment and   |
// |                                       | the icon application-x-pelmar; then                |
// |                                       | update-mime-database <data>/mime                   |
// | pelmarFile\DefaultIcon\ = program     | the program's icon (built in, SVG) in the hicolor  |
// |                                       | theme: <data>/icons/hicolor/scalable/apps/         |
// |                                       | pelmar.svg and .../mimetypes/application-x-pelmar  |
// |                                       | .svg                                               |
// | pelmarFile\shell\open\command\ =      | <data>/applications/pelmar.desktop, whose Exec     |
// |   "program" "%1"                      | line starts that program with the file: the        |
// |                                       | program quoted as the desktop entry format wants,  |
// |                                       | "%1" becoming %f; MimeType=application/x-pelmar;   |
// |                                       | then update-desktop-database <data>/applications   |
// | .pelmar\ShellNew\NullFile = ""        | a new empty document "Úkolník.pelmar" in the      |
// |                                       | user's templates folder (XDG_TEMPLATES_DIR of     |
// |                                       | user-dirs.dirs), only when that folder exists and |
// |                                       | is not the home folder, and only when no template |
// |                                       | of that name is there yet (an empty file, which   |
// |                                       | the registry's name speaks of, is no archive and  |
// |                                       | would not open)                                   |
// | .pelmar\ = pelmarFile                 | Pelmar as the default application of the type:    |
// |                                       | xdg-mime default pelmar.desktop application/       |
// |                                       | x-pelmar, only when <config>/mimeapps.list names   |
// |                                       | no default for the type: a program the user chose  |
// |                                       | keeps it                                           |
//
// Paths follow the registry's grammar: the text before the first "\" is
// the root ("HKCR", "HKCU", "HKLM" or "HKU", any letter case; anything else
// writes nothing). When the rest holds "\\" the key is the part before it
// and the value name the part after it; otherwise the value name is the
// part after the last "\" (empty: the key's default value). Keys and value
// names compare without regard to case. Only the values of the table are
// known; any other value (and any other root) writes nothing.
//
// A file is written only when its content changes, to a temporary name
// first and renamed into place, so it is either the old or the new one.
// The refresh tools are optional (a missing tool is skipped); each runs
// with its output discarded and is stopped after 10 seconds. Nothing here
// throws: every failure gives false. Text is code page 1250, as everywhere
// in the system; the files are written in UTF-8.
#pragma once

#include <string>

namespace pv {

// Writes one value; true when a file (or the default application) changed.
bool WriteRegistryValue(const std::string& path, const std::string& value);

// Writes the five values of the ".pelmar" type for the program at
// `executable` (its full path); true when anything was written. Writes
// nothing when a package installed the type (FileTypeInstalledSystemWide)
// or the user's default program for the type is another one. A second call
// with the same program writes nothing and answers false.
bool RegisterFileType(const std::string& executable);

// Whether the type is installed for everyone: "mime/packages/pelmar.xml"
// or "applications/pelmar.desktop" in a folder of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share).
bool FileTypeInstalledSystemWide();

// The user's choice ("Nastavit jako výchozí program"): Pelmar becomes the
// default program of the type, over any other; the user's registration is
// written first unless the type is installed system-wide. True when Pelmar
// is the default afterwards.
bool SetAsDefaultProgram(const std::string& executable);

}  // namespace pv
