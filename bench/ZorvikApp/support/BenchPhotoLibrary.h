#pragma once

// The program's benchmark shoot (BenchShoot.h: 10,000 photos) with a private
// home in which the program itself created the shoot's project and scanned
// it (its background analysis ran to the end; no clustering), made once
// into the build folder's benchmark cache and reused while complete.
//
// A benchmark binary that uses the library calls photoLibrary() first thing
// in main(): making the project runs this same binary again as the program
// (one process with its own QApplication), and that run must not reach the
// benchmarks.

#include <cstdint>
#include <filesystem>

namespace zorvik::bench {

struct PhotoLibrary {
    // The shoot's folder, IMG_00001.JPG onward.
    std::filesystem::path photos;
    // $HOME of the program that made the project; its XDG folders are
    // inside (useLibraryHome()).
    std::filesystem::path home;
    std::size_t count = 0;
};

// Makes what is missing (the first time: the shoot, then the project;
// minutes) and returns the library. In the run that makes the
// project, makes it and exits the process. Throws std::runtime_error when
// the library cannot be made.
// REQUIRES: called from main() before the process made a QApplication.
const PhotoLibrary& photoLibrary();

// Points $HOME and every XDG folder of this process into the library's home,
// so the program made afterwards finds the project (and the caches of
// earlier runs). REQUIRES: before the program is made.
void useLibraryHome(const PhotoLibrary& library);

// The same for any folder `home` (its runtime folder made inside it).
void useHome(const std::filesystem::path& home);

// Selects Qt's offscreen platform with one 1920 x 1080 screen (its default
// screen is smaller than a project window's minimum).
// REQUIRES: before the QApplication is made.
void useOffscreenScreen();

// The resident memory of this process now (VmRSS) and its peak (VmHWM), in
// bytes; 0 where /proc does not tell.
struct ProcessMemory {
    std::int64_t resident = 0;
    std::int64_t peak = 0;
};
ProcessMemory processMemory();

} // namespace zorvik::bench
