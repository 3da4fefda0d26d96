#pragma once

#include "native/core/arw/raw_read_budget.h"
#include "native/core/io/file_view.h"

#include <libraw/libraw_datastream.h>

namespace zorvik {

// LibRaw's own stream over a RAW file's bytes in memory (what its
// open_buffer uses), with every call charged to a RawReadBudget for the
// view's size: past the budget, or once `cancellation` asks for a stop (polled
// every thousand calls), calls throw LibRaw's cancellation exception (see
// libraw_streams.h). The view must outlive the stream; one stream serves one
// LibRaw processor on one thread.
class MemoryDatastream final : public LibRaw_buffer_datastream {
public:
    explicit MemoryDatastream(FileView view, FileReadCancellation cancellation = {});
    MemoryDatastream(FileView view, RawReadBudget::Limits limits,
                     FileReadCancellation cancellation = {});

    bool overBudget() const { return budget_.exhausted(); }
    bool cancelled() const { return budget_.cancelled(); }
    const RawReadBudget& budget() const { return budget_; }

    int read(void* destination, size_t size, size_t count) override;
    int seek(INT64 offset, int whence) override;
    int get_char() override;
    char* gets(char* text, int size) override;
    int scanf_one(const char* format, void* value) override;

private:
    std::uint64_t remaining();

    RawReadBudget budget_;
};

} // namespace zorvik
