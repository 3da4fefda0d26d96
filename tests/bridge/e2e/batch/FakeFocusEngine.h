#pragma once

#include "native/core/engine/raw_af_scheduler.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// A focus engine that answers from the packed planes, so the records of a
// batch depend on which windows were packed where, and that records the
// order of its model calls. Safe for createInput and packing on workers while
// the calling thread predicts, as the batch requires of an engine.
namespace zorvik::test::batch {

class FakeInput final : public rawaf::Input {
public:
    FakeInput() : planes_(focus::tileValues, 0) {}
    std::uint16_t* data() override { return planes_.data(); }
    void sourceTag(const void*, std::pair<int, int>) override {}
    const std::vector<std::uint16_t>& planes() const { return planes_; }

private:
    std::vector<std::uint16_t> planes_;
};

class FakeFocusEngine final : public rawaf::Engine {
public:
    FakeFocusEngine();

    const focus::HalfPacking& packing() const override { return packing_; }
    void beginPhoto() override;
    std::unique_ptr<rawaf::Input> createInput() override;
    // The red plane at every 4th pixel of every 4th row.
    rawaf::AfHead predict(rawaf::Input& input) override;
    // The green plane at every 2nd pixel of every 2nd row.
    rawaf::DefocusHead predictDefocus(rawaf::Input& input) override;
    rawaf::DefocusBatchResult predictDefocusBatch(std::span<rawaf::Input* const> inputs,
                                                  std::stop_token stop) override;
    rawaf::DefocusBatchWork defocusBatchWork() const override { return {}; }
    rawaf::EngineCounters counters() const override { return {}; }

    // "begin", "predict", "defocus", "batch" in call order (calling thread).
    std::vector<std::string> calls() const;
    std::size_t inputsCreated() const { return created_.load(); }

    // Runs before every call that calls() records, with its name.
    std::function<void(const std::string&)> hook;

private:
    void note(const std::string& call);

    focus::HalfPacking packing_;
    std::atomic<std::size_t> created_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A photo-like upright RGB8 image.
OwnedImage photo(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

// A loader over in-memory photos: path "photo-<w>x<h>-<seed>" decodes to
// photo(w, h, seed). Thread-safe.
rawaf::LoadedPhoto loadNamed(const std::string& path);

// Compares everything two paths must agree on (all but the timings), with
// gtest expectations naming `where`.
void expectSameRecord(const rawaf::Record& a, const rawaf::Record& b, const std::string& where);

// The timing names of a record, sorted.
std::vector<std::string> timingNames(const rawaf::Record& record);

} // namespace zorvik::test::batch
