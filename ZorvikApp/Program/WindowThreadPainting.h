#pragma once

namespace zorvik::app {

// Keeps Qt's painting and image scaling on the window's thread inside that
// thread.
//
// Qt 6.4's raster engine cuts every fill, line run and smooth image draw of
// more than about a hundred rows into pieces for QThreadPool::globalInstance()
// and sleeps on a semaphore until the pool's threads have drawn them (a
// QImage scaled or converted there does the same). A window repaint thus
// waits on a few dozen hand-overs to threads that, on a machine whose
// cores other programs take, wait for a core first: the window's thread,
// using a few milliseconds of its own CPU time per repaint, slept for tens
// of milliseconds, once 168 ms on the pool's own lock (bench/ZorvikApp/
// SteppingWindow). Qt 6.4 has no switch for it; its only gate is a null
// pool. So the program defines QThreadPool::globalInstance() itself
// (WindowThreadPainting.cpp): on the thread that called install(), no pool,
// and Qt draws there at once; on every other thread, Qt's own pool. Only
// QtGui reaches the function through the dynamic linker, and it checks
// each answer for null before use; QtCore binds its own calls directly.
//
// REQUIRES: called on the thread that runs the event loop, before the
// first window shows.
void keepPaintingOnWindowThread();

} // namespace zorvik::app
