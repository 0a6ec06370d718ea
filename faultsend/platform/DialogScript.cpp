/*
 * Holds one lazily loaded script state. The first call to any entry point reads
 * FAULTSEND_DIALOG_SCRIPT and FAULTSEND_DIALOG_TRANSCRIPT; UseDialogScript reloads from the paths
 * it is given instead. DialogScriptNext hands out actions in file order and DialogScriptRecord
 * appends to the transcript, both only while a script file could be opened.
 */
#include "platform/DialogScript.h"

#include <cstdlib>
#include <fstream>
#include <vector>

namespace faultsend {
namespace {

struct ScriptState
{
    bool loaded = false;
    bool active = false;
    std::vector<std::string> actions;
    size_t next = 0;
    std::string transcript;
};

ScriptState& State()
{
    static ScriptState s;
    return s;
}

void Load(const std::string& script, const std::string& transcript)
{
    ScriptState& s = State();
    // Resetting the whole state also rewinds next, so a reload starts from the first action.
    s = ScriptState();
    // Marked loaded even without a script, so the environment is read only once.
    s.loaded = true;
    s.transcript = transcript;
    if (script.empty()) return;
    std::ifstream in(script, std::ios::binary);
    if (!in) return;
    // Active as soon as the file opens, even if it holds no actions; DialogScriptNext then returns
    // false at once.
    s.active = true;
    std::string line;
    while (std::getline(in, line)) {
        // The carriage return of CRLF lines is dropped and blank lines are skipped, so neither
        // counts as an action.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) s.actions.push_back(line);
    }
}

void EnsureLoaded()
{
    if (State().loaded) return;
    const char* script = getenv("FAULTSEND_DIALOG_SCRIPT");
    const char* transcript = getenv("FAULTSEND_DIALOG_TRANSCRIPT");
    Load(script ? script : "", transcript ? transcript : "");
}

}  // namespace

bool DialogScriptActive()
{
    EnsureLoaded();
    return State().active;
}

bool DialogScriptNext(std::string* action)
{
    EnsureLoaded();
    ScriptState& s = State();
    if (!s.active || s.next >= s.actions.size()) return false;
    *action = s.actions[s.next++];
    return true;
}

void DialogScriptRecord(const std::string& line)
{
    EnsureLoaded();
    ScriptState& s = State();
    if (!s.active || s.transcript.empty()) return;
    // Opened for each line in append mode, so earlier lines are kept.
    std::ofstream out(s.transcript, std::ios::binary | std::ios::app);
    out << line << "\n";
}

void UseDialogScript(const std::string& scriptPath, const std::string& transcriptPath)
{
    Load(scriptPath, transcriptPath);
}

}  // namespace faultsend
