// The hex view's paint: a full view of a 65535-byte buffer at 16 bytes per row, scrolled from the
// top to the bottom one line per paint, each paint done at once into Qt's back buffer. The
// reference in the same run is Qt's own QPlainTextEdit showing the same rows, scrolled the same
// way. The layout is measured once (at the first paint); every paint after that only formats and
// draws the visible rows.
#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <vector>

#include "capture/CHexView.h"

namespace {

constexpr int kLength = 65535;
constexpr int kWidth = 640, kHeight = 400;

// Counts the paint events that reach a viewport, to show that every iteration really painted.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Shows a window and waits (at most 5 s) until the platform has exposed it: before that a
// repaint draws nothing.
void showExposed(QWidget &w)
{
    w.show();
    QElapsedTimer clock;
    clock.start();
    while (!(w.windowHandle() && w.windowHandle()->isExposed()) && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::vector<uint8_t> buffer()
{
    std::vector<uint8_t> bytes(kLength);
    for (int i = 0; i < kLength; ++i)
        bytes[size_t(i)] = uint8_t(i * 131 + 7);
    return bytes;
}

void HexViewPaintPerLine(benchmark::State &state)
{
    const std::vector<uint8_t> bytes = buffer();
    CHexView view;
    view.resize(kWidth, kHeight);
    view.SetBytesPerRow(16);
    view.SetData(bytes.data(), kLength);
    showExposed(view);
    view.viewport()->repaint();
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);
    QScrollBar *bar = view.verticalScrollBar();
    for (auto _ : state) {
        if (bar->value() >= bar->maximum())
            bar->setSliderPosition(0);  // the thumb back to the top
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        view.viewport()->repaint();
    }
    state.counters["rows"] = view.layout().visibleRowCount();
    state.counters["paints_per_iter"] = double(counter.paints) / double(state.iterations());
}
BENCHMARK(HexViewPaintPerLine)->Unit(benchmark::kMicrosecond);

void PlainTextEditPaintPerLine(benchmark::State &state)
{
    const std::vector<uint8_t> bytes = buffer();
    QStringList lines;
    for (int start = 0; start < kLength; start += 16) {
        QString hex, text;
        for (int i = start; i < start + 16; ++i) {
            if (i < kLength) {
                hex += QString::asprintf("%02X ", bytes[size_t(i)]);
                text += bytes[size_t(i)] >= 0x20 && bytes[size_t(i)] <= 0x7E ? QChar(bytes[size_t(i)]) : QChar('.');
            } else {
                hex += QStringLiteral("   ");
            }
        }
        lines << QString::asprintf("%08X ", start) + hex + text;
    }
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.setLineWrapMode(QPlainTextEdit::NoWrap);
    edit.setFont(CHexView::viewFont());
    edit.setPlainText(lines.join(QLatin1Char('\n')));
    edit.resize(kWidth, kHeight);
    showExposed(edit);
    edit.viewport()->repaint();
    PaintCounter counter;
    edit.viewport()->installEventFilter(&counter);
    QScrollBar *bar = edit.verticalScrollBar();
    for (auto _ : state) {
        if (bar->value() >= bar->maximum())
            bar->setValue(0);
        bar->setValue(bar->value() + 1);
        edit.viewport()->repaint();
    }
    state.counters["paints_per_iter"] = double(counter.paints) / double(state.iterations());
}
BENCHMARK(PlainTextEditPaintPerLine)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
