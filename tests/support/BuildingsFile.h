#pragma once
// A synthetic NAS extract of many small features, for tests that need a file the import takes a while
// to read (several chunks of the reader long).
#include <string>

// Writes an extract of `count` buildings without geometry, identifiers `idPrefix` (6 characters) followed
// by a 10-digit number, into `path`. With `arcs` each has a ground plan whose ring closes with an arc, which
// the conversion asks the database about.
void WriteBuildingsFile(const std::string& path, int count, const std::string& idPrefix, bool arcs = false);
