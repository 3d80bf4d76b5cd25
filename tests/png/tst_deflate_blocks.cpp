// Where a raw deflate stream's last block lies, read without inflating it,
// against zlib's own inflater stopping at every block's end.
#include "png/deflate_blocks.h"

#include <QRandomGenerator>
#include <QTest>

#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <vector>

using namespace formulaclip::png;

Q_DECLARE_METATYPE(std::vector<unsigned char>)

namespace {

using Bytes = std::vector<unsigned char>;

// zlib's answer: the bit where the final block begins and the one after it.
std::optional<DeflateEnds> zlibEnds(const Bytes &stream)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return std::nullopt;
    std::vector<unsigned char> out(1 << 16);
    z.next_in = const_cast<unsigned char *>(stream.data());
    z.avail_in = uInt(stream.size());
    size_t blockStart = 0;
    std::optional<DeflateEnds> ends;
    for (;;) {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        const int result = inflate(&z, Z_BLOCK);
        const size_t at = size_t(z.total_in) * 8 - size_t(z.data_type & 7);
        const bool blockEnded = z.data_type & 128;
        if (result == Z_STREAM_END || (blockEnded && (z.data_type & 64))) {
            ends = DeflateEnds{blockStart, at};
            break;
        }
        if (result != Z_OK || (z.avail_in == 0 && !blockEnded))
            break;
        if (blockEnded)
            blockStart = at;
    }
    inflateEnd(&z);
    return ends;
}

Bytes withLibdeflate(const Bytes &data, int level)
{
    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor *)> compressor(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    Bytes out(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
    out.resize(libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data(), out.size()));
    return out;
}

// zlib, raw, with a full flush every `flushEvery` bytes: more blocks, and
// empty stored ones among them.
Bytes withZlib(const Bytes &data, int level, int strategy, size_t flushEvery)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    Bytes out(deflateBound(&z, uLong(data.size())) + 64 * (data.size() / flushEvery + 1));
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    for (size_t at = 0; at < data.size(); at += flushEvery) {
        z.next_in = const_cast<unsigned char *>(data.data() + at);
        z.avail_in = uInt(std::min(flushEvery, data.size() - at));
        deflate(&z, at + flushEvery < data.size() ? Z_FULL_FLUSH : Z_FINISH);
    }
    if (data.empty())
        deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Rows as a filtered screen gives them: mostly zeros, some text-like runs.
Bytes screenLike(size_t size)
{
    Bytes data(size, 0);
    QRandomGenerator random(11);
    for (size_t i = 0; i < size; i += 1 + random.bounded(400)) {
        const size_t run = std::min<size_t>(random.bounded(60), size - i);
        for (size_t k = 0; k < run; ++k)
            data[i + k] = static_cast<unsigned char>(random.bounded(256));
    }
    return data;
}

Bytes noise(size_t size)
{
    Bytes data(size);
    QRandomGenerator random(5);
    for (unsigned char &byte : data)
        byte = static_cast<unsigned char>(random.bounded(256));
    return data;
}

Bytes text(size_t size)
{
    const QByteArray line = "The quick brown fox jumps over the lazy dog, \\frac{a}{b} + \\sqrt{x^2+1}.\n";
    Bytes data;
    while (data.size() < size)
        data.insert(data.end(), line.begin(), line.end());
    data.resize(size);
    return data;
}

} // namespace

class TestDeflateBlocks : public QObject {
    Q_OBJECT

private slots:
    // Stored, fixed and dynamic blocks, one or many, from both deflaters.
    void findsWhatZlibFinds_data()
    {
        QTest::addColumn<Bytes>("stream");
        const struct {
            const char *name;
            Bytes data;
        } inputs[] = {{"empty", {}}, {"one byte", {42}}, {"screen", screenLike(800 * 1024)},
                      {"noise", noise(200 * 1024)}, {"text", text(300 * 1024)}};
        for (const auto &input : inputs) {
            for (int level : {0, 1, 5, 12}) {
                QTest::addRow("%s, libdeflate %d", input.name, level) << withLibdeflate(input.data, level);
            }
            QTest::addRow("%s, zlib fixed codes", input.name) << withZlib(input.data, 6, Z_FIXED, 70000);
            QTest::addRow("%s, zlib Huffman only", input.name) << withZlib(input.data, 6, Z_HUFFMAN_ONLY, 70000);
            QTest::addRow("%s, zlib stored", input.name) << withZlib(input.data, 0, Z_DEFAULT_STRATEGY, 70000);
            QTest::addRow("%s, zlib flushed often", input.name) << withZlib(input.data, 9, Z_DEFAULT_STRATEGY, 3000);
        }
    }

    void findsWhatZlibFinds()
    {
        QFETCH(Bytes, stream);
        const std::optional<DeflateEnds> expected = zlibEnds(stream);
        QVERIFY2(expected, "zlib does not read the stream made for the test");
        const std::optional<DeflateEnds> found = findDeflateEnds(stream.data(), stream.size());
        QVERIFY(found);
        QCOMPARE(found->lastBlockBit, expected->lastBlockBit);
        QCOMPARE(found->endBit, expected->endBit);
    }

    // A stream cut anywhere before its final block ends has no end.
    void aCutStreamHasNoEnd()
    {
        const Bytes stream = withZlib(text(20000), 6, Z_DEFAULT_STRATEGY, 5000);
        const size_t endBytes = (zlibEnds(stream).value().endBit + 7) / 8;
        for (size_t cut = 0; cut < endBytes; ++cut) {
            if (findDeflateEnds(stream.data(), cut))
                QFAIL(qPrintable(QStringLiteral("an end found in the first %1 of %2 bytes").arg(cut).arg(endBytes)));
        }
    }

    // Bytes that are no stream, and real streams with a few bits flipped (which
    // reach far into the codes): no read past the end (the sanitizer build
    // watches), and any end found lies within them.
    void garbageStaysInBounds()
    {
        QRandomGenerator random(23);
        const Bytes real = withLibdeflate(screenLike(40000), 6);
        for (int i = 0; i < 6000; ++i) {
            Bytes bytes;
            if (i % 2 == 0) {
                bytes.resize(random.bounded(1, 200));
                for (unsigned char &byte : bytes)
                    byte = static_cast<unsigned char>(random.bounded(256));
            } else {
                bytes = real;
                for (int flips = random.bounded(1, 4); flips > 0; --flips)
                    bytes[random.bounded(int(bytes.size()))] ^= static_cast<unsigned char>(1u << random.bounded(8));
            }
            if (const auto ends = findDeflateEnds(bytes.data(), bytes.size())) {
                QVERIFY(ends->lastBlockBit < ends->endBit);
                QVERIFY(ends->endBit <= bytes.size() * 8);
            }
        }
    }
};

QTEST_APPLESS_MAIN(TestDeflateBlocks)
#include "tst_deflate_blocks.moc"
