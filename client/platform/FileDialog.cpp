/*
 * Shows the question box and the file dialogs, or answers them from a dialog script when one is
 * set. A single process-wide DialogScript, guarded by its mutex, holds the script path, the
 * transcript path, the loaded answer lines and the index of the next answer. The script is loaded
 * lazily on first use, and useDialogScript can replace it at any time. Answers are taken in order
 * by every kind of dialog, whatever the kind. Without a script the question box uses SDL and the
 * file dialogs use zenity; a dialog that cannot be shown counts as cancel.
 */
#include "platform/FileDialog.h"

#include <SDL2/SDL.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>

#include "CXLog.h"
#include "linux/desktopopen.h"
#include "platform/DesktopShell.h"

namespace {

struct DialogScript {
	std::mutex lock;
	bool loaded = false;
	std::string scriptPath;
	std::string transcriptPath;
	std::vector<std::string> answers;
	size_t next = 0;
};

DialogScript &Script()
{
	static DialogScript script;
	return script;
}

// Must be called with s.lock held. The environment is read only when no script path has been set
// through useDialogScript, and loading resets the answers and starts again from the first line.
void LoadLocked(DialogScript &s)
{
	if (s.loaded) return;
	s.loaded = true;
	if (s.scriptPath.empty()) {
		const char *env = getenv("PLAYWIRE_DIALOG_SCRIPT");
		s.scriptPath = env ? env : "";
		const char *transcript = getenv("PLAYWIRE_DIALOG_TRANSCRIPT");
		s.transcriptPath = transcript ? transcript : "";
	}
	s.answers.clear();
	s.next = 0;
	if (s.scriptPath.empty()) return;
	std::ifstream in(s.scriptPath);
	std::string line;
	while (std::getline(in, line)) {
		// A trailing CR is dropped so that scripts with CRLF line ends give the same answers.
		if (!line.empty() && line.back() == '\r') line.pop_back();
		s.answers.push_back(line);
	}
}

// True when a script is in use; *answer is its next line ("cancel" once
// it is used up). The dialog is recorded in the transcript.
bool ScriptAnswer(const std::string &record, std::string *answer)
{
	DialogScript &s = Script();
	std::lock_guard<std::mutex> guard(s.lock);
	LoadLocked(s);
	if (s.scriptPath.empty()) return false;
	*answer = s.next < s.answers.size() ? s.answers[s.next++] : std::string("cancel");
	if (!s.transcriptPath.empty()) {
		std::ofstream out(s.transcriptPath, std::ios::app);
		out << record << "\n";
	}
	return true;
}

// The chosen file, or empty when the dialog was cancelled or could not be
// shown (that is logged: the caller treats both as cancel).
std::string ChosenFile(const char *dialog, const std::string &title, platform::DialogAnswer answer, std::string path)
{
	// The path is returned only for a choice; cancelled and unavailable dialogs both return empty,
	// and only the log level tells them apart.
	if (answer == platform::DialogAnswer::chosen) return path;
	if (answer == platform::DialogAnswer::cancelled)
		CXLogInfo("%s cancelled title:%s", dialog, title.c_str());
	else
		CXLogWarn("%s no file dialog (zenity or a display missing), taken as cancel title:%s", dialog, title.c_str());
	return std::string();
}

}  // namespace

void useDialogScript(const std::string &scriptPath, const std::string &transcriptPath)
{
	DialogScript &s = Script();
	std::lock_guard<std::mutex> guard(s.lock);
	s.scriptPath = scriptPath;
	s.transcriptPath = transcriptPath;
	// An empty script path falls back to the environment on the next use.
	s.loaded = false;
	// A non-empty path is read at once, so the script starts from its first line on the next
	// dialog.
	if (!scriptPath.empty()) LoadLocked(s);
}

bool showQuestionBox(const std::string &text, const std::string &caption)
{
	std::string answer;
	// Every scripted answer other than "ok" counts as Cancel.
	if (ScriptAnswer("question " + caption + ": " + text, &answer)) return answer == "ok";

	const SDL_MessageBoxButtonData buttons[] = {
		{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "OK"},
		{SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Cancel"},
	};
	SDL_MessageBoxData box;
	SDL_zero(box);
	box.flags = SDL_MESSAGEBOX_INFORMATION;
	box.title = caption.c_str();
	box.message = text.c_str();
	box.numbuttons = 2;
	box.buttons = buttons;
	int pressed = 0;
	// When SDL cannot show the box the answer is false, the same as Cancel.
	if (SDL_ShowMessageBox(&box, &pressed) != 0) return false;
	return pressed == 1;
}

std::string showOpenFileDialog(const std::string &title, const FileDialogFilters &filters)
{
	std::string answer;
	if (ScriptAnswer("open " + title, &answer)) return answer == "cancel" ? std::string() : answer;
	// The server's texts are ANSI; the dialog takes UTF-8.
	const std::string utf8Title = desktopAnsiToUtf8(title);
	std::string path;
	const platform::DialogAnswer chosen = platform::zenityOpenFile(utf8Title, filters, &path);
	return ChosenFile("showOpenFileDialog", utf8Title, chosen, path);
}

std::string showSaveFileDialog(const std::string &title, const std::string &proposedName,
	const FileDialogFilters &filters, const std::string &defaultExtension)
{
	std::string path;
	if (ScriptAnswer("save " + title + ": " + proposedName, &path)) {
		if (path == "cancel") path.clear();
	} else {
		const std::string utf8Title = desktopAnsiToUtf8(title);
		const platform::DialogAnswer chosen =
			platform::zenitySaveFile(utf8Title, desktopAnsiToUtf8(proposedName), filters, &path);
		path = ChosenFile("showSaveFileDialog", utf8Title, chosen, path);
	}
	// The extension is added only when the last dot falls before the last slash or there is no
	// dot: "/h/a.b/report" becomes "/h/a.b/report.txt", while "/h/report.csv" is left unchanged.
	if (path.empty() || defaultExtension.empty()) return path;
	const size_t slash = path.find_last_of('/');
	const size_t dot = path.find_last_of('.');
	if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) path += "." + defaultExtension;
	return path;
}
