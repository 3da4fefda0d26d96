// What one step of a drag or of the wheel costs on the detail canvas: the
// pan or zoom published, then the surface (and, with the analysis on, the
// overlay's clarity mask and focus marker) painted synchronously into an
// image the size of the canvas, as the event loop paints the window's
// backing store. Photos: the
// 2048 × 1365 preview at fit and at zoom 4, and a 24-megapixel full image
// (6000 × 4000) at 100 %, on a 1600 × 1000 point canvas.
//
// Per step: wall time (the benchmark's time) and, because the machine is
// shared, the painting thread's CPU time and the whole process's (Qt's
// painter helps itself with worker threads); p50 and p95 as counters
// (milliseconds). The goal is a p95 under 16 ms (one frame at 60 Hz).

#include "ZorvikApp/Engine/FocusAnalysis.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"
#include "ZorvikApp/PhotoCanvas/PhotoAnalysisOverlay.h"
#include "ZorvikApp/PhotoCanvas/PhotoLayerSurface.h"
#include "ZorvikApp/Stores/PhotoPanState.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using namespace zorvik::app;

constexpr int canvasWidth = 1600;
constexpr int canvasHeight = 1000;

double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Photo-like pixels: gradients with fine detail, so the scaler has work.
std::shared_ptr<const ThumbnailBitmap> photo(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            line[x] = qRgb((x * 255) / width, (y * 255) / height, ((x ^ y) & 0x3f) * 4);
        }
    }
    return ThumbnailBitmap::make(image);
}

std::shared_ptr<const FocusAnalysis> analysis() {
    auto made = std::make_shared<FocusAnalysis>();
    // In the byte order the focus service hands its masks over.
    QImage mask(768, 512, QImage::Format_RGBA8888_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter painter(&mask);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 210, 0, 110));
        painter.drawEllipse(QPointF(384, 256), 250, 160);
    }
    made->bitmap = ThumbnailBitmap::make(mask);
    made->faceBitmap = made->bitmap;
    made->metadata.pointX = 0.5;
    made->metadata.pointY = 0.5;
    return made;
}

const std::shared_ptr<const ThumbnailBitmap>& preview() {
    static const auto bitmap = photo(2048, 1365);
    return bitmap;
}

const std::shared_ptr<const ThumbnailBitmap>& full24() {
    static const auto bitmap = photo(6000, 4000);
    return bitmap;
}

// The canvas as the detail screen stacks it: surface, overlay above.
struct Canvas {
    explicit Canvas(const std::shared_ptr<const ThumbnailBitmap>& bitmap, double zoom,
                    bool withAnalysis)
        : bitmap(bitmap), zoom(zoom), withAnalysis(withAnalysis) {
        host.setAttribute(Qt::WA_OpaquePaintEvent);
        host.setAutoFillBackground(true);
        host.resize(canvasWidth, canvasHeight);
        surface = new PhotoLayerSurface(&host);
        surface->setGeometry(host.rect());
        overlay = new PhotoAnalysisOverlay(&host);
        overlay->setGeometry(host.rect());
        overlay->setVisible(withAnalysis);
        surface->observe(pan);
        overlay->observe(pan);
        apply();
        host.render(&frame);
    }
    CGSize image() const {
        return {static_cast<double>(bitmap->image().width()),
                static_cast<double>(bitmap->image().height())};
    }
    void apply() {
        const PhotoRenderGeometry g{{canvasWidth, canvasHeight}, image(), zoom, pan->value.value()};
        surface->update(bitmap, g);
        if (withAnalysis) {
            overlay->configure({shown, image(), g.viewport, zoom, true, false, true, "en", {}});
        }
    }
    // Half the overflow on each axis: how far a pan may go.
    CGSize limit() const {
        const CGSize b = image();
        const double fit = std::min(canvasWidth / b.width, canvasHeight / b.height);
        return {std::max(0.0, (b.width * fit * zoom - canvasWidth) / 2),
                std::max(0.0, (b.height * fit * zoom - canvasHeight) / 2)};
    }

