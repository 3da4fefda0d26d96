#pragma once

// The static state of the libraries the model runtime runs on (OpenSSL, which
// hashes the model files, and OpenCV's DNN layer factory), made when the
// library is loaded instead of inside the first model load.
//
// Exit handlers run in the reverse order of their registration, and a
// library's function-local statics register their destructors when they are
// first made. The optical calls register an exit handler that stops and
// waits for model work in progress; had the layer factory been made inside
// the first model load, after that registration, a process exiting during
// that load would destroy the factory before the handler ran, under the load
// still using it. Made at load time, before any thread of the process can
// call exit, the state is destroyed only after every such handler.
namespace zorvik::modelrt {

// Idempotent and thread-safe; runs once when the library is loaded, later
// calls return at once. Callers that register an exit handler waiting for
// model work call it first all the same. Never throws: a failure here only
// means the first real load makes the state, as it would without this.
void initializeRuntimeState() noexcept;

} // namespace zorvik::modelrt
