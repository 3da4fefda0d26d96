#pragma once

// The SQLite file system a forked child's catalogue connections open their
// files through.
//
// SQLite's own unix file system keeps, per process, a list of the database
// files its connections have open, each entry with a mutex and the lock
// state of the process's connections on that file (POSIX record locks belong
// to the process, so its connections must share them). A forked child
// inherits the parent's entries but not its locks: a child's connection to a
// file the parent's threads were using at the fork finds an entry that says
// locks are held that the child does not hold (every call failing "database
// is locked"), or a mutex a parent thread held at the fork (a wait for ever).
//
// This file system keeps no such list. Each connection's file holds its
// locks as locks of its own open file description (fcntl F_OFD_SETLK, on
// the bytes and in the order SQLite's unix file system uses, in the
// database file and in the WAL index), which the kernel arbitrates between
// connections of one process as between processes, and which conflict with
// the POSIX locks of SQLite connections in other processes, the parent's
// included. Journals, WAL files and temporary files, which hold no locks,
// are opened by the unix file system; so are names, access checks, time and
// randomness.
//
// The parent keeps the unix file system: there the process's list is its
// own, and connections of the host's own SQLite on the same file share it.
// In a child, a connection of the host's own SQLite on a catalogue file the
// library has open would lose its POSIX locks whenever the library closes
// that file (closing any descriptor of a file drops the process's POSIX
// locks on it), as with two copies of SQLite in one process.
namespace zorvik::catalog_file_system {

// The registered name to pass to sqlite3_open_v2; registers the file system
// at the first call (any thread; also in a forked child). nullptr when
// SQLite's unix file system is missing or larger than this one allows for.
const char* name() noexcept;

} // namespace zorvik::catalog_file_system
