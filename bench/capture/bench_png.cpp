// The clip's PNG encoder against Qt's PNG writer at its defaults, on
// pictures like the clips users take (png_samples.h): time per encoding and
// the bytes it gives. Every benchmark reports the counters
//
//   bytes          the PNG's size
//   vs_qt_default  that size over the size Qt's default writer gives
//   colour_type    the PNG colour type in the header (0 grey, 2 RGB,
//                  3 palette, 6 RGBA)
//
//   bench_png [--variants] [Google Benchmark flags]
//
// zlib_4 and libdeflate_N are the encoder with the other deflater, or
// libdeflate at other levels. --variants adds every row filter, zlib level
// and strategy that the encoder can be set to, which is how its defaults
// were chosen.
#include "png/png_encoder.h"
#include "bench/capture/png_samples.h"
#include "bench/capture/png_variants.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using formulaclip::bench::PngCompression;
using formulaclip::bench::PngSample;

namespace {

QByteArray qtDefaultPng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Byte 25 of a PNG file: the colour type in its header.
int colourType(const QByteArray &png)
{
    return png.size() > 25 ? static_cast<unsigned char>(png.at(25)) : -1;
}

void report(benchmark::State &state, const QByteArray &png, qsizetype qtBytes)
{
    state.counters["bytes"] = double(png.size());
    state.counters["vs_qt_default"] = double(png.size()) / double(qtBytes);
    state.counters["colour_type"] = colourType(png);
}

void registerSample(const PngSample &sample, bool variants)
{
    const QImage image = sample.image;
    const qsizetype qtBytes = qtDefaultPng(image).size();
    const std::string name = sample.name.toStdString();
    const auto add = [&](const std::string &what, auto encode) {
        benchmark::RegisterBenchmark((what + "/" + name).c_str(),
                                     [image, qtBytes, encode](benchmark::State &state) {
                                         QByteArray png;
                                         for (auto _ : state) {
                                             png = encode(image);
                                             benchmark::DoNotOptimize(png.data());
                                         }
                                         report(state, png, qtBytes);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    add("qt_default", [](const QImage &picture) { return qtDefaultPng(picture); });
    add("ours", [](const QImage &picture) { return formulaclip::encodePng(picture); });
    // The deflaters side by side: zlib at the level it was used at, and
    // libdeflate's levels around ours.
    const auto addVariant = [&add](const std::string &what, const PngCompression &compression) {
        add(what, [compression](const QImage &picture) {
            return formulaclip::bench::encodePngVariant(picture, compression);
        });
    };
    addVariant("zlib_4", {PngCompression::Filter::ByRow, 4, PngCompression::Strategy::Default, false});
    for (const int level : {3, 4, 6})
        addVariant("libdeflate_" + std::to_string(level),
                   {PngCompression::Filter::ByRow, level, PngCompression::Strategy::Default, true});
    if (!variants)
        return;

    using Filter = PngCompression::Filter;
    using Strategy = PngCompression::Strategy;
    const std::map<Filter, const char *> filters{{Filter::None, "none"},   {Filter::Sub, "sub"},
                                                 {Filter::Up, "up"},       {Filter::Average, "avg"},
                                                 {Filter::Paeth, "paeth"}, {Filter::Adaptive, "adaptive"},
                                                 {Filter::ByRow, "byrow"}};
    const std::map<Strategy, const char *> strategies{
        {Strategy::Default, "default"}, {Strategy::Filtered, "filtered"}, {Strategy::Rle, "rle"}};
    for (const auto &[filter, filterName] : filters) {
        for (const int level : {1, 3, 4, 5, 6, 9}) {
            for (const auto &[strategy, strategyName] : strategies) {
                if (strategy == Strategy::Rle && level != 1)
                    continue; // Z_RLE ignores the level beyond choosing its block sizes.
                const PngCompression compression{filter, level, strategy};
                char what[64];
                std::snprintf(what, sizeof what, "ours_%s_%d_%s", filterName, level, strategyName);
                add(what, [compression](const QImage &picture) {
                    return formulaclip::bench::encodePngVariant(picture, compression);
                });
            }
        }
    }
}

// Ours must give the same pixels back; a fast encoder of wrong pixels is no
// result.
bool roundTrips(const PngSample &sample)
{
    const QImage expected = sample.image.convertToFormat(QImage::Format_ARGB32);
    const auto same = [&expected](const QByteArray &png) {
        return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32) == expected;
    };
    const PngCompression zlib{PngCompression::Filter::ByRow, 4, PngCompression::Strategy::Default, false};
    return same(formulaclip::encodePng(sample.image)) && same(formulaclip::bench::encodePngVariant(sample.image, zlib));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    bool variants = false;
    std::vector<char *> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--variants") == 0)
            variants = true;
        else
            arguments.push_back(argv[i]);
    }
    int count = int(arguments.size());
    QGuiApplication app(count, arguments.data()); // the samples' fonts
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;

    for (const PngSample &sample : formulaclip::bench::pngSamples()) {
        if (!roundTrips(sample)) {
            std::fprintf(stderr, "bench_png: %s does not decode to its own pixels\n", qPrintable(sample.name));
            return 1;
        }
        registerSample(sample, variants);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
