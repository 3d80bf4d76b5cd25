// Our typesetter against MathJax on node, formula by formula, for looking:
//   tex_compare [CORPUS] [--px N] [--images DIR] [--bundle FILE] [--strict]
// Typesets the corpus (one formula a line) with QJSEngine and draws each
// picture with Qt Svg as the window does; typesets it again with the same
// bundle under node (node_bench.mjs, its host answering with our text
// metrics) and draws node's SVG with librsvg (rsvg-convert). Prints per
// formula whether the two SVGs are byte for byte the same and how much of
// their ink overlaps (weighted by coverage: 1 is the same picture), then the
// counts. --images writes both pictures of every formula that differs;
// --strict ends with status 1 unless every result is node's byte for byte.
#include "tex/formula_renderer.h"
#include "tex/tex_script.h"
#include "tex/text_measurer.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <cstdio>

using namespace formulaclip;

namespace {

struct Picture {
    bool failed = false;
    QString svg; // or the failure's message
    QRectF viewBox;
};

Picture fromNode(const QJsonObject &object)
{
    Picture picture;
    if (object.contains(QStringLiteral("failure"))) {
        picture.failed = true;
        picture.svg = object.value(QStringLiteral("message")).toString();
        return picture;
    }
    picture.svg = object.value(QStringLiteral("svg")).toString();
    picture.viewBox = QRectF(object.value(QStringLiteral("x")).toDouble(), object.value(QStringLiteral("y")).toDouble(),
                             object.value(QStringLiteral("width")).toDouble(),
                             object.value(QStringLiteral("height")).toDouble());
    return picture;
}

// Node's SVG as librsvg draws it, the viewBox given in place of its own.
QImage rasterise(QString svg, const QRectF &box, QSize pixels)
{
    static const QRegularExpression ownBox(QStringLiteral(" viewBox=\"[^\"]*\""));
    svg.replace(ownBox, QString());
    svg.replace(QStringLiteral("<svg "),
                QStringLiteral("<svg viewBox=\"%1 %2 %3 %4\" width=\"%5\" height=\"%6\" preserveAspectRatio=\"xMidYMid meet\" ")
                    .arg(box.x())
                    .arg(box.y())
                    .arg(box.width())
                    .arg(box.height())
                    .arg(pixels.width())
                    .arg(pixels.height()));
    QProcess rsvg;
    rsvg.start(QStringLiteral("rsvg-convert"),
               {QStringLiteral("-w"), QString::number(pixels.width()), QStringLiteral("-h"),
                QString::number(pixels.height()), QStringLiteral("-f"), QStringLiteral("png")});
    rsvg.write(svg.toUtf8());
    rsvg.closeWriteChannel();
    if (!rsvg.waitForFinished(30000) || rsvg.exitCode() != 0) {
        std::fprintf(stderr, "rsvg-convert failed: %s\n", rsvg.readAllStandardError().constData());
        return {};
    }
    return QImage::fromData(rsvg.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_ARGB32);
}

// How much ink of each colour a pixel holds: its coverage, and the coverage
// of its darkness in red, green and blue (premultiplied), so that a frame
// drawn in black where blue was meant does not count as overlapping.
std::array<int, 4> inkChannels(QRgb pixel)
{
    const QRgb p = qPremultiply(pixel);
    const int a = qAlpha(p);
    return {a, a - qRed(p), a - qGreen(p), a - qBlue(p)};
}

// Summed min over summed max of the two pictures' ink, channel by channel.
double inkOverlap(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 0;
    double both = 0;
    double either = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *lineA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *lineB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const auto inkA = inkChannels(lineA[x]);
            const auto inkB = inkChannels(lineB[x]);
            for (std::size_t c = 0; c < inkA.size(); ++c) {
                both += std::min(inkA[c], inkB[c]);
                either += std::max(inkA[c], inkB[c]);
            }
        }
    }
    return either > 0 ? both / either : 1;
}

