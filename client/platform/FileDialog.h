// The system's dialogs the file services show: the one question box
// (OK/Cancel), the open-file dialog and the save-file dialog.
//
// A dialog script answers them when one is in use: a text file named by
// PLAYWIRE_DIALOG_SCRIPT (or set with useDialogScript), one answer a line,
// taken in order: "ok" or "cancel" for the question box, a path or
// "cancel" for the file dialogs. A used-up script answers "cancel". Every
// dialog shown while a script is in use is recorded, one line each, in
// PLAYWIRE_DIALOG_TRANSCRIPT when that is set. Without a script the
// question box is SDL's simple message box and the file dialogs are zenity
// on a display; where neither can be shown the answer is "cancel".
#ifndef PLAYWIRE_FILEDIALOG_H
#define PLAYWIRE_FILEDIALOG_H

#include <string>
#include <utility>
#include <vector>

// Filters as (description, pattern) pairs: ("Text", "*.TXT").
typedef std::vector<std::pair<std::string, std::string>> FileDialogFilters;

// True for OK.
bool showQuestionBox(const std::string &text, const std::string &caption);

// The chosen existing file, or empty for cancel.
std::string showOpenFileDialog(const std::string &title, const FileDialogFilters &filters);

// The chosen path (with defaultExtension added when it has none), or empty
// for cancel. The overwrite question belongs to the dialog.
std::string showSaveFileDialog(const std::string &title, const std::string &proposedName,
	const FileDialogFilters &filters, const std::string &defaultExtension);

// Replaces the environment's script and transcript (empty paths: none)
// and starts the script from its first line.
void useDialogScript(const std::string &scriptPath, const std::string &transcriptPath);

#endif
