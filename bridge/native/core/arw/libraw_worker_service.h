#pragma once

// The RAW worker's side of libraw_worker_pool.h: serves requests one at a
// time on `socket`, each by the function of libraw_in_process.h it names
// and with one reply carrying the request's number, until the socket ends
// (the program's end), then returns 0. `control` is
// the memory file of the control page whose first word asks for a stop;
// `output` is the descriptor standard output and error were pointed at (a
// memory file), read back and emptied after every request: what LibRaw
// printed during a call that would otherwise succeed fails it.
// `outputArea` and `inputArea` are the memory files of the worker's areas
// (libraw_worker_area.h), kept mapped from call to call.
namespace zorvik::libraw_worker {

int serveRequests(int socket, int control, int output, int outputArea, int inputArea);

} // namespace zorvik::libraw_worker
