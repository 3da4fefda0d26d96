#pragma once

#include "ZorvikApp/Engine/BridgeError.h"
#include "ZorvikApp/Engine/CatalogPayload.h"
#include "ZorvikApp/Engine/ClusterPayload.h"
#include "ZorvikApp/Engine/ScanPayload.h"

#include "Bridge/ZorvikBridge.h"

#include "ZorvikCore/Foundation/Json.h"

#include <memory>
#include <string>

// The application's doorway into the native library: one blocking operation
// per kind of native request. Each passes NUL-terminated UTF-8 copies of its
// texts, takes ownership of what comes back and releases every reply and
// error text through the library on every path (after a decoding failure
// and after an "error" reply too), and turns the library's failure reports
// into BridgeErrors:
// - an error out-parameter that comes back set fails with that text, checked
//   before the call's result is looked at;
// - a JSON reply is decoded strictly (ZorvikCore/Foundation/Json.h): a
//   malformed reply fails with the decoder's JsonDecodingError, an "error"
//   member fails with BridgeError::message carrying the library's text
//   unchanged, a NULL reply with BridgeError::noMemory.
//
// Every operation blocks its thread until the native call returns: call them
// through runBlocking on a blocking lane, never on a strand or the main
// thread. They may run on any thread, concurrently.
namespace zorvik::app::EngineBridge {

// Owns a text or buffer the library handed over; releases it with
// zorvik_free.
struct NativeFree {
    void operator()(void* pointer) const noexcept { zorvik_free(pointer); }
};
using NativeText = std::unique_ptr<char, NativeFree>;

// Decodes a JSON reply of the library and releases it on every path: NULL
// gives noMemory; a text that is not a valid Payload gives the decoder's
// error; a payload with an "error" member gives BridgeError::message.
template <class Payload>
Payload decodeReply(char* reply) {
    NativeText owned(reply);
    if (!owned) {
        throw BridgeError::noMemory();
    }
    Payload payload = json::decodeText<Payload>(owned.get());
    if (payload.error) {
        throw BridgeError::message(*payload.error);
    }
    return payload;
}

// The whole catalogue database at `databasePath`: catalogReply() decoded
// by decodeCatalog().
CatalogPayload catalog(const std::string& databasePath);
// The library's reply text for the whole catalogue, not decoded yet: the
// read of the database is all it does, so a caller that holds the
// database for it lets it go before the decoding.
NativeText catalogReply(const std::string& databasePath);
// Decodes and releases such a reply.
CatalogPayload decodeCatalog(NativeText reply);

// Clusters the catalogue into bursts and near-duplicates.
ClusterPayload cluster(const std::string& databasePath);

// Loads, verifies and warms the analysis models, inside one
// "Focus.Models.Load" interval. Fails with the library's message, or
// "Cannot prepare focus/face models" when refused without one.
void prepareFocusModels();

// The analysis model folder: the program's folder (of /proc/self/exe) with
// "/FocusFace" appended; computed on every call, its contents unchecked.
// Without a readable executable path: "Focus/face models are missing: the
// program's folder cannot be read from /proc/self/exe".
std::string focusModelDirectory();

} // namespace zorvik::app::EngineBridge
