#pragma once

// The streams LibRaw reads, as LibRaw's own stream classes: compiled only
// into what links LibRaw (the RAW worker, the fuzz targets and the tests
// that run LibRaw in their own process), never into the library.

#include "native/core/arw/descriptor_datastream.h"
#include "native/core/arw/raw_read_budget.h"

#include <libraw/libraw_datastream.h>

#include <utility>

namespace zorvik {

// Runs one call that LibRaw made of a stream, turning the stop of the
// stream's budget (RawReadStop) into the one exception LibRaw's calls catch
// and report as LIBRAW_CANCELLED_BY_CALLBACK, whichever step was reading.
template <typename Call>
decltype(auto) servedToLibRaw(Call&& call) {
    try {
        return std::forward<Call>(call)();
    } catch (const RawReadStop&) {
        throw LIBRAW_EXCEPTION_CANCELLED_BY_CALLBACK;
    }
}

// A DescriptorDatastream as LibRaw reads it: every call goes to `source`,
// which must outlive this stream.
class LibRawDescriptorStream final : public LibRaw_abstract_datastream {
public:
    explicit LibRawDescriptorStream(DescriptorDatastream& source) : source_(source) {}

    int valid() override { return source_.valid(); }
    int read(void* destination, size_t size, size_t count) override {
        return servedToLibRaw([&] { return source_.read(destination, size, count); });
    }
    int seek(INT64 offset, int whence) override {
        return servedToLibRaw([&] { return source_.seek(offset, whence); });
    }
    INT64 tell() override { return source_.tell(); }
    INT64 size() override { return source_.size(); }
    int get_char() override {
        return servedToLibRaw([&] { return source_.get_char(); });
    }
    char* gets(char* text, int size) override {
        return servedToLibRaw([&] { return source_.gets(text, size); });
    }
    int scanf_one(const char* format, void* value) override {
        return servedToLibRaw([&] { return source_.scanf_one(format, value); });
    }
    int eof() override { return source_.eof(); }
    void* make_jas_stream() override { return nullptr; }

private:
    DescriptorDatastream& source_;
};

} // namespace zorvik
