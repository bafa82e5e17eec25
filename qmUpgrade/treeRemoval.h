// Removing a folder with all it holds while others may move things into it and out of it.
#pragma once

#include <cstddef>
#include <string>

// Folders below the one removed that the walk goes down into at most: it holds one
// descriptor for each, well within the usual limit of 1,024, and checks each of them before
// every step. A package's member names (at most 1,024 characters) reach 512 levels.
constexpr size_t deepestRemovedLevel = 600;

// Removes the path with all it holds; links are removed, never followed. The walk holds
// each folder of its way down open and reaches each entry from its own folder, never by a
// full name, so no path is too long. A folder's names are read once, on entering it, each
// with the identity (device and inode) it named then: a name bound to anything else
// meanwhile is neither entered nor removed, so nothing moved in later goes. Before each
// step the walk checks that every folder it holds still lies in the one above it, up to
// the top: a folder moved out of the tree is left where it went, with all it holds, and
// what is left of the tree is found from the top again. 0, or -1 (errno set): also when a
// folder still holds something once its names are gone, and for a tree deeper than
// deepestRemovedLevel (EMFILE).
int removeTree(const std::string& path);
