#pragma once

#include "Platform.h"

// What can't be deleted now, in use by another program, is handed to the
// system to delete at the next restart. False when the system won't take it.
// The NT family takes files and folders, and carries them out in the order
// they were handed over: files first, then their folder, which goes only if
// it is empty by then. The 9x platform's WININIT.INI takes files alone.
bool HandFileToRestart(IServices& services, Platform platform, const char* path);
bool HandFolderToRestart(IServices& services, Platform platform, const char* folder);

// What the system deletes at the restart it deletes as itself, by the names
// handed over: a folder that another user may change could by then be a link
// to anything. Before anything in it is handed over, the folder is made the
// system's, the administrators' and the program's owner's alone, so that
// nobody else may add to it, rename it or put a link in its place. Only a
// folder that holds nothing but the kit and the program file: the guard
// shuts everyone else out of all it holds. Nothing to do where nothing keeps
// access rights. False when it can't be done.
bool GuardFolderUntilRestart(IServices& services, Platform platform, const char* folder);