    QWidget host;
    // What the window's backing store would hold: the whole canvas is
    // painted into it at every step (Qt's offscreen windows would clip the
    // paint to their small virtual screen).
    QImage frame{canvasWidth, canvasHeight, QImage::Format_ARGB32_Premultiplied};
    PhotoLayerSurface* surface = nullptr;
    PhotoAnalysisOverlay* overlay = nullptr;
    std::shared_ptr<PhotoPanState> pan = std::make_shared<PhotoPanState>(CGSize{});
    std::shared_ptr<const ThumbnailBitmap> bitmap;
    std::shared_ptr<const FocusAnalysis> shown = analysis();
    double zoom;
    bool withAnalysis;
};

double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const auto index =
        static_cast<std::size_t>(std::lround(p * static_cast<double>(samples.size() - 1)));
    return samples[index];
}

enum Photo { previewFit = 0, previewZoom4 = 1, full100 = 2 };

Canvas makeCanvas(benchmark::State& state) {
    const bool withAnalysis = state.range(1) != 0;
    switch (state.range(0)) {
    case previewFit:
        return Canvas(preview(), 1, withAnalysis);
    case previewZoom4:
        return Canvas(preview(), 4, withAnalysis);
    default:
        // 100 %: one image pixel per point, fit being 1000 / 4000.
        return Canvas(full24(), 4, withAnalysis);
    }
}

template <class Step>
void measure(benchmark::State& state, Canvas& canvas, Step step) {
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> processCpu;
    long index = 0;
    for (auto _ : state) {
        const auto startWall = std::chrono::steady_clock::now();
        const double startCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double startProcess = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        step(index++);
        canvas.host.render(&canvas.frame);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - startWall).count();
        cpu.push_back((cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - startCpu) * 1e3);
        processCpu.push_back((cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - startProcess) * 1e3);
        wall.push_back(seconds * 1e3);
        state.SetIterationTime(seconds);
    }
    state.counters["p50_ms"] = percentile(wall, 0.5);
    state.counters["p95_ms"] = percentile(wall, 0.95);
    state.counters["cpu_p50_ms"] = percentile(cpu, 0.5);
    state.counters["cpu_p95_ms"] = percentile(cpu, 0.95);
    // Qt's raster engine hands large spans to its own worker threads: the
    // whole process's CPU time counts those too.
    state.counters["all_cpu_p95_ms"] = percentile(processCpu, 0.95);
}

// A drag: 8-point steps sweeping across the pan's range and back (a photo
// that fits still repaints at every step, as it would under a drag).
void PanStep(benchmark::State& state) {
    Canvas canvas = makeCanvas(state);
    const CGSize limit = canvas.limit();
    measure(state, canvas, [&canvas, limit](long i) {
        const double t = std::sin(static_cast<double>(i) * 0.02);
        canvas.pan->update({limit.width * t + static_cast<double>(i % 2),
                            limit.height * t * 0.5 + static_cast<double>(i % 2)});
    });
}

// Wheel notches: the zoom up and down by a tenth around the case's zoom,
// the surface given its new geometry as the detail screen gives it.
void WheelZoomStep(benchmark::State& state) {
    Canvas canvas = makeCanvas(state);
    const double base = canvas.zoom;
    measure(state, canvas, [&canvas, base](long i) {
        const int notch = static_cast<int>(i % 8);
        canvas.zoom = base * std::pow(1.1, notch < 4 ? notch : 8 - notch) / 1.1;
        canvas.apply();
    });
}

void cases(benchmark::internal::Benchmark* b) {
    for (const int photo : {previewFit, previewZoom4, full100}) {
        for (const int withAnalysis : {0, 1}) {
            b->Args({photo, withAnalysis});
        }
    }
    b->ArgNames({"photo", "analysis"});
    b->UseManualTime();
    b->Unit(benchmark::kMillisecond);
    b->Iterations(240);
}

BENCHMARK(PanStep)->Apply(cases);
BENCHMARK(WheelZoomStep)->Apply(cases);

} // namespace

// Widgets need an application on the main thread; without a display the
// offscreen platform paints into memory as a window's backing store would.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
