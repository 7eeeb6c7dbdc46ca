#pragma once

class CJob;

// The engine's messages carry a file's folder as text, without the pins of the walk that the file's add made
// (port/folder_walk.h): the engine pins its files' folders itself when a job arrives. So that a folder that
// another user renamed into the place of a pinned one before that never reaches the engine, the library
// walks every file's folder with its pins just before the job is sent (also when it is sent again to an
// engine started anew), one walk for each folder and pins, making nothing.

// Whether no file's folder is refused by its walk. The first refused folder is logged with the walk's
// sentence; the job then goes over plain HTTP, whose walk refuses the file in the same way. A folder that
// is missing (not pinned) is not refused: the engine makes it as the plain road would. On the library thread
// or under the library mutex.
bool KeepsTheFoldersOfItsAdd(const CJob& job);
