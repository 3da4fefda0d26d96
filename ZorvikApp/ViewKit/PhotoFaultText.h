#pragma once

#include <string>
#include <string_view>

namespace zorvik::app {

// What a view says about a photo file that cannot be read whole: the file's
// name and why, "<file name>: <reason>", as the catalogue's analysis or the
// focus analysis found it.
//
// A JPEG cut short decodes as far as its data goes (the rest grey), so its
// picture shows; the decoders report it with libjpeg's warning "Premature
// end of JPEG file", which is said as an incomplete file in the interface
// language. Any other reason is the message as recorded.
namespace PhotoFaultText {

// True for a message that reports a JPEG cut short.
bool incomplete(std::string_view message);

// "IMG_0001.JPG: the file is incomplete (cut short)" (Chinese unless
// `language` is "en"), or "<file name>: <message>".
std::string line(std::string_view path, std::string_view message, std::string_view language);

} // namespace PhotoFaultText

} // namespace zorvik::app
