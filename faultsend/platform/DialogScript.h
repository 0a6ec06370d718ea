// Scripted answers for the program's dialogs, so a run can be driven without
// a person. The script is a text file named by FAULTSEND_DIALOG_SCRIPT (or set
// with UseDialogScript): one action per line, taken in order by whichever
// dialog or box is open. Every dialog and box shown while a script is in use
// is recorded, one line each, in FAULTSEND_DIALOG_TRANSCRIPT when that is set.
//
// Actions: "ok", "cancel" for question boxes (warning boxes take none);
// "send <remark>", "exit", "close", "view", "fix" for the report dialog.
#pragma once

#include <string>

namespace faultsend {

bool DialogScriptActive();

// The next action; false when the script is used up (callers then cancel).
bool DialogScriptNext(std::string* action);

// Appends one line to the transcript, when there is one.
void DialogScriptRecord(const std::string& line);

// Replaces the environment's script and transcript (empty paths: none).
void UseDialogScript(const std::string& scriptPath, const std::string& transcriptPath);

}  // namespace faultsend
