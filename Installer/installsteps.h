#pragma once

// Each change that an install, a take-back or an uninstall makes on disk is
// followed by a call to reached(), naming it. Nothing listens in the
// programs; the tests set a watcher that ends the process at a chosen point,
// as a power cut or a kill would end it there.
namespace InstallSteps {

using Watcher = void (*)(const char* step);

void setWatcher(Watcher watcher);
void reached(const char* step);

}  // namespace InstallSteps
