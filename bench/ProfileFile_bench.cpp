// Every text lookup of the language manager is one profile read, so a window's
// translation costs one read per caption: this measures one read of a language
// file of realistic size, and one settings write.
#include "ProfileFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QString makeLanguageFile(const QTemporaryDir& dir)
{
    const QString path = dir.filePath("language.2");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray text = "\xEF\xBB\xBF[_Font]\r\nFontName=Tahoma\r\n";
    for (int form = 0; form < 4; ++form) {
        text += "[fmForm" + QByteArray::number(form) + "]\r\n";
        for (int i = 0; i < 60; ++i)
            text += "Component" + QByteArray::number(i) + ".Caption=Beschriftung Nummer "
                + QByteArray::number(i) + "\r\n";
    }
    text += "[StringTable]\r\n";
    for (int i = 0; i < 60; ++i)
        text += "fmMain.Text" + QByteArray::number(i) + "=Ein etwas l\xC3\xA4ngerer Meldungstext "
            + QByteArray::number(i) + "\r\n";
    file.write(text);
    return path;
}

void BM_ReadStringLastSection(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = makeLanguageFile(dir);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            platform::profile::readString(path, "StringTable", "fmMain.Text59", "default", 1000));
}
BENCHMARK(BM_ReadStringLastSection);

void BM_WriteSettingsValue(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("RedaVire.ini");
    int n = 0;
    for (auto _ : state)
        platform::profile::writeString(path, "Init Data", "HostIp", QString("10.0.0.%1").arg(n++ % 250));
}
BENCHMARK(BM_WriteSettingsValue);

} // namespace

BENCHMARK_MAIN();
