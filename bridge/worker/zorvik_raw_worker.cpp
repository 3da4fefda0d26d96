// The RAW worker process (see native/core/arw/libraw_worker_pool.h): started
// by the library with its socket as descriptor 3, its control page as 4, its
// output area as 5, its input area as 6, and standard output and error
// pointed at a memory file of its own; its one argument is the library's
// process id.
#include "native/core/arw/libraw_worker_protocol.h"
#include "native/core/arw/libraw_worker_service.h"

int main(int argc, char** argv) {
    if (argc != 2 || !zorvik::libraw_worker::endWithCaller(argv[1])) {
        return 1;
    }
    return zorvik::libraw_worker::serveRequests(3, 4, 2, 5, 6);
}