QString shortened(const QString &latex)
{
    QString line = latex;
    line.replace(QLatin1Char('\n'), QChar(0x2424));
    return line.size() > 90 ? line.left(87) + QStringLiteral("...") : line;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const auto option = [&args](const QString &name, const QString &fallback) {
        const qsizetype at = args.indexOf(name);
        if (at < 0 || at + 1 >= args.size())
            return fallback;
        const QString value = args.at(at + 1);
        args.remove(at, 2);
        return value;
    };
    const double pxPerEm = option(QStringLiteral("--px"), QStringLiteral("40")).toDouble();
    const QString imageDir = option(QStringLiteral("--images"), QString());
    const QString bundlePath = option(QStringLiteral("--bundle"), QString());
    const bool strict = args.removeAll(QStringLiteral("--strict")) > 0;
    const QString corpusPath = args.value(0, QStringLiteral(FORMULACLIP_TEX_CORPUS));
    if (QStandardPaths::findExecutable(QStringLiteral("rsvg-convert")).isEmpty()) {
        std::fprintf(stderr, "rsvg-convert is missing (Debian package librsvg2-bin)\n");
        return 2;
    }

    // One formula a line; U+2424 (␤) stands for a line break inside a formula.
    QFile corpusFile(corpusPath);
    if (!corpusFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(corpusPath));
        return 2;
    }
    QStringList corpus;
    for (const QByteArray &line : corpusFile.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            corpus.append(QString::fromUtf8(line).replace(QChar(0x2424), QLatin1Char('\n')));
    }

    TexScript script;
    if (!(bundlePath.isEmpty() ? script.load() : script.load(bundlePath))) {
        std::fprintf(stderr, "%s\n", qPrintable(script.loadError()));
        return 1;
    }

    QProcess node;
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start(QStringLiteral(FORMULACLIP_NODE),
               {QStringLiteral(FORMULACLIP_TEX_NODE_BENCH),
                bundlePath.isEmpty() ? QStringLiteral(FORMULACLIP_TEX_BUNDLE) : bundlePath, corpusPath});
    const auto nodeLine = [&node]() -> QByteArray {
        while (!node.canReadLine()) {
            if (!node.waitForReadyRead(120000))
                return {};
        }
        return node.readLine();
    };
    if (QJsonDocument::fromJson(nodeLine()).isNull()) {
        std::fprintf(stderr, "node did not load the bundle\n");
        return 1;
    }
    // Node has no Qt fonts: it gets the answers our host gives.
    node.write("texts\n");
    const QJsonArray questions = QJsonDocument::fromJson(nodeLine()).array();
    const TextMeasurer measurer;
    QJsonObject answers;
    for (const QJsonValue &value : questions) {
        const QJsonArray q = value.toArray();
        const QString text = q.at(0).toString();
        const QString family = q.at(1).toString();
        const bool italic = q.at(2).toBool();
        const bool bold = q.at(3).toBool();
        const QString key = QStringList{text, family, italic ? QStringLiteral("1") : QStringLiteral("0"),
                                        bold ? QStringLiteral("1") : QStringLiteral("0")}
                                .join(QLatin1Char('|'));
        answers.insert(key, QJsonArray::fromVariantList(measurer.measureText(text, family, italic, bold)));
    }
    node.write("svgs " + QJsonDocument(answers).toJson(QJsonDocument::Compact) + "\n");
    const QJsonArray nodeResults = QJsonDocument::fromJson(nodeLine()).array();
    node.closeWriteChannel();
    node.waitForFinished(10000);
    if (nodeResults.size() != corpus.size()) {
        std::fprintf(stderr, "node answered %lld of %lld formulas\n", static_cast<long long>(nodeResults.size()),
                     static_cast<long long>(corpus.size()));
        return 1;
    }
    if (!imageDir.isEmpty())
        QDir().mkpath(imageDir);

    int same = 0;
    int bothDrawn = 0;
    int failureDisagrees = 0;
    int overlapAbove99 = 0;
    int overlapAbove95 = 0;
    int overlapAbove80 = 0;
    double overlapSum = 0;
    for (qsizetype i = 0; i < corpus.size(); ++i) {
        const TexResult ours = script.typeset(corpus[i]);
        const Picture theirs = fromNode(nodeResults.at(i).toObject());
        const bool identical = ours.isFailure() == theirs.failed
            && (ours.isFailure() ? ours.message == theirs.svg : ours.svg == theirs.svg);
        same += identical ? 1 : 0;
        if (ours.isFailure() || theirs.failed) {
            failureDisagrees += identical ? 0 : 1;
            std::printf("%4lld %-4s %-8s %s\n", static_cast<long long>(i + 1), identical ? "same" : "DIFF",
                        identical ? "failure" : "FAILURE", qPrintable(shortened(corpus[i])));
            continue;
        }
        ++bothDrawn;
        // Both in one frame, so that a shifted or resized picture counts as different.
        const QRectF box = ours.viewBox.united(theirs.viewBox);
        const QSize pixels(qMax(1, qRound(box.width() * pxPerEm / 1000)), qMax(1, qRound(box.height() * pxPerEm / 1000)));
        TexResult framed = ours;
        framed.viewBox = box;
        const QImage ourImage =
            FormulaRenderer::render(framed, Qt::black, false, pixels).convertToFormat(QImage::Format_ARGB32);
        const QImage nodeImage = rasterise(theirs.svg, box, pixels);
        const double overlap = inkOverlap(ourImage, nodeImage);
        overlapSum += overlap;
        overlapAbove99 += overlap >= 0.99 ? 1 : 0;
        overlapAbove95 += overlap >= 0.95 ? 1 : 0;
        overlapAbove80 += overlap >= 0.80 ? 1 : 0;
        std::printf("%4lld %-4s %8.3f %s\n", static_cast<long long>(i + 1), identical ? "same" : "DIFF", overlap,
                    qPrintable(shortened(corpus[i])));
        if (!imageDir.isEmpty() && (!identical || overlap < 0.95)) {
            const QString stem = QStringLiteral("%1/%2").arg(imageDir).arg(i + 1, 4, 10, QLatin1Char('0'));
            ourImage.save(stem + QStringLiteral("-qt.png"));
            nodeImage.save(stem + QStringLiteral("-node.png"));
            for (const auto &[suffix, svg] : {std::pair{QStringLiteral("-qt.svg"), ours.svg},
                                              std::pair{QStringLiteral("-node.svg"), theirs.svg}}) {
                QFile file(stem + suffix);
                if (file.open(QIODevice::WriteOnly))
                    file.write(svg.toUtf8());
            }
        }
    }
    std::printf("\nformulas                     %lld\n", static_cast<long long>(corpus.size()));
    std::printf("identical results            %d\n", same);
    std::printf("failing on one side only, or with other words  %d\n", failureDisagrees);
    std::printf("drawn by both                %d\n", bothDrawn);
    std::printf("ink overlap >= 0.99          %d\n", overlapAbove99);
    std::printf("ink overlap >= 0.95          %d\n", overlapAbove95);
    std::printf("ink overlap >= 0.80          %d\n", overlapAbove80);
    std::printf("mean ink overlap             %.3f\n", bothDrawn ? overlapSum / bothDrawn : 0.0);
    return strict && same != corpus.size() ? 1 : 0;
}
